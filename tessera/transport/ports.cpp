#include "tessera/ports.h"

#include "tessera/hid_transport.h"
#include "tessera/proxusb_transport.h"
#include "tessera/serial_transport.h"

namespace tessera {

PortOpener MakePortOpener(hid::Backend& hid_backend) {
  return [&hid_backend](int32_t port) -> std::unique_ptr<Transport> {
    if (port == kProxUsbPort) return OpenProxUsbTransport();
    if (port == kHidPort) return OpenHidTransport(hid_backend);
    return OpenSerialTransport(port);
  };
}

std::unique_ptr<Transport> OpenSystemPort(int32_t port) {
  static const std::unique_ptr<hid::Backend> backend = hid::MakeHidapiBackend();
  return MakePortOpener(*backend)(port);
}

}  // namespace tessera
