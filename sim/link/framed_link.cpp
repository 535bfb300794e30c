/*
 * Turns a byte stream into request messages and a device's replies into framed transmissions.
 * Receive collects frames, possibly over several calls, and hands each intact one to Answer, which
 * asks the device and then applies the configured misbehaviour. The settings are guarded by a
 * mutex; the receiver and the collected request bytes are not, so Receive calls must not overlap.
 */
#include "sim/link/framed_link.h"

#include <algorithm>

namespace simlink {
namespace {

using wire::frame::kFlag;

// Bytes a noisy line produces; none of them is a flag.
constexpr uint8_t kNoise[] = {0x00, 0x55, 0xFF, 0x13, 0xAA, 0x7D, 0xF0, 0x01};

}  // namespace

// Cuts off whatever the encoder puts before the opening flag. A reply that cannot be encoded gives
// an empty result.
std::vector<uint8_t> FrameAnswer(std::span<const uint8_t> reply) {
  const wire::frame::EncodedFrame encoded = wire::frame::Encode(reply);
  if (encoded.error != wire::frame::FrameError::kNone) return {};
  return {encoded.bytes.begin() + wire::frame::kFlagOffset, encoded.bytes.end()};
}

void FramedLink::SetMisbehaviour(Misbehaviour misbehaviour) {
  std::lock_guard lock(mutex_);
  misbehaviour_ = std::move(misbehaviour);
}

std::vector<ptyhost::Transmission> FramedLink::Receive(std::span<const uint8_t> bytes) {
  std::vector<ptyhost::Transmission> out;
  while (!bytes.empty()) {
    const size_t used = receiver_.Feed(bytes);
    if (receiver_.state() != wire::frame::Receiver::State::kWaitingForFlag) {
      request_bytes_.insert(request_bytes_.end(), bytes.begin(), bytes.begin() + used);
    }
    bytes = bytes.subspan(used);
    // A broken frame is discarded and the loop goes on with the remaining bytes, so a good request
    // behind it is still answered.
    if (receiver_.state() == wire::frame::Receiver::State::kFailed) {
      receiver_.Reset();
      request_bytes_.clear();
    } else if (receiver_.complete()) {
      const auto frame = receiver_.frame();
      // A damaged request gets no answer, as from the real device.
      if (frame.size() >= 2 && wire::frame::SumsToZero(frame)) {
        auto answer = Answer(frame.first(frame.size() - 1), request_bytes_);
        out.insert(out.end(), answer.begin(), answer.end());
      }
      receiver_.Reset();
      request_bytes_.clear();
    }
  }
  return out;
}

std::vector<ptyhost::Transmission> FramedLink::Answer(std::span<const uint8_t> message,
                                                      std::span<const uint8_t> request_bytes) {
  Misbehaviour mis;
  {
    // Works on a copy so that the device and the raw_answer callback run without the lock held;
    // the callback may therefore call SetMisbehaviour without a deadlock.
    std::lock_guard lock(mutex_);
    mis = misbehaviour_;
  }
  std::vector<ptyhost::Transmission> out;
  if (mis.echo) out.push_back({{request_bytes.begin(), request_bytes.end()}});

  // The device handles the message even when its reply is then replaced or suppressed, so its
  // state changes as usual.
  const std::vector<uint8_t> reply = device_.Handle(message);
  if (mis.raw_answer) {
    if (auto raw = mis.raw_answer(message)) {
      out.push_back({std::move(*raw)});
      return out;
    }
  }
  if (reply.empty()) return out;
  // With only_command set, a message too short to hold a code at index 2 does not match. Echo and
  // raw_answer ignore this restriction.
  const bool applies = !mis.only_command || (message.size() > 2 && message[2] == *mis.only_command);
  if (applies && mis.silent) return out;

  std::vector<uint8_t> line;
  if (applies) {
    for (size_t i = 0; i < mis.noise; ++i) line.push_back(kNoise[i % std::size(kNoise)]);
  }
  std::vector<uint8_t> framed = FrameAnswer(reply);
  // The frame is built by hand because the wrong checksum must still be escaped; an unescaped flag
  // value would end the frame early.
  if (applies && mis.bad_checksum) {
    std::vector<uint8_t> with_checksum(reply.begin(), reply.end());
    with_checksum.push_back(static_cast<uint8_t>(wire::frame::Checksum(reply) + 1));
    framed = {kFlag};
    for (uint8_t byte : with_checksum) {
      if (byte == kFlag || byte == wire::frame::kEscape) {
        framed.push_back(wire::frame::kEscape);
        framed.push_back(byte ^ wire::frame::kEscapeXor);
      } else {
        framed.push_back(byte);
      }
    }
    framed.push_back(kFlag);
  }
  line.insert(line.end(), framed.begin(), framed.end());

  if (!applies || mis.chunk == 0) {
    out.push_back({std::move(line)});
    return out;
  }
  // Noise counts towards the pieces. A 10-byte line with chunk 4 goes out as 4, 4 and 2 bytes,
  // with the pause before the second and third.
  for (size_t at = 0; at < line.size(); at += mis.chunk) {
    const size_t end = std::min(line.size(), at + mis.chunk);
    out.push_back({{line.begin() + static_cast<std::ptrdiff_t>(at),
                    line.begin() + static_cast<std::ptrdiff_t>(end)},
                   at == 0 ? std::chrono::milliseconds(0) : mis.chunk_pause});
  }
  return out;
}

}  // namespace simlink
