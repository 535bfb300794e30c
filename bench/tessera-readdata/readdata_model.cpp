/*
 * Adds up the least time each exchange can take, from its byte counts and the transport's fixed
 * waits.
 */
#include "bench/tessera-readdata/readdata_model.h"

#include <algorithm>
#include <cmath>

namespace readdatabench {
namespace {

constexpr double kSerialPollMs = 5.0;
constexpr double kProxUsbSleepMs = 20.0;

}  // namespace

double ModelMs(const benchline::PacedDevice& paced,
               const std::vector<benchline::CountingLine::Exchange>& exchanges, bool serial,
               double* wire_ms) {
  double model = 0;
  *wire_ms = 0;
  for (const auto& exchange : exchanges) {
    const double request = paced.WireMs(exchange.request);
    const double wire = paced.WireMs(exchange.request + exchange.answer);
    *wire_ms += wire;
    if (serial) {
      // At 19200 bit/s a 10-byte request plus one reply byte takes 5.73 ms, so the poll at 10 ms
      // sees it.
      const double flag_seen =
          std::ceil((request + paced.WireMs(1)) / kSerialPollMs) * kSerialPollMs;
      model += std::max(wire, flag_seen);
    } else {
      // The second sleep overlaps the wire time, so only a longer transfer adds to it: 31.25 ms on
      // the wire gives 51.25.
      model += kProxUsbSleepMs + std::max(kProxUsbSleepMs, wire);
    }
  }
  return model;
}

}  // namespace readdatabench
