/*
 * Assembles a reply frame from single bytes, whichever transport supplies them. ReceiveReply reads
 * one frame, compares its first four bytes with the request's, and reads one more frame when they
 * agree. Each read resets the receiver they share, waits for the opening flag, collects up to the
 * closing one and then applies the sum check.
 */
#include "tessera/transport/stream_receive.h"

#include <algorithm>

#include "tessera/result.h"
#include "wire/frame/frame.h"

namespace tessera {

namespace {

bool ReceiveFrame(ByteSource& source, const ReceiveTiming& timing,
                  wire::frame::Receiver& receiver) {
  receiver.Reset();
  // Set once for the whole wait, so stray bytes before the flag do not prolong it.
  const Clock::time_point flag_deadline = Clock::now() + timing.reply_timeout;
  uint8_t byte = 0;
  while (receiver.state() == wire::frame::Receiver::State::kWaitingForFlag) {
    if (source.NextByte(byte, flag_deadline, ReceivePhase::kAwaitingFlag) != ByteWait::kByte) {
      return false;
    }
    receiver.Feed(byte);
  }
  while (receiver.state() == wire::frame::Receiver::State::kInFrame) {
    const Clock::time_point byte_deadline = Clock::now() + timing.inter_byte_limit;
    if (source.NextByte(byte, byte_deadline, ReceivePhase::kInFrame) != ByteWait::kByte) {
      return false;
    }
    // Two flags in a row carry no frame: the first closed something that arrived late (the
    // tail of an earlier reply), the second opens the reply.
    if (receiver.Feed(byte) == wire::frame::Receiver::State::kComplete &&
        receiver.frame().empty()) {
      // The reset receiver waits for a flag again, so the same byte is fed a second time, now as
      // the opening one.
      receiver.Reset();
      receiver.Feed(byte);
    }
  }
  return receiver.complete() && wire::frame::SumsToZero(receiver.frame());
}

bool IsEcho(std::span<const uint8_t> received, const std::array<uint8_t, 4>& request_head) {
  return received.size() >= request_head.size() &&
         std::ranges::equal(received.first(request_head.size()), request_head);
}

}  // namespace

int32_t ReceiveReply(ByteSource& source, const ReceiveTiming& timing,
                     std::span<const uint8_t> request_frame, ReplyFrame& reply) {
  wire::frame::Receiver receiver(kReceiveCapacity);
  if (!ReceiveFrame(source, timing, receiver)) return kPortFailed;
  // Only one echo is skipped, and the frame after it gets fresh timeouts.
  if (IsEcho(receiver.frame(), MessageHead(request_frame))) {
    if (!ReceiveFrame(source, timing, receiver)) return kPortFailed;
  }
  reply.bytes.assign(receiver.frame().begin(), receiver.frame().end());
  return kOk;
}

}  // namespace tessera
