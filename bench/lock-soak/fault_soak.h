// lock_soak --faults: many PMS clients issuing guest cards at one front desk for a while, while
// faults strike: the card taken away (for a moment, or in the middle of a write), the encoder
// killed and started again, the gateway killed (kill -9) and started again, the card number file
// deleted. The simulator journals every state the card goes through, and the run checks what
// must hold: every 200 has exactly one record and one card that matches it; no 500 leaves a card
// that opens a door; no card number is given twice; every request is answered unless the
// gateway was killed under it; no two encoder calls at the same time; no thread or descriptor
// left behind.
#pragma once

namespace locksoak {

struct FaultSoakOptions {
  int clients;
  int seconds;
  int baud;  // the encoder line; 0 for no pacing
};

// Runs the soak, prints its figures and checks; true when every check holds.
bool RunFaultSoak(const FaultSoakOptions& options);

}  // namespace locksoak
