// One front desk as a hotel runs it, for tests and tools that run several at once: an encoder
// simulator linked as COM1 in a directory of the desk's own, and a gateway installed in a scratch
// tree of its own that writes cards on it through libLockCore (PortName COM1, the demonstration
// hotel's code in LockCore.ini).
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "lockgate/lock/tests/harness/EncoderSimProcess.h"
#include "lockgate/tests/harness/LockgateProcess.h"
#include "sim/lockcards/lock_cards.h"

namespace lockgate::testing {

struct FrontDeskSetup {
  // More lines for Option.ini's [DoorlockOption] ("SaveDoorlockRecord=1\r\n").
  std::string doorlockOptions;
  // More lines for LockCore.ini's [LockCore].
  std::string lockCoreOptions;
  // A Client.db beside the gateway, made from the shipped schema.
  bool clientDb = true;
  // More arguments for encoder-sim ("--baud", "0").
  std::vector<std::string> encoderArguments;
};

class FrontDesk {
 public:
  // Starts the simulator and then the gateway; Ready() tells whether both came up.
  explicit FrontDesk(const FrontDeskSetup& setup);
  // Stops the gateway (if still running) before its encoder, and removes the desk's directory.
  ~FrontDesk();
  FrontDesk(const FrontDesk&) = delete;
  FrontDesk& operator=(const FrontDesk&) = delete;

  // Both run and the gateway listens; when not, Problem() says why.
  bool Ready() const { return ready_; }
  std::string Problem() const;

  LockgateProcess& gateway() { return *gateway_; }
  EncoderSimProcess& encoder() { return *encoder_; }
  // The lock record of the card on the encoder (all zeros when there is no card).
  lockcards::PlainRecord Card();

 private:
  std::filesystem::path directory_;
  std::unique_ptr<EncoderSimProcess> encoder_;
  std::unique_ptr<LockgateProcess> gateway_;
  bool ready_ = false;
};

}  // namespace lockgate::testing
