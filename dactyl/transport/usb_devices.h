// The USB devices a port number names: the HID transport on a HID backend, the pipe transport
// on a vendor-USB backend.
#pragma once

#include <memory>

#include "dactyl/transport/pacing.h"
#include "dactyl/transport/transport.h"
#include "platform/hid/hid.h"
#include "platform/usbpipe/usbpipe.h"

namespace dactyl {

// On backends the caller keeps (tests use the scripted ones).
class UsbBackends : public UsbDevices {
 public:
  UsbBackends(hid::Backend& hid, usbpipe::Backend& pipe, Pacing& pacing = RealTime())
      : hid_(hid), pipe_(pipe), pacing_(pacing) {}

  std::unique_ptr<Transport> OpenHid() override;
  std::unique_ptr<Transport> OpenPipe() override;

 private:
  hid::Backend& hid_;
  usbpipe::Backend& pipe_;
  Pacing& pacing_;
};

// The system's devices through the platform's HID and vendor-USB backends. Each backend starts
// the first time a call needs it and then serves the whole process, so a program that never
// uses a USB port never starts either.
class SystemUsbDevices : public UsbDevices {
 public:
  std::unique_ptr<Transport> OpenHid() override;
  std::unique_ptr<Transport> OpenPipe() override;
};

}  // namespace dactyl
