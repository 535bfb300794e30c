// The reader as a USB device on the scripted backends, for tests of the library's USB paths:
// in its HID form on the HID backend (answering through a framed link on its HID interface),
// and behind its own driver on the vendor-USB backend (through a PipeDevice).
#pragma once

#include <memory>

#include "platform/hid/fake_hid.h"
#include "platform/usbpipe/fake_usbpipe.h"
#include "sim/link/framed_link.h"
#include "sim/reader/pipe_device.h"

namespace readersim {

// The product id the reader's driver form carries; the host looks for its maker's
// vendor-specific interface, whatever the product.
inline constexpr uint16_t kPipeProductId = 0x1001;

// `link` serves a ReaderInterface on Interface::kHid and must outlive the backend's use of the
// device.
std::shared_ptr<hid::FakeDeviceState> AddFakeHidReader(hid::FakeBackend& backend,
                                                       simlink::FramedLink& link);

// `device` must outlive the backend's use of the added device.
std::shared_ptr<usbpipe::FakeDeviceState> AddFakePipeReader(usbpipe::FakeBackend& backend,
                                                            PipeDevice& device);

}  // namespace readersim
