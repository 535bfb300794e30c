/*
 * Exchanges one request and one reply with the encoder as HID reports. Transact takes the frame
 * without its preamble, writes it with retries, waits briefly, reads one report and unpacks the
 * frame inside it. A write that keeps failing gives kRefused; an oversized frame, a missing reply
 * or a damaged one gives kPortFailed. The transport owns its device for as long as it lives.
 */
#include "tessera/transport/hid_transport.h"

#include <chrono>
#include <thread>

#include "tessera/result.h"
#include "tessera/transport/stream_receive.h"
#include "wire/frame/frame.h"

namespace tessera {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kWriteRetryWindow{500};
constexpr milliseconds kReplyDelay{2};
constexpr int kReadAttempts = 12;
constexpr milliseconds kReadAttemptLimit{1000};
constexpr size_t kReportDataLength = hid::kReportSize - 1;

class HidTransport : public Transport {
 public:
  explicit HidTransport(std::unique_ptr<hid::Device> device) : device_(std::move(device)) {}

  int32_t Transact(std::span<const uint8_t> frame, ReplyFrame& reply) override {
    // The preamble stays home: a report carries the frame from its opening flag on. A frame
    // that does not fit one report is not sent cut short.
    const auto payload = frame.subspan(std::min(frame.size(), wire::frame::kFlagOffset));
    if (payload.size() > kReportDataLength) return kPortFailed;
    hid::Report report{};
    // Byte 0 is the report id and stays 0; unused bytes at the end stay 0 as well.
    std::ranges::copy(payload, report.begin() + 1);
    if (!WriteWithRetry(report)) return kRefused;
    std::this_thread::sleep_for(kReplyDelay);
    hid::Report answer{};
    if (!ReadReport(answer)) return kPortFailed;
    return ParseReport(answer, reply) ? kOk : kPortFailed;
  }

 private:
  bool WriteWithRetry(const hid::Report& report) {
    if (device_->Write(report) == hid::Result::kOk) return true;
    // The window starts after the first failure, and the retries follow one another without a
    // pause.
    const auto give_up = Clock::now() + kWriteRetryWindow;
    while (Clock::now() < give_up) {
      if (device_->Write(report) == hid::Result::kOk) return true;
    }
    return false;
  }

  bool ReadReport(hid::Report& report) {
    // With a limit of 1000 ms for each attempt, a silent device can hold the caller for about 12
    // seconds.
    for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
      if (device_->Read(report, kReadAttemptLimit) == hid::Result::kOk) return true;
    }
    return false;
  }

  // The frame runs from the report's first flag to the next one.
  static bool ParseReport(const hid::Report& report, ReplyFrame& reply) {
    wire::frame::Receiver receiver(kReportDataLength);
    receiver.Feed(std::span(report).subspan(1));
    // Rejects a frame with no closing flag, an empty one, and one whose bytes do not add up to a
    // multiple of 256. The reply is left unchanged in these cases.
    if (!receiver.complete() || receiver.frame().empty() ||
        !wire::frame::SumsToZero(receiver.frame())) {
      return false;
    }
    // Copied because the receiver ends with this function; the checksum stays on as the last byte.
    reply.bytes.assign(receiver.frame().begin(), receiver.frame().end());
    return true;
  }

  std::unique_ptr<hid::Device> device_;
};

}  // namespace

std::unique_ptr<Transport> OpenHidTransport(hid::Backend& backend) {
  auto device = hid::OpenByHardwareId(backend, kEncoderHardwareId);
  if (!device) return nullptr;
  return std::make_unique<HidTransport>(std::move(device));
}

}  // namespace tessera
