// The serial transport (ports 1..32): COM port n through the COM resolver at 19200 8N1, modem
// lines raised while open, a polling receive with its reply timeouts and inter-byte limit.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "tessera/transport/transport.h"

namespace tessera {

inline constexpr int32_t kFirstSerialPort = 1;
inline constexpr int32_t kLastSerialPort = 32;
inline constexpr uint32_t kSerialBaud = 19200;

struct SerialTiming {
  std::chrono::milliseconds reply_timeout{3000};
  std::chrono::milliseconds version_reply_timeout{200};
  std::chrono::milliseconds inter_byte_limit{200};
  std::chrono::milliseconds flag_poll_sleep{5};
  std::chrono::milliseconds write_timeout{5000};
};

// nullptr when the port number is outside 1..32 or the device does not open.
std::unique_ptr<Transport> OpenSerialTransport(int32_t port);

}  // namespace tessera
