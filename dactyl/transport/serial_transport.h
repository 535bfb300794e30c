// The serial transport (ports 1..255): COM port n through the COM resolver at 19200 8N1, a
// transparent line with its hardware flow control as found, only pending input purged at open.
// A frame goes out whole and must drain within 1500 ms; a reply must begin within the
// command's timeout and then go on in chunks at most 100 ms apart.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "dactyl/transport/hooks.h"
#include "dactyl/transport/transport.h"

namespace dactyl {

inline constexpr uint32_t kSerialBaud = 19200;

// Port n's device name as Windows spells it: "COM9", but "\\.\COM10".
std::string SerialDeviceName(int number);

// nullptr when the port does not open or is not a serial line. The transport shows its frames
// to the hook window of port `number`, and waits at least `reply_floor` for a reply to begin
// (0: the command's own timeout; tests on a loaded machine raise it).
std::unique_ptr<Transport> OpenSerialTransport(int number, const HookTable& hooks,
                                               std::chrono::milliseconds reply_floor = {});

}  // namespace dactyl
