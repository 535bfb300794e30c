// A scripted HID backend for tests: devices are added by hand, every written report is recorded
// and answered by the device's responder, and failures can be injected.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/hid/hid.h"

namespace hid {

// The state of one fake device, shared by the backend, the test and every open handle.
struct FakeDeviceState {
  DeviceInfo info;
  // Answers a written report with the input reports the device sends back (none is fine).
  std::function<std::vector<Report>(const Report& written)> responder;
  bool fails_to_open = false;
  int failing_writes = 0;  // this many writes fail before writes succeed again
  int failing_reads = 0;   // likewise for reads

  std::vector<Report> written;  // every report written, in order
  std::deque<Report> input;     // reports waiting to be read
  int open_handles = 0;
  int read_attempts = 0;
  std::optional<std::chrono::milliseconds> last_read_timeout;
};

class FakeBackend : public Backend {
 public:
  // Adds a present device; enumeration lists devices in the order they were added.
  std::shared_ptr<FakeDeviceState> AddDevice(uint16_t vendor_id, uint16_t product_id);

  std::vector<DeviceInfo> Enumerate() override;
  std::unique_ptr<Device> Open(const std::string& path, std::string* error) override;

 private:
  std::vector<std::shared_ptr<FakeDeviceState>> devices_;
};

// A report with id 0 carrying `data` from byte 1 on, zero-padded; data past 64 bytes is cut.
Report ReportCarrying(std::span<const uint8_t> data);

}  // namespace hid
