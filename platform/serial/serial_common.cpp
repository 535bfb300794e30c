// What both back-ends share.
#include "platform/serial/serial.h"

#include <string>
#include <string_view>

namespace serial {

// Both prefixes are matched case-sensitively, and the device prefix is optional: \\.\COM12 loses
// it, then COM, and 12 goes to ComPortPath. COM0 passes the digit check but gets no path there, as
// numbers start at 1.
std::optional<std::string> ComPortPathForName(std::string_view name) {
  constexpr std::string_view kDevicePrefix = "\\\\.\\";
  constexpr std::string_view kComPrefix = "COM";
  // Beyond this a number names no port (and would overflow).
  constexpr size_t kMaxDigits = 9;
  if (name.starts_with(kDevicePrefix)) name.remove_prefix(kDevicePrefix.size());
  if (!name.starts_with(kComPrefix)) return std::nullopt;
  name.remove_prefix(kComPrefix.size());
  // These checks keep std::stoi from throwing: there is at least one digit, nothing but digits,
  // and at most 999999999, which fits a 32-bit int.
  if (name.empty() || name.size() > kMaxDigits ||
      name.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  return ComPortPath(std::stoi(std::string(name)));
}

const char* ResultText(Result result) {
  switch (result) {
    case Result::kOk:
      return "success";
    case Result::kNotFound:
      return "no such device";
    case Result::kBusy:
      return "port is held by another user";
    case Result::kAccessDenied:
      return "access denied";
    case Result::kInvalidArgument:
      return "invalid argument";
    case Result::kUnsupported:
      return "not supported by the device";
    case Result::kTimeout:
      return "timed out";
    case Result::kHangUp:
      return "line hung up";
    case Result::kNotOpen:
      return "port is not open";
    case Result::kIoError:
      return "input/output error";
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer.
  return "unknown result";
}

}  // namespace serial
