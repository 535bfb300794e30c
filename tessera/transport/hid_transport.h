// The HID transport (port 255): the first present HID device whose hardware id names the
// encoder, one 65-byte report out per request and one in per reply.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/hid/hid.h"
#include "tessera/transport/transport.h"

namespace tessera {

inline constexpr int32_t kHidPort = 255;
// The encoder's USB vendor and product ids (wire::encoder) as a hardware id.
inline constexpr std::string_view kEncoderHardwareId = "VID_04DA&PID_003A";

// nullptr when no encoder is present or it does not open.
std::unique_ptr<Transport> OpenHidTransport(hid::Backend& backend);

}  // namespace tessera
