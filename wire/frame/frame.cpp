/*
 * Builds stuffed, checksummed frames from messages and takes replies apart again. Encode works out
 * the exact frame length before it writes a byte; DecodeReply runs the received bytes through a
 * temporary Receiver, then hands the unescaped bytes to ReplyFromUnescaped for the length and
 * checksum tests. Receiver is the one stateful piece: it carries its state between Feed calls, so
 * a frame may arrive split anywhere, and it needs Reset before it takes another frame.
 */
#include "wire/frame/frame.h"

#include <numeric>

namespace wire::frame {
namespace {

bool NeedsStuffing(uint8_t byte) { return byte == kFlag || byte == kEscape; }

size_t StuffedLength(std::span<const uint8_t> bytes) {
  size_t length = bytes.size();
  for (uint8_t byte : bytes) length += NeedsStuffing(byte) ? 1 : 0;
  return length;
}

void AppendStuffed(std::vector<uint8_t>& out, uint8_t byte) {
  if (NeedsStuffing(byte)) {
    out.push_back(kEscape);
    out.push_back(byte ^ kEscapeXor);
  } else {
    out.push_back(byte);
  }
}

uint8_t Sum(std::span<const uint8_t> bytes) {
  // The unsigned sum may wrap on a very long run, but 2^32 is a multiple of 256, so the low byte
  // stays right.
  return static_cast<uint8_t>(std::accumulate(bytes.begin(), bytes.end(), 0u));
}

}  // namespace

std::string HexText(std::span<const uint8_t> bytes, std::string_view separator) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) text += separator;
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0x0F];
  }
  return text;
}

const char* FrameErrorText(FrameError error) {
  switch (error) {
    case FrameError::kNone:
      return "no error";
    case FrameError::kTooLong:
      return "frame too long";
    case FrameError::kNoOpeningFlag:
      return "no opening flag";
    case FrameError::kNoClosingFlag:
      return "no closing flag";
    case FrameError::kBytesAfterFrame:
      return "bytes after the closing flag";
    case FrameError::kDanglingEscape:
      return "escape byte before the closing flag";
    case FrameError::kTooShort:
      return "frame too short";
    case FrameError::kBadChecksum:
      return "bad checksum";
  }
  return "unknown frame error";
}

uint8_t Checksum(std::span<const uint8_t> message) {
  // For FF 00 2D 00 the low byte of the sum is 0x2C and the result 0xD4; a sum of 0 gives 0x100,
  // which the cast turns into 0.
  return static_cast<uint8_t>(0x100 - Sum(message));
}

bool SumsToZero(std::span<const uint8_t> bytes) { return Sum(bytes) == 0; }

EncodedFrame Encode(std::span<const uint8_t> message) {
  const uint8_t checksum = Checksum(message);
  // The checksum counts as two bytes when it needs stuffing itself. A plain four-byte message
  // gives 15 + 1 + 4 + 1 + 1 = 22.
  const size_t length =
      kPreambleLength + 1 + StuffedLength(message) + (NeedsStuffing(checksum) ? 2 : 1) + 1;
  if (length > kMaxFrameLength) return {FrameError::kTooLong, {}};

  EncodedFrame frame;
  frame.bytes.reserve(length);
  frame.bytes.assign(kPreambleLength, kPreambleByte);
  frame.bytes.push_back(kFlag);
  for (uint8_t byte : message) AppendStuffed(frame.bytes, byte);
  AppendStuffed(frame.bytes, checksum);
  frame.bytes.push_back(kFlag);
  return frame;
}

DecodedReply DecodeReply(std::span<const uint8_t> received, ClosingRule rule) {
  // Receiver would skip leading noise up to the first flag, so a reply that does not start with
  // one has to be refused here.
  if (received.empty() || received.front() != kFlag) return {FrameError::kNoOpeningFlag, {}};

  Receiver receiver(kMaxReplyLength);
  const size_t consumed = receiver.Feed(received);
  if (receiver.state() == Receiver::State::kFailed) return {receiver.error(), {}};
  if (!receiver.complete()) return {FrameError::kNoClosingFlag, {}};
  if (rule == ClosingRule::kLastByte && consumed != received.size()) {
    return {FrameError::kBytesAfterFrame, {}};
  }
  return ReplyFromUnescaped(receiver.frame());
}

DecodedReply ReplyFromUnescaped(std::span<const uint8_t> unescaped) {
  if (unescaped.size() > kMaxReplyLength) return {FrameError::kTooLong, {}};
  // Must precede the slice below: with fewer than three bytes, begin() + 2 would pass end() - 1.
  if (unescaped.size() < kMinReplyLength) return {FrameError::kTooShort, {}};
  if (!SumsToZero(unescaped)) return {FrameError::kBadChecksum, {}};
  return {FrameError::kNone, {unescaped.begin() + 2, unescaped.end() - 1}};
}

Receiver::Receiver(size_t capacity) : capacity_(capacity) { stored_.reserve(capacity); }

Receiver::State Receiver::Feed(uint8_t byte) {
  switch (state_) {
    case State::kWaitingForFlag:
      if (byte == kFlag) state_ = State::kInFrame;
      break;
    case State::kInFrame:
      if (byte == kFlag) {
        if (escape_pending_) {
          Fail(FrameError::kDanglingEscape);
        } else {
          state_ = State::kComplete;
        }
      } else if (!escape_pending_ && byte == kEscape) {
        escape_pending_ = true;
      } else if (stored_.size() == capacity_) {
        // Raised by the byte after the last that fits, so a frame of exactly capacity_ bytes can
        // still close.
        Fail(FrameError::kTooLong);
      } else {
        // While an escape is pending even 0x7D is data: 7D 7D stores 0x5D.
        stored_.push_back(escape_pending_ ? byte ^ kEscapeXor : byte);
        escape_pending_ = false;
      }
      break;
    case State::kComplete:
    case State::kFailed:
      break;
  }
  return state_;
}

size_t Receiver::Feed(std::span<const uint8_t> bytes) {
  size_t consumed = 0;
  while (consumed < bytes.size() && state_ != State::kComplete && state_ != State::kFailed) {
    Feed(bytes[consumed++]);
  }
  return consumed;
}

// Keeps the vector's storage, but a span taken from frame() before must not be read afterwards.
void Receiver::Reset() {
  stored_.clear();
  state_ = State::kWaitingForFlag;
  error_ = FrameError::kNone;
  escape_pending_ = false;
}

void Receiver::Fail(FrameError error) {
  state_ = State::kFailed;
  error_ = error;
}

}  // namespace wire::frame
