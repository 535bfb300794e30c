// What a 48-byte ReadData must take, whoever calls it: the exchanges' bytes on the line and the
// waits the transport makes. Serial: the reply is noticed at the first 5 ms poll after its flag
// arrived; ProxUsb: two 20 ms sleeps per exchange.
#pragma once

#include <cstdint>
#include <vector>

#include "bench/paced-line/paced_line.h"

namespace readdatabench {

inline constexpr uint32_t kBaud = 19200;

// The model time of one call's exchanges; *wire_ms receives their wire time.
double ModelMs(const benchline::PacedDevice& paced,
               const std::vector<benchline::CountingLine::Exchange>& exchanges, bool serial,
               double* wire_ms);

}  // namespace readdatabench
