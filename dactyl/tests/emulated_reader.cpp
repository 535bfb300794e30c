/*
 * Puts a simulated reader behind an emulated USB device, so that real libusb calls reach the
 * reader model. The constructor describes the device, then gives it two callbacks that pass the
 * data of control requests and bulk writes to the pipe model and turn its output into the device's
 * response. Both callbacks hold this object's address, so it must not move while the device can
 * still call them.
 */
#include "dactyl/tests/emulated_reader.h"

#include <cstdlib>
#include <string_view>

#include "platform/usbpipe/usbpipe.h"
#include "sim/reader/fake_usb_reader.h"

namespace dactyl::testing {
namespace {

using usbpipe::emulated::kBulk;
using usbpipe::emulated::kInterrupt;
using usbpipe::emulated::ModelResponse;

constexpr uint8_t kHidClass = 0x03;

ModelResponse ResponseOf(readersim::PipeOutput output) {
  return {output.discard_unsent, std::move(output.transfers)};
}

}  // namespace

EmulatedPipeReader::EmulatedPipeReader(readersim::Reader& reader) : pipe_(reader) {
  // Its HID interface first, then the driver's channel with its two bulk pipes.
  device_ = std::make_unique<usbpipe::emulated::UsbfsDevice>(
      testbed_.get(),
      usbpipe::emulated::DeviceDescription{
          "1-3",
          1,
          4,
          wire::reader::kUsbVendorId,
          readersim::kPipeProductId,
          {{0, kHidClass, {{0x83, kInterrupt}}},
           {1, usbpipe::kVendorSpecificClass, {{kPipe01, kBulk}, {kPipe00, kBulk}}}}});
  device_->SetModel(
      [this](const usbpipe::emulated::ControlRequest& request) {
        return ResponseOf(pipe_.Announced(request.data));
      },
      [this](const usbpipe::emulated::BulkWrite& write) {
        return ResponseOf(pipe_.Written(write.data));
      });
}

bool EmulatedPipeReader::Available(std::string* why) {
  const char* preload = std::getenv("LD_PRELOAD");
  // The variable can list several libraries with their paths, hence the substring search.
  if (preload != nullptr &&
      std::string_view(preload).find("umockdev-preload") != std::string_view::npos) {
    return true;
  }
  *why =
      "these tests need umockdev's preload library: run them under umockdev-wrapper, as ctest "
      "does";
  return false;
}

}  // namespace dactyl::testing
