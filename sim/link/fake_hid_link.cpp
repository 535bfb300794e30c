/*
 * Connects a framed link to a scripted HID device through a responder that unframes each written
 * report and joins the link's transmissions into one answer.
 */
#include "sim/link/fake_hid_link.h"

#include "wire/frame/frame.h"

namespace simlink {

std::shared_ptr<hid::FakeDeviceState> AddFakeHidDevice(hid::FakeBackend& backend,
                                                       uint16_t vendor_id, uint16_t product_id,
                                                       FramedLink& link) {
  auto device = backend.AddDevice(vendor_id, product_id);
  device->responder = [&link](const hid::Report& written) -> std::vector<hid::Report> {
    wire::frame::Receiver receiver(hid::kReportSize);
    // Skips the report's first byte, so a report must hold at least one. The receiver is new for
    // each report, so a frame cannot continue in the next.
    receiver.Feed(std::span(written).subspan(1));
    const auto frame = receiver.frame();
    if (!receiver.complete() || frame.size() < 2 || !wire::frame::SumsToZero(frame)) return {};
    std::vector<uint8_t> answer;
    // Drops the checksum; with no request bytes, an echo adds nothing.
    for (const auto& transmission : link.Answer(frame.first(frame.size() - 1), {})) {
      answer.insert(answer.end(), transmission.bytes.begin(), transmission.bytes.end());
    }
    if (answer.empty()) return {};
    return {hid::ReportCarrying(answer)};
  };
  return device;
}

}  // namespace simlink
