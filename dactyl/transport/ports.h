// Which device a port argument names. Only its low 16 bits count, read as a signed number: 0 is
// the reader's own USB device (its pipes), 255 the HID device, anything else a serial port whose
// number is clamped to 1..255.
#pragma once

#include <cstdint>

namespace dactyl {

inline constexpr int kPipePort = 0;
inline constexpr int kHidPort = 255;
inline constexpr int kFirstSerialPort = 1;
inline constexpr int kLastSerialPort = 255;

enum class Route { kSerial, kHid, kPipe };

struct PortChoice {
  Route route;
  int serial_number;  // for Route::kSerial: 1..255
};

// The low 16 bits, sign-extended.
int PortNumber(int32_t port);
// The serial port a port argument opens when the call has no USB path.
int SerialNumber(int32_t port);
PortChoice ChoosePort(int32_t port);

}  // namespace dactyl
