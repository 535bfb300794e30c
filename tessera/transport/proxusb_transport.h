// The ProxUsb transport (port 0): device 0 of the encoder's USB library.
#pragma once

#include <cstdint>
#include <memory>

#include "tessera/transport/transport.h"

namespace tessera {

inline constexpr int32_t kProxUsbPort = 0;

// nullptr when the library cannot open its device.
std::unique_ptr<Transport> OpenProxUsbTransport();

}  // namespace tessera
