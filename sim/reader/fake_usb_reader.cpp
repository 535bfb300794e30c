/*
 * Connects the simulated reader to the scripted USB backends. The HID form hands the framed link
 * to the shared helper; the pipe form sets callbacks that pass each announcement and write to the
 * PipeDevice and queue what it returns for the host to read.
 */
#include "sim/reader/fake_usb_reader.h"

#include "sim/link/fake_hid_link.h"

namespace readersim {
namespace {

// Clearing comes before appending, so an output that discards old transfers still delivers its
// own.
void Queue(PipeOutput output, std::deque<usbpipe::Bytes>& input) {
  if (output.discard_unsent) input.clear();
  for (Transfer& transfer : output.transfers) input.push_back(std::move(transfer));
}

}  // namespace

std::shared_ptr<hid::FakeDeviceState> AddFakeHidReader(hid::FakeBackend& backend,
                                                       simlink::FramedLink& link) {
  return simlink::AddFakeHidDevice(backend, wire::reader::kUsbVendorId, wire::reader::kHidProductId,
                                   link);
}

std::shared_ptr<usbpipe::FakeDeviceState> AddFakePipeReader(usbpipe::FakeBackend& backend,
                                                            PipeDevice& device) {
  auto state = backend.AddDevice(wire::reader::kUsbVendorId, kPipeProductId);
  state->on_announce = [&device](const usbpipe::Announcement& announcement,
                                 std::deque<usbpipe::Bytes>& input) {
    Queue(device.Announced(announcement), input);
  };
  state->on_write = [&device](std::span<const uint8_t> written, std::deque<usbpipe::Bytes>& input) {
    Queue(device.Written(written), input);
  };
  return state;
}

}  // namespace readersim
