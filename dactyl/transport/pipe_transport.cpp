/*
 * Runs exchanges and image uploads over the reader's pipes. Exchange sends a tunnel packet and the
 * frame, waits, then lets Poll gather the reply; UploadImage sends its own packet and fetches the
 * image in two reads. Both rest on Announce, Write and Read, where the last two add the retries
 * and turn transfer results into codes. The announcement must come before the transfer it
 * describes, so the order of calls inside each helper matters.
 */
#include "dactyl/transport/pipe_transport.h"

#include <algorithm>

#include "dactyl/result.h"
#include "wire/frame/frame.h"
#include "wire/reader/tunnel.h"

namespace dactyl {
namespace {

namespace fw = wire::reader;
namespace tunnel = wire::reader::tunnel;
using Milliseconds = std::chrono::milliseconds;

static_assert(tunnel::kAnnouncementLength == usbpipe::kAnnouncementSize);

// How long the driver has to take an announcement.
constexpr Milliseconds kAnnouncementWait{2000};
// The window opens at the first failure: writes that fail at once get up to six tries, 10 ms
// apart, while writes that use up their 1000 ms limit get two.
constexpr Milliseconds kWriteRetryWindow{50};
constexpr int kReadAttempts = 12;
// Each transfer attempt gives up after this, so a silent device cannot hold the caller for ever.
constexpr Milliseconds kTransferLimit{1000};

struct CommandTiming {
  uint8_t code;
  PipeTiming timing;
};
constexpr PipeTiming kOtherCommandTiming{Milliseconds(500), Milliseconds(1000)};
// Initial wait, then poll window, by command code. A template capture sleeps 4000 ms and is then
// polled for 6000 ms, so its reply may take about 10 seconds.
constexpr CommandTiming kPipeTimings[] = {
    {fw::kCaptureTemplate.code, {Milliseconds(4000), Milliseconds(6000)}},
    {fw::kVerify.code, {Milliseconds(3000), Milliseconds(4500)}},
    {fw::kCaptureCharacter.code, {Milliseconds(3000), Milliseconds(4500)}},
    {fw::kLoadCardTemplate.code, {Milliseconds(1000), Milliseconds(1000)}},
    {fw::kHandshake.code, {Milliseconds(100), Milliseconds(100)}},
};

class PipeTransport : public Transport {
 public:
  PipeTransport(std::unique_ptr<usbpipe::Device> device, Pacing& pacing)
      : device_(std::move(device)), pacing_(pacing) {}

  const TransportRules& rules() const override { return kPipeRules; }

  int32_t Exchange(std::span<const uint8_t> message, Milliseconds,
                   std::vector<uint8_t>& body) override {
    // The message must be long enough to hold its command code.
    const PipeTiming timing = PipeTimingOf(message[fw::kCodeAt]);
    const wire::frame::EncodedFrame frame = wire::frame::Encode(message);
    if (frame.error != wire::frame::FrameError::kNone) return kBadReply;
    // Any failure of the packet becomes kTunnelFailed, while the frame's own announcement and
    // write keep their separate codes.
    if (!SendPacket(tunnel::kTunnelWrite)) return kTunnelFailed;
    if (const int32_t written = AnnounceAndWrite(frame.bytes); written != kOk) return written;
    if (fw::IsHandshakeRelease(message)) return kOk;

    pacing_.Sleep(timing.initial_wait);
    std::vector<uint8_t> reply;
    if (const int32_t polled = Poll(timing.poll_window, reply); polled != kOk) return polled;
    wire::frame::DecodedReply decoded =
        wire::frame::DecodeReply(reply, wire::frame::ClosingRule::kFirstFlag);
    if (decoded.error != wire::frame::FrameError::kNone) return kBadReply;
    body = std::move(decoded.body);
    return kOk;
  }

  int32_t UploadImage(ImageSpan image, int32_t& length) override {
    if (!SendPacket(tunnel::kUploadImage)) return kTunnelFailed;
    length = static_cast<int32_t>(image.size());
    // One announcement of the full image size covers both reads. A failure up to the first half is
    // reported as kTunnelFailed, one in the second half with the read's own code.
    if (!Announce(tunnel::kBeforeData, image.size()) ||
        ReadWhole(image.first<tunnel::kImageHalfLength>()) != kOk) {
      return kTunnelFailed;
    }
    return ReadWhole(image.last<tunnel::kImageHalfLength>());
  }

