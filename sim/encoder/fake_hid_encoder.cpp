#include "sim/encoder/fake_hid_encoder.h"

#include "wire/encoder/firmware.h"
#include "wire/frame/frame.h"

namespace encodersim {

std::shared_ptr<hid::FakeDeviceState> AddFakeHidEncoder(hid::FakeBackend& backend,
                                                        EncoderLink& link) {
  auto device = backend.AddDevice(wire::encoder::kUsbVendorId, wire::encoder::kUsbProductId);
  device->responder = [&link](const hid::Report& written) -> std::vector<hid::Report> {
    wire::frame::Receiver receiver(hid::kReportSize);
    receiver.Feed(std::span(written).subspan(1));
    const auto frame = receiver.frame();
    if (!receiver.complete() || frame.size() < 2 || !wire::frame::SumsToZero(frame)) return {};
    std::vector<uint8_t> answer;
    for (const auto& transmission : link.Answer(frame.first(frame.size() - 1), {})) {
      answer.insert(answer.end(), transmission.bytes.begin(), transmission.bytes.end());
    }
    if (answer.empty()) return {};
    return {hid::ReportCarrying(answer)};
  };
  return device;
}

}  // namespace encodersim
