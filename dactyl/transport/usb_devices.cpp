/*
 * Opens HID and pipe transports, either on the caller's backends and pacing or on process-wide
 * system backends, passing no pacing.
 */
#include "dactyl/transport/usb_devices.h"

#include "dactyl/transport/hid_transport.h"
#include "dactyl/transport/pipe_transport.h"

namespace dactyl {

std::unique_ptr<Transport> UsbBackends::OpenHid() { return OpenHidTransport(hid_, pacing_); }

std::unique_ptr<Transport> UsbBackends::OpenPipe() { return OpenPipeTransport(pipe_, pacing_); }

std::unique_ptr<Transport> SystemUsbDevices::OpenHid() {
  // Concurrent first calls wait for this one initialization; if it throws, the next call tries
  // again.
  static const std::unique_ptr<hid::Backend> backend = hid::MakeSystemBackend();
  return OpenHidTransport(*backend);
}

std::unique_ptr<Transport> SystemUsbDevices::OpenPipe() {
  static const std::unique_ptr<usbpipe::Backend> backend = usbpipe::MakeSystemBackend();
  return OpenPipeTransport(*backend);
}

}  // namespace dactyl
