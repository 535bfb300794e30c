// The reader frame codec shared by the fingerprint card library and the lock card library.
//
// A reader message is 0xFF 0x00, a command code and its parameters. On the wire it travels as a
// reader frame: a preamble of 15 x 0xFF, the opening flag, the message and one checksum byte
// (making the sum of all of them 0 modulo 256), each stuffed, and the closing flag. Replies come
// back the same way; a reply's unescaped bytes are two leading bytes, the body and the checksum.
//
// Every function reports bad input as a value; none writes past a bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace wire::frame {

// Shared with the reader and encoder firmware: the framing and stuffing bytes.
inline constexpr uint8_t kFlag = 0x7E;
inline constexpr uint8_t kEscape = 0x7D;
inline constexpr uint8_t kEscapeXor = 0x20;
inline constexpr uint8_t kPreambleByte = 0xFF;
inline constexpr size_t kPreambleLength = 15;
// Where the opening flag stands in every encoded frame.
inline constexpr size_t kFlagOffset = kPreambleLength;

// The largest encoded frame, preamble and both flags included.
inline constexpr size_t kMaxFrameLength = 256;
// The most unescaped bytes a reply decoder holds.
inline constexpr size_t kMaxReplyLength = 200;
// Two leading bytes, a status byte and the checksum: the least a decodable reply carries.
inline constexpr size_t kMinReplyLength = 4;

enum class FrameError {
  kNone,
  kTooLong,          // the encoding, or the unescaped reply, passes its bound
  kNoOpeningFlag,    // the received bytes do not start with the flag
  kNoClosingFlag,    // no flag ends the frame
  kBytesAfterFrame,  // the serial rule: something follows the closing flag
  kDanglingEscape,   // an escape byte stands right before the closing flag
  kTooShort,         // fewer unescaped bytes than a reply carries
  kBadChecksum,      // the unescaped bytes do not sum to 0 modulo 256
};

// A short English text for logs and test messages.
const char* FrameErrorText(FrameError error);

// The bytes as upper-case hex digit pairs with `separator` between them ("FF 00 F3"), for traces,
// logs and test messages.
std::string HexText(std::span<const uint8_t> bytes, std::string_view separator = " ");

// The byte that makes the message's sum 0 modulo 256.
uint8_t Checksum(std::span<const uint8_t> message);

// True when the bytes, checksum included, sum to 0 modulo 256 (an empty run does).
bool SumsToZero(std::span<const uint8_t> bytes);

struct EncodedFrame {
  FrameError error = FrameError::kNone;
  std::vector<uint8_t> bytes;  // the whole frame, preamble included; empty on error
};

// Appends the checksum and frames the message. An encoding longer than kMaxFrameLength is
// refused with kTooLong.
EncodedFrame Encode(std::span<const uint8_t> message);

// How a transport delimits the reply it hands over.
enum class ClosingRule {
  // The serial receive keeps whole chunks, so the closing flag must be the last byte.
  kLastByte,
  // A USB report is padded after the frame: the frame ends at the first flag after byte 0.
  kFirstFlag,
};

struct DecodedReply {
  FrameError error = FrameError::kNone;
  std::vector<uint8_t> body;  // unescaped bytes 2 .. n-2; empty on error
};

// Decodes received bytes that start at the reply's opening flag: unescapes at most
// kMaxReplyLength bytes, then checks the length and the checksum.
DecodedReply DecodeReply(std::span<const uint8_t> received, ClosingRule rule);

// The same checks for bytes already unescaped (for instance by a Receiver): at most
// kMaxReplyLength, at least kMinReplyLength, summing to 0 modulo 256.
DecodedReply ReplyFromUnescaped(std::span<const uint8_t> unescaped);

// Collects one frame from a byte stream: drops everything before the opening flag, unescapes,
// and completes at the closing flag. Holds at most `capacity` unescaped bytes; one more fails
// the frame with kTooLong instead of being stored. A flag always delimits (a correct sender
// stuffs every 0x7E), so an escape right before the closing flag fails with kDanglingEscape.
// Once complete or failed, further bytes are not consumed until Reset.
class Receiver {
 public:
  enum class State { kWaitingForFlag, kInFrame, kComplete, kFailed };

  explicit Receiver(size_t capacity);

  State Feed(uint8_t byte);
  // Feeds bytes until the frame completes or fails; returns how many were consumed, so a
  // caller can tell whether anything followed the closing flag.
  size_t Feed(std::span<const uint8_t> bytes);
  void Reset();

  State state() const { return state_; }
  bool complete() const { return state_ == State::kComplete; }
  FrameError error() const { return error_; }
  // The unescaped bytes so far (between the flags once complete).
  std::span<const uint8_t> frame() const { return stored_; }
  size_t capacity() const { return capacity_; }

 private:
  void Fail(FrameError error);

  size_t capacity_;
  std::vector<uint8_t> stored_;
  State state_ = State::kWaitingForFlag;
  FrameError error_ = FrameError::kNone;
  bool escape_pending_ = false;
};

}  // namespace wire::frame
