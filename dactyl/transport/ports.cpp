/*
 * Turns a port argument into a route, with each step built on PortNumber.
 */
#include "dactyl/transport/ports.h"

#include <algorithm>

namespace dactyl {

// 65536 gives 0, the pipe port, and 0xFFFF gives -1.
int PortNumber(int32_t port) { return static_cast<int16_t>(static_cast<uint32_t>(port) & 0xFFFF); }

// 300 becomes 255; 0 and -1 become 1.
int SerialNumber(int32_t port) {
  return std::clamp(PortNumber(port), kFirstSerialPort, kLastSerialPort);
}

PortChoice ChoosePort(int32_t port) {
  switch (PortNumber(port)) {
    case kPipePort:
      return {Route::kPipe, 0};
    case kHidPort:
      return {Route::kHid, 0};
    default:
      return {Route::kSerial, SerialNumber(port)};
  }
}

}  // namespace dactyl
