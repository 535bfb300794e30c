/*
 * Carries one message and its reply as a single HID report each way. OpenHidTransport finds the
 * device and hands it to the transport, which then owns it. Exchange encodes, writes, pauses,
 * reads and decodes in that order, and the first failing step ends it. The pacing is held by
 * reference and must outlive the transport.
 */
#include "dactyl/transport/hid_transport.h"

#include <algorithm>

#include "dactyl/result.h"
#include "wire/frame/frame.h"

namespace dactyl {
namespace {

using Milliseconds = std::chrono::milliseconds;

constexpr Milliseconds kWriteRetryWindow{500};
constexpr Milliseconds kReplyDelay{50};
constexpr int kReadAttempts = 12;
// Each read attempt gives up after this, so a silent device cannot hold the caller for ever.
constexpr Milliseconds kReadAttemptLimit{1000};
// Frame data starts after byte 0, which stays zero on the way out, so a report holds 65 - 1 = 64
// bytes of it.
constexpr size_t kReportDataAt = 1;
constexpr size_t kReportDataLength = hid::kReportSize - kReportDataAt;

class HidTransport : public Transport {
 public:
  HidTransport(std::unique_ptr<hid::Device> device, Pacing& pacing)
      : device_(std::move(device)), pacing_(pacing) {}

  const TransportRules& rules() const override { return kHidRules; }

  int32_t Exchange(std::span<const uint8_t> message, Milliseconds,
                   std::vector<uint8_t>& body) override {
    const wire::frame::EncodedFrame frame = wire::frame::Encode(message);
    if (frame.error != wire::frame::FrameError::kNone) return kBadReply;
    // The preamble stays home: the report carries the frame from its opening flag on.
    const auto payload = std::span(frame.bytes).subspan(wire::frame::kFlagOffset);
    // Must come before the copy, which would otherwise run past the report's end.
    if (payload.size() > kReportDataLength) return kBadReply;
    hid::Report report{};
    std::ranges::copy(payload, report.begin() + kReportDataAt);
    if (!RetryWithin(pacing_, kWriteRetryWindow,
                     [&] { return device_->Write(report) == hid::Result::kOk; })) {
      return kRefused;
    }
    // A release gets no reply, so reading on would only use up the attempts.
    if (wire::reader::IsHandshakeRelease(message)) return kOk;

    pacing_.Sleep(kReplyDelay);
    hid::Report answer{};
    if (!TryTimes(kReadAttempts,
                  [&] { return device_->Read(answer, kReadAttemptLimit) == hid::Result::kOk; })) {
      return kDeviceFailed;
    }
    // The report's size is fixed, so the closing flag marks the reply's end, not the buffer's
    // length.
    wire::frame::DecodedReply reply = wire::frame::DecodeReply(
        std::span(answer).subspan(kReportDataAt), wire::frame::ClosingRule::kFirstFlag);
    if (reply.error != wire::frame::FrameError::kNone) return kBadReply;
    body = std::move(reply.body);
    return kOk;
  }

 private:
  std::unique_ptr<hid::Device> device_;
  Pacing& pacing_;
};

}  // namespace

std::unique_ptr<Transport> OpenHidTransport(hid::Backend& backend, Pacing& pacing) {
  std::unique_ptr<hid::Device> device = hid::OpenByHardwareId(backend, kReaderHardwareId);
  if (!device) return nullptr;
  return std::make_unique<HidTransport>(std::move(device), pacing);
}

}  // namespace dactyl
