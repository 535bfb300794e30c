/*
 * Finds a device by its hardware id, opens it, and lays out what a read delivered.
 * OpenByHardwareId walks the backend's enumeration, asks MatchesHardwareId about one device after
 * another and opens the first hit, so platform code stays behind Backend. Nothing here keeps state
 * between calls.
 */
#include "platform/hid/hid.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace hid {
namespace {

std::string UpperCase(std::string_view text) {
  std::string upper(text);
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return upper;
}

}  // namespace

const char* ResultText(Result result) {
  switch (result) {
    case Result::kOk:
      return "success";
    case Result::kTimeout:
      return "timed out";
    case Result::kIoError:
      return "input/output error";
  }
  return "unknown result";
}

std::string HardwareIdOf(const DeviceInfo& device) {
  if (!device.hardware_id.empty()) return device.hardware_id;
  // The sample text has 17 characters and sizeof adds the terminator. A 16-bit id prints as at
  // most four hex digits, so the result fits.
  char id[sizeof "VID_xxxx&PID_xxxx"];
  std::snprintf(id, sizeof id, "VID_%04X&PID_%04X", device.vendor_id, device.product_id);
  return id;
}

bool MatchesHardwareId(const DeviceInfo& device, std::string_view wanted) {
  return UpperCase(HardwareIdOf(device)).find(UpperCase(wanted)) != std::string::npos;
}

Report InputReportFromRead(std::span<const uint8_t> read) {
  Report report{};
  // 64 bytes get offset 1 and fill bytes 1 to 64; 65 bytes get offset 0, so their first byte stays
  // the report id.
  const size_t offset = read.size() >= kReportSize ? 0 : 1;
  std::copy_n(read.begin(), std::min(read.size(), kReportSize - offset), report.begin() + offset);
  return report;
}

std::unique_ptr<Device> OpenByHardwareId(Backend& backend, std::string_view hardware_id,
                                         std::string* error) {
  std::string ignored;
  std::string& why = error != nullptr ? *error : ignored;
  for (const DeviceInfo& device : backend.Enumerate()) {
    if (!MatchesHardwareId(device, hardware_id)) continue;
    std::unique_ptr<Device> opened = backend.Open(device.path, &why);
    // The backend's own reason is already in why, so the path goes in front of it.
    if (opened == nullptr) why = "open " + device.path + ": " + why;
    return opened;
  }
  why = "no HID device " + std::string(hardware_id) + " is present";
  return nullptr;
}

}  // namespace hid
