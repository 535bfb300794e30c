// The HID transport (port 255): the first present HID device whose hardware id names the
// reader. A frame goes out without its preamble in one 65-byte output report, which is written
// again for up to 500 ms while the device refuses it; 50 ms later one input report is read, in
// up to 12 attempts of at most a second each, and its reply runs from the report's first byte
// to the next flag. A frame that does not fit one report is not sent.
#pragma once

#include <memory>
#include <string_view>

#include "dactyl/transport/pacing.h"
#include "dactyl/transport/transport.h"
#include "platform/hid/hid.h"

namespace dactyl {

// The reader's vendor and product ids (wire::reader) as a hardware id.
inline constexpr std::string_view kReaderHardwareId = "VID_04DA&PID_003A";

// nullptr when no reader is present or the first one does not open.
std::unique_ptr<Transport> OpenHidTransport(hid::Backend& backend, Pacing& pacing = RealTime());

}  // namespace dactyl
