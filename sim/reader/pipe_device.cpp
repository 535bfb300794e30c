/*
 * Plays the device end of the tunnel as a small state machine. Each write needs an announcement
 * first; a tunnel packet then sets next_, which decides whether a frame, a poll or an image read
 * may follow. A frame's answer waits in reply_ until a poll collects it. The public methods take
 * the mutex and the private ones run under it; input out of step is recorded as a fault and gets
 * no transfer.
 */
#include "sim/reader/pipe_device.h"

#include <algorithm>
#include <utility>

namespace readersim {
namespace {

namespace tunnel = wire::reader::tunnel;

// The device's answer buffer: a reply longer than one poll reads is cut.
constexpr size_t kAnswerCapacity = tunnel::kPollLength;

// What an announcement carries of a transfer's length.
uint16_t AnnouncedLength(size_t length) { return static_cast<uint16_t>(length); }

// The whole content must match, so an instruction with extra bytes counts as unknown.
bool Carries(std::span<const uint8_t> content, std::span<const uint8_t> instruction) {
  return std::ranges::equal(content, instruction);
}

}  // namespace

void PipeDevice::SetPollsBeforeReply(int polls) {
  std::lock_guard lock(mutex_);
  polls_before_reply_ = polls;
}

std::vector<std::string> PipeDevice::faults() const {
  std::lock_guard lock(mutex_);
  return faults_;
}

// Called with mutex_ held; locking here again would deadlock.
void PipeDevice::Fault(std::string what) { faults_.push_back(std::move(what)); }

PipeOutput PipeDevice::Announced(std::span<const uint8_t> announcement) {
  std::lock_guard lock(mutex_);
  const auto announced = tunnel::ReadAnnouncement(announcement);
  if (!announced) {
    Fault("an announcement that is not one");
    return {};
  }
  // For a read, the announcement itself brings the data. next_ falls back to kPacket before the
  // length is checked, so a wrongly announced read also uses up its tunnel packet.
  if (announced->phase == tunnel::kBeforeData && (next_ == Next::kPoll || next_ == Next::kImage)) {
    const bool poll = next_ == Next::kPoll;
    next_ = Next::kPacket;
    const size_t expected = poll ? tunnel::kPollLength : wire::reader::kImageLength;
    // Both sides are compared as 16-bit values: a transfer of 70,000 bytes would be announced as
    // 4,464.
    if (announced->transfer_length != AnnouncedLength(expected)) {
      Fault("a read announced with length " + std::to_string(announced->transfer_length));
      return {};
    }
    return poll ? Poll() : Upload();
  }
  announced_ = announced;
  return {};
}

PipeOutput PipeDevice::Written(std::span<const uint8_t> data) {
  std::lock_guard lock(mutex_);
  // Taken out at once, so an announcement covers one write even when that write is refused.
  const auto announced = std::exchange(announced_, std::nullopt);
  const std::string what = "a write of " + std::to_string(data.size()) + " bytes";
  if (!announced) {
    Fault(what + " without an announcement");
    return {};
  }
  if (announced->transfer_length != AnnouncedLength(data.size())) {
    Fault(what + " announced as " + std::to_string(announced->transfer_length));
    return {};
  }
  // Accepted whatever next_ says, so the host can drop an unfinished exchange and start again.
  if (announced->phase == tunnel::kBeforePacket) return Packet(data);
  if (next_ != Next::kFrame) {
    Fault(what + " that no tunnel packet announced");
    return {};
  }
  next_ = Next::kPacket;
  Frame(data);
  return {};
}

PipeOutput PipeDevice::Packet(std::span<const uint8_t> data) {
  const auto content = tunnel::PacketContent(data);
  if (!content) {
    Fault("a tunnel packet that does not read");
    return {};
  }
  if (Carries(*content, tunnel::kTunnelWrite)) {
    next_ = Next::kFrame;
  } else if (Carries(*content, tunnel::kTunnelRead)) {
    next_ = Next::kPoll;
  } else if (Carries(*content, tunnel::kUploadImage)) {
    next_ = Next::kImage;
  } else {
    Fault("an unknown tunnel instruction");
    next_ = Next::kPacket;
  }
  return {.discard_unsent = true, .transfers = {}};
}

// The frame, preamble and all, as the serial line would carry it; a damaged one gets no reply.
void PipeDevice::Frame(std::span<const uint8_t> data) {
  wire::frame::Receiver receiver(wire::frame::kMaxFrameLength);
  receiver.Feed(data);
  const auto frame = receiver.frame();
  // The old reply goes before the frame is checked, so a damaged frame cannot be answered with the
  // reply to an earlier one.
  reply_.reset();
  polls_unanswered_ = 0;
  if (!receiver.complete() || frame.size() < 2 || !wire::frame::SumsToZero(frame)) return;
  Transfer answer;
  // The link gets the frame without its last byte, and the raw bytes beside it.
  for (const auto& transmission : link_.Answer(frame.first(frame.size() - 1), data)) {
    answer.insert(answer.end(), transmission.bytes.begin(), transmission.bytes.end());
  }
  if (answer.size() > kAnswerCapacity) answer.resize(kAnswerCapacity);
  if (!answer.empty()) reply_ = std::move(answer);
}

PipeOutput PipeDevice::Poll() {
  // With polls_before_reply_ at 2, the first two polls after a frame get an empty transfer and the
  // third gets the reply. Polls without a reply waiting stay empty.
  if (!reply_ || polls_unanswered_ < polls_before_reply_) {
    ++polls_unanswered_;
    return {.discard_unsent = false, .transfers = {Transfer{}}};
  }
  PipeOutput output{.discard_unsent = false, .transfers = {std::move(*reply_)}};
  // A moved-from optional still counts as filled; without the reset the next poll would send an
  // empty reply as if it were new.
  reply_.reset();
  return output;
}

// Without a captured image the device has nothing to send but an empty transfer.
PipeOutput PipeDevice::Upload() {
  std::optional<Image> image = reader_.CapturedImage();
  return {.discard_unsent = false, .transfers = {image ? std::move(*image) : Transfer{}}};
}

}  // namespace readersim
