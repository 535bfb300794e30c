// Feeds arbitrary bytes to the reader frame decoders and the receiver, and checks that what they
// accept is consistent with what the encoder produces.
#include <algorithm>
#include <cstdlib>
#include <span>
#include <vector>

#include "wire/frame/frame.h"

namespace {

using namespace wire::frame;
using Bytes = std::span<const uint8_t>;

void Check(bool condition) {
  if (!condition) std::abort();
}

bool Same(Bytes a, Bytes b) { return std::equal(a.begin(), a.end(), b.begin(), b.end()); }

void DecodeAsReceived(Bytes input) {
  const DecodedReply serial = DecodeReply(input, ClosingRule::kLastByte);
  const DecodedReply usb = DecodeReply(input, ClosingRule::kFirstFlag);
  for (const DecodedReply* reply : {&serial, &usb}) {
    if (reply->error == FrameError::kNone) {
      Check(reply->body.size() + 3 >= kMinReplyLength);
      Check(reply->body.size() + 3 <= kMaxReplyLength);
    } else {
      Check(reply->body.empty());
    }
  }
  // A frame that ends with its closing flag is also a frame up to its first flag.
  if (serial.error == FrameError::kNone)
    Check(usb.error == FrameError::kNone && usb.body == serial.body);
}

// Whole spans and single bytes must leave a receiver in the same state.
void ReceiveInPieces(Bytes input) {
  if (input.empty()) return;
  const size_t capacity = input[0];
  Receiver whole(capacity);
  Receiver bytewise(capacity);
  const size_t consumed = whole.Feed(input.subspan(1));
  size_t fed = 0;
  for (uint8_t byte : input.subspan(1)) {
    Receiver::State state = bytewise.state();
    if (state == Receiver::State::kComplete || state == Receiver::State::kFailed) break;
    bytewise.Feed(byte);
    ++fed;
  }
  Check(consumed == fed);
  Check(whole.state() == bytewise.state() && whole.error() == bytewise.error());
  Check(Same(whole.frame(), bytewise.frame()));
  Check(whole.frame().size() <= capacity);
}

// Whatever encodes decodes back to the message.
void RoundTrip(Bytes message) {
  const EncodedFrame frame = Encode(message);
  if (frame.error != FrameError::kNone) {
    Check(frame.error == FrameError::kTooLong && frame.bytes.empty());
    return;
  }
  Check(frame.bytes.size() <= kMaxFrameLength);
  Check(frame.bytes[kFlagOffset] == kFlag && frame.bytes.back() == kFlag);

  Receiver receiver(kMaxFrameLength);
  Check(receiver.Feed(frame.bytes) == frame.bytes.size() && receiver.complete());
  Check(receiver.frame().size() == message.size() + 1);
  Check(Same(receiver.frame().first(message.size()), message));
  Check(SumsToZero(receiver.frame()));

  const DecodedReply reply =
      DecodeReply(Bytes(frame.bytes).subspan(kFlagOffset), ClosingRule::kLastByte);
  const size_t decoded = message.size() + 1;
  if (decoded > kMaxReplyLength) {
    Check(reply.error == FrameError::kTooLong);
  } else if (decoded < kMinReplyLength) {
    Check(reply.error == FrameError::kTooShort);
  } else {
    Check(reply.error == FrameError::kNone && Same(reply.body, message.subspan(2)));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Bytes input(data, size);
  DecodeAsReceived(input);
  ReceiveInPieces(input);
  RoundTrip(input);
  return 0;
}
