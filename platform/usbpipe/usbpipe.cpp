/*
 * Puts result codes into words and picks the USB interface to open. OpenFirst walks the backend's
 * devices and their interfaces in order, asks Matches about each and hands the first match to the
 * backend. When nothing opens, the error names either the device's path or the wanted vendor and
 * class.
 */
#include "platform/usbpipe/usbpipe.h"

#include <cstdio>

namespace usbpipe {

const char* ResultText(Result result) {
  switch (result) {
    case Result::kOk:
      return "success";
    case Result::kNotFound:
      return "no such device";
    case Result::kOpenFailed:
      return "device did not open";
    case Result::kNoPipe:
      return "the interface has no such pipe";
    case Result::kTimeout:
      return "timed out";
    case Result::kIoError:
      return "input/output error";
    case Result::kDeviceGone:
      return "device gone";
  }
  // Reached only by a value outside the enumeration. The switch has no default, so a compiler can
  // warn when a new Result lacks its case.
  return "unknown result";
}

bool Matches(const DeviceInfo& device, const InterfaceInfo& interface, InterfaceMatch match) {
  return device.vendor_id == match.vendor_id && interface.interface_class == match.interface_class;
}

Opened OpenFirst(Backend& backend, InterfaceMatch match) {
  for (const DeviceInfo& device : backend.Enumerate()) {
    for (const InterfaceInfo& interface : device.interfaces) {
      if (!Matches(device, interface, match)) continue;
      Opened opened = backend.Open(device.path, interface.number);
      if (opened.result != Result::kOk) opened.error = "open " + device.path + ": " + opened.error;
      return opened;
    }
  }
  // The text needs 59 bytes with its terminator: the fixed words plus four and two hex digits.
  char wanted[64];
  std::snprintf(wanted, sizeof wanted,
                "no USB device of vendor %04X with an interface of class %02X", match.vendor_id,
                match.interface_class);
  return {nullptr, Result::kNotFound, std::string(wanted) + " is present"};
}

}  // namespace usbpipe
