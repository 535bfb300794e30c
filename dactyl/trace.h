// What a technician sees of one call's exchanges with the reader: the device not opening, every
// message sent and every reply, whatever the transport. Tools set a hook on their library; the C
// exports never do, so they stay silent (the serial hook windows of SetHookWindow are the
// callers' own, and unchanged by this).
#pragma once

#include <cstdint>
#include <functional>
#include <span>

namespace dactyl {

struct TraceEvent {
  enum class Kind {
    kOpenFailed,  // the device did not open; nothing was sent
    kSent,        // bytes: the message, lead bytes, command code and parameters
    kReceived,    // bytes: the reply's body
    kNoReply,     // the exchange failed with result; bytes are empty
    kImage,       // an image upload ended with result; bytes: the image
  };
  Kind kind;
  std::span<const uint8_t> bytes;
  int32_t result = 0;
};

// Called on the caller's thread, in the order of the exchanges; the bytes live for the call only.
using TraceHook = std::function<void(const TraceEvent&)>;

}  // namespace dactyl
