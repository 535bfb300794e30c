/*
 * Registers the encoder's link on the scripted HID backend by handing the encoder's USB ids to the
 * shared HID adapter, which does the framing work.
 */
#include "sim/encoder/fake_hid_encoder.h"

#include "sim/link/fake_hid_link.h"
#include "wire/encoder/firmware.h"

namespace encodersim {

std::shared_ptr<hid::FakeDeviceState> AddFakeHidEncoder(hid::FakeBackend& backend,
                                                        EncoderLink& link) {
  return simlink::AddFakeHidDevice(backend, wire::encoder::kUsbVendorId,
                                   wire::encoder::kUsbProductId, link);
}

}  // namespace encodersim
