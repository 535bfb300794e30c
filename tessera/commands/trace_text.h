// The traced exchanges as a technician reads them: one line per event, the command with its
// parameters decoded, the reply as that command means it, then the message bytes in hex.
//   -> READ_CARD_DATA sector 1 block 0, 32 bytes, card type 0B, key type 2 (encoder's read key) ...
//   <- 32 data bytes  [FF 00 ...]
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "tessera/trace.h"

namespace tessera {

class TraceText {
 public:
  // The line for the event; a reply is read as an answer to the last request described.
  std::string Line(const TraceEvent& event);

 private:
  uint8_t command_ = 0;
  std::size_t count_ = 0;  // the data bytes the last card data request asked for
};

}  // namespace tessera
