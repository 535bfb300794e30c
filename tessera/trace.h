// What a technician sees of one call's exchanges with the encoder: the port opening or not, every
// frame sent and every reply, as they cross the transport. Tools set a hook on their library;
// the C exports never do, so they stay silent.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

namespace tessera {

struct TraceEvent {
  enum class Kind {
    kOpenFailed,  // the port did not open; nothing was sent
    kSent,        // bytes: the encoded frame as written, preamble included
    kReceived,    // bytes: the reply's unescaped bytes between its flags, checksum last
    kNoReply,     // the exchange failed with result; bytes are empty
  };
  Kind kind;
  int32_t port;
  std::span<const uint8_t> bytes;
  int32_t result = 0;
};

// Called on the caller's thread, in the order of the exchanges; the bytes live for the call only.
using TraceHook = std::function<void(const TraceEvent&)>;

}  // namespace tessera
