// Which transport a port number opens.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/hid/hid.h"
#include "tessera/transport/transport.h"

namespace tessera {

// Serial ports 1..32, HID on 255 through `hid_backend`, ProxUsb on 0; nothing for any other
// number. The backend must outlive the opener.
PortOpener MakePortOpener(hid::Backend& hid_backend);

// The same on the system's HID devices (hidapi).
std::unique_ptr<Transport> OpenSystemPort(int32_t port);

}  // namespace tessera
