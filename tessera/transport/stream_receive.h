// The receive shared by the serial and ProxUsb transports: bytes before the opening flag are
// dropped, the frame is unescaped up to its closing flag, and a reply that is the request
// echoed by the line is skipped for the frame after it.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>

#include "tessera/transport/transport.h"

namespace tessera {

using Clock = std::chrono::steady_clock;

// The most unescaped bytes a receive stores; a longer frame fails rather than being kept.
inline constexpr size_t kReceiveCapacity = 256;

enum class ReceivePhase { kAwaitingFlag, kInFrame };
enum class ByteWait { kByte, kTimedOut, kFailed };

// One byte at a time from a transport, each wait bounded by a deadline. How a source waits
// (sleeping between polls, blocking in the driver) is its own business.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual ByteWait NextByte(uint8_t& byte, Clock::time_point deadline, ReceivePhase phase) = 0;
};

struct ReceiveTiming {
  std::chrono::milliseconds reply_timeout;     // for the opening flag
  std::chrono::milliseconds inter_byte_limit;  // restarts after every byte of the frame
};

// Receives the reply to `request_frame`, skipping the request itself when the line echoes it.
// kOk with the frame's unescaped bytes, or kPortFailed.
int32_t ReceiveReply(ByteSource& source, const ReceiveTiming& timing,
                     std::span<const uint8_t> request_frame, ReplyFrame& reply);

}  // namespace tessera
