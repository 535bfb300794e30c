// A simulated device's framed link as a USB HID device on the scripted HID backend: every
// report written to it is a request frame (from its opening flag on), every answer goes back
// as one input report. Echo does not apply to reports; noise, a bad checksum and silence do,
// and an answer in chunks arrives whole.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/hid/fake_hid.h"
#include "sim/link/framed_link.h"

namespace simlink {

// Adds the device to `backend` under its vendor and product ids. The link must outlive the
// backend's use of the device.
std::shared_ptr<hid::FakeDeviceState> AddFakeHidDevice(hid::FakeBackend& backend,
                                                       uint16_t vendor_id, uint16_t product_id,
                                                       FramedLink& link);

}  // namespace simlink
