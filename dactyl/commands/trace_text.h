// The traced exchanges as a technician reads them: one line per event, the command by its name
// with its parameters, the reply as that command means it (its status, a chunk, an identifier),
// then the bytes in hex.
//   -> LOAD_CARD_TEMPLATE card type 0B, card parameter 1  [FF 00 23 0B 01]
//   <- status 00: done  [00 00]
#pragma once

#include <cstdint>
#include <string>

#include "dactyl/trace.h"

namespace dactyl {

class TraceText {
 public:
  // The line for the event; a reply is read as an answer to the last message described.
  std::string Line(const TraceEvent& event);

 private:
  uint8_t code_ = 0;
};

}  // namespace dactyl