 private:
  // Reads what the device has for each poll, until a read begins with a flag or the window
  // has passed; `reply` holds the last read. The first poll is always made.
  int32_t Poll(Milliseconds window, std::vector<uint8_t>& reply) {
    const Pacing::Clock::time_point start = pacing_.Now();
    do {
      if (!SendPacket(tunnel::kTunnelRead)) return kTunnelFailed;
      // Back to full length in each round, because the resize below cuts the buffer to what the
      // last read brought.
      reply.assign(tunnel::kPollLength, 0);
      size_t length = 0;
      if (!Announce(tunnel::kBeforeData, reply.size())) return kAnnounceTimedOut;
      if (const int32_t read = Read(reply, length); read != kOk) return read;
      reply.resize(length);
      // An empty read, or one that starts with another byte, means no reply yet and is not an
      // error.
      if (!reply.empty() && reply.front() == wire::frame::kFlag) return kOk;
      // The window is tested after this sleep, so the handshake's 100 ms allows one poll and a
      // 1000 ms window at most ten.
      pacing_.Sleep(kPollInterval);
    } while (pacing_.Now() - start < window);
    // Running out of time also gives kOk; the last read then lacks its opening flag, and Exchange
    // answers kBadReply when decoding fails.
    return kOk;
  }

  bool Announce(tunnel::Phase phase, size_t length) {
    return device_->Announce(tunnel::MakeAnnouncement(phase, length), kAnnouncementWait) ==
           usbpipe::Result::kOk;
  }

  bool SendPacket(std::span<const uint8_t> content) {
    const tunnel::Packet packet = tunnel::MakePacket(content);
    return Announce(tunnel::kBeforePacket, packet.size()) && Write(packet) == kOk;
  }

  int32_t AnnounceAndWrite(std::span<const uint8_t> data) {
    if (!Announce(tunnel::kBeforeData, data.size())) return kAnnounceTimedOut;
    return Write(data);
  }

  // A write the device fails is tried again within the retry window; a missing pipe is not.
  int32_t Write(std::span<const uint8_t> data) {
    int32_t result = kOk;
    // The lambda returns true to stop, not to report success: kRefused ends the retries as kOk
    // does, and `result` keeps the last try's code.
    RetryWithin(pacing_, kWriteRetryWindow, [&] {
      result = WriteOnce(data);
      return result != kDeviceFailed;
    });
    return result;
  }

  int32_t WriteOnce(std::span<const uint8_t> data) {
    const usbpipe::Transfer transfer = device_->Write(data, kTransferLimit);
    if (transfer.result == usbpipe::Result::kNoPipe) return kRefused;
    // A partial write counts as failed, so the retry sends the whole data again.
    return transfer.result == usbpipe::Result::kOk && transfer.length == data.size()
               ? kOk
               : kDeviceFailed;
  }

  // A read the device fails is tried again, up to kReadAttempts in all; a missing pipe is not.
  // `length` says how much came.
  int32_t Read(std::span<uint8_t> buffer, size_t& length) {
    int32_t result = kOk;
    // Only kPipeReadFailed is worth another try; at 1000 ms each, a silent device holds the caller
    // for about 12 seconds.
    TryTimes(kReadAttempts, [&] {
      result = ReadOnce(buffer, length);
      return result != kPipeReadFailed;
    });
    return result;
  }

  int32_t ReadOnce(std::span<uint8_t> buffer, size_t& length) {
    const usbpipe::Transfer transfer = device_->Read(buffer, kTransferLimit);
    if (transfer.result == usbpipe::Result::kNoPipe) return kRefused;
    if (transfer.result != usbpipe::Result::kOk) return kPipeReadFailed;
    // Set only on success, and a short read is a success here; ReadWhole is the stricter form.
    length = transfer.length;
    return kOk;
  }

  // An image half the device ends short is a failed read.
  int32_t ReadWhole(std::span<uint8_t> buffer) {
    size_t length = 0;
    const int32_t result = Read(buffer, length);
    if (result != kOk) return result;
    return length == buffer.size() ? kOk : kPipeReadFailed;
  }

  std::unique_ptr<usbpipe::Device> device_;
  Pacing& pacing_;
};

}  // namespace

PipeTiming PipeTimingOf(uint8_t command_code) {
  const auto found = std::ranges::find_if(
      kPipeTimings, [command_code](const CommandTiming& t) { return t.code == command_code; });
  // Codes without a row get the general timing.
  return found == std::end(kPipeTimings) ? kOtherCommandTiming : found->timing;
}

std::unique_ptr<Transport> OpenPipeTransport(usbpipe::Backend& backend, Pacing& pacing) {
  usbpipe::Opened opened = usbpipe::OpenFirst(backend);
  if (opened.result != usbpipe::Result::kOk) return nullptr;
  return std::make_unique<PipeTransport>(std::move(opened.device), pacing);
}

}  // namespace dactyl
