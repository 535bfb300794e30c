// hidapi over hidraw: the production backend.
#include <hidapi.h>

#include <algorithm>
#include <cwchar>

#include "platform/hid/hid.h"

namespace hid {
namespace {

// hidapi's messages are wide strings; ours are plain text.
std::string Narrow(const wchar_t* text, const char* fallback) {
  if (text == nullptr) return fallback;
  std::string narrow;
  for (; *text != L'\0'; ++text) {
    // Anything but printable ASCII becomes one '?', so a tab or an accented letter still leaves a
    // mark in the message.
    narrow.push_back(*text >= 0x20 && *text < 0x7F ? static_cast<char>(*text) : '?');
  }
  return narrow;
}

// Owns the hidapi handle. Copying is deleted because a second owner would close the same handle
// again.
class HidapiDevice : public Device {
 public:
  explicit HidapiDevice(hid_device* handle) : handle_(handle) {}
  ~HidapiDevice() override { hid_close(handle_); }
  HidapiDevice(const HidapiDevice&) = delete;
  HidapiDevice& operator=(const HidapiDevice&) = delete;

  Result Write(const Report& report) override {
    // hidapi drops report id 0 before the device sees the data, as the device expects.
    return hid_write(handle_, report.data(), report.size()) < 0 ? Result::kIoError : Result::kOk;
  }

  Result Read(Report& report, std::chrono::milliseconds timeout) override {
    // Filled first in place of the caller's report, which therefore keeps its content on an error
    // or a timeout.
    Report received{};
    // hidapi takes a negative timeout as "wait without end", so negative values are raised to 0,
    // which returns at once.
    const int n = hid_read_timeout(handle_, received.data(), received.size(),
                                   static_cast<int>(std::max<int64_t>(timeout.count(), 0)));
    if (n < 0) return Result::kIoError;
    if (n == 0) return Result::kTimeout;
    report = InputReportFromRead(std::span(received).first(static_cast<size_t>(n)));
    return Result::kOk;
  }

  std::string LastError() const override { return Narrow(hid_error(handle_), "unknown error"); }

 private:
  hid_device* handle_;
};

class HidapiBackend : public Backend {
 public:
  std::vector<DeviceInfo> Enumerate() override {
    std::vector<DeviceInfo> devices;
    // Zero for both ids matches every vendor and product. The paths are copied into strings before
    // the list is freed, and hardware_id stays empty, so HardwareIdOf builds it from the two ids.
    hid_device_info* list = hid_enumerate(0, 0);
    for (const hid_device_info* d = list; d != nullptr; d = d->next) {
      devices.push_back({d->path != nullptr ? d->path : "", d->vendor_id, d->product_id});
    }
    hid_free_enumeration(list);
    return devices;
  }

  std::unique_ptr<Device> Open(const std::string& path, std::string* error) override {
    hid_device* handle = hid_open_path(path.c_str());
    if (handle == nullptr) {
      // There is no handle to ask, so the null argument asks hidapi for its error outside any
      // device.
      if (error != nullptr) *error = Narrow(hid_error(nullptr), "device did not open");
      return nullptr;
    }
    return std::make_unique<HidapiDevice>(handle);
  }
};

}  // namespace

std::unique_ptr<Backend> MakeSystemBackend() { return std::make_unique<HidapiBackend>(); }

}  // namespace hid
