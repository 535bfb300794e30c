// The encoder as a USB HID device on the scripted HID backend: every report written to it is
// a request frame (from its opening flag on), every answer comes back as one input report.
#pragma once

#include <memory>

#include "platform/hid/fake_hid.h"
#include "sim/encoder/encoder.h"

namespace encodersim {

// Adds the encoder to `backend` under its vendor and product ids. The link must outlive the
// backend's use of the device. Echo does not apply to reports; noise, a bad checksum and
// silence do.
std::shared_ptr<hid::FakeDeviceState> AddFakeHidEncoder(hid::FakeBackend& backend,
                                                        EncoderLink& link);

}  // namespace encodersim
