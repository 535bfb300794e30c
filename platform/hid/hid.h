// HID devices for the device libraries: find a device by its hardware id and move 65-byte
// reports (a report id byte and 64 data bytes) to and from it.
//
// Device access sits behind Backend, so the libraries run on hidapi (Linux) or on SetupAPI and
// HID device files (Windows) in production and on a scripted fake (platform/hid/fake_hid.h) in
// tests. Errors come back as values.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hid {

inline constexpr size_t kReportSize = 65;
// Byte 0 is the report id (0 for a device that numbers none), bytes 1 to 64 the data.
using Report = std::array<uint8_t, kReportSize>;

struct DeviceInfo {
  std::string path;
  uint16_t vendor_id = 0;
  uint16_t product_id = 0;
  // The hardware id as the system reports it (Windows); empty where it is built from the ids.
  std::string hardware_id{};
};

enum class Result { kOk, kTimeout, kIoError };

const char* ResultText(Result result);

// One open device; destroying it closes the device.
class Device {
 public:
  virtual ~Device() = default;
  virtual Result Write(const Report& report) = 0;
  // Reads one input report, waiting at most `timeout` for it.
  virtual Result Read(Report& report, std::chrono::milliseconds timeout) = 0;
  virtual std::string LastError() const = 0;
};

class Backend {
 public:
  virtual ~Backend() = default;
  // The present devices, in enumeration order.
  virtual std::vector<DeviceInfo> Enumerate() = 0;
  // Null when the device does not open; *error then says why.
  virtual std::unique_ptr<Device> Open(const std::string& path, std::string* error) = 0;
};

// The system's backend: hidapi over hidraw on Linux, SetupAPI and HID device files on Windows.
std::unique_ptr<Backend> MakeSystemBackend();

// The device's hardware id as the system reports it, else "VID_xxxx&PID_xxxx" in upper case hex.
std::string HardwareIdOf(const DeviceInfo& device);

// Whether the device's hardware id contains `wanted`, compared in upper case.
bool MatchesHardwareId(const DeviceInfo& device, std::string_view wanted);

// Lays out what one read of an input report delivered as a Report. hidraw hands over the report
// id only for a device that numbers its reports, and a full report then fills all 65 bytes;
// anything shorter is data alone and moves behind a report id of 0.
Report InputReportFromRead(std::span<const uint8_t> read);

// Opens the first present device that matches `hardware_id`. Null when none is present or the
// first match does not open; *error (when given) then says which.
std::unique_ptr<Device> OpenByHardwareId(Backend& backend, std::string_view hardware_id,
                                         std::string* error = nullptr);

}  // namespace hid
