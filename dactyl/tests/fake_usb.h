// USB devices for tests of the command layer's rules on the USB routes: transports that hand
// each message straight to the reader model on its HID or pipe interface (framed, checksummed
// and decoded as on a wire) and count every open and close. They stand in for the HID and pipe
// transports; they are not those transports.
#pragma once

#include <memory>
#include <optional>

#include "dactyl/transport/transport.h"
#include "sim/reader/reader.h"

namespace dactyl::testing {

class FakeUsbDevices : public UsbDevices {
 public:
  explicit FakeUsbDevices(readersim::Reader& reader) : reader_(reader) {}

  std::unique_ptr<Transport> OpenHid() override;
  std::unique_ptr<Transport> OpenPipe() override;

  bool hid_present = true;
  // The exchanges of this command fail as a malformed reply would, after the reader acted on
  // the request.
  std::optional<uint8_t> failing_command;
  bool pipe_present = true;
  int opens = 0;
  int closes = 0;

 private:
  readersim::Reader& reader_;
};

}  // namespace dactyl::testing
