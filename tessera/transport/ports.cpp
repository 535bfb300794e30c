/*
 * Matches the ProxUsb and HID numbers first and leaves the rest to the serial opener, which
 * refuses those outside its range.
 */
#include "tessera/transport/ports.h"

#include "tessera/transport/hid_transport.h"
#include "tessera/transport/proxusb_transport.h"
#include "tessera/transport/serial_transport.h"

namespace tessera {

PortOpener MakePortOpener(hid::Backend& hid_backend) {
  return [&hid_backend](int32_t port) -> std::unique_ptr<Transport> {
    if (port == kProxUsbPort) return OpenProxUsbTransport();
    if (port == kHidPort) return OpenHidTransport(hid_backend);
    return OpenSerialTransport(port);
  };
}

std::unique_ptr<Transport> OpenSystemPort(int32_t port) {
  // Built on the first call and then kept, so the reference inside the opener stays valid.
  static const std::unique_ptr<hid::Backend> backend = hid::MakeSystemBackend();
  return MakePortOpener(*backend)(port);
}

}  // namespace tessera
