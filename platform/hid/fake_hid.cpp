/*
 * Stands in for HID hardware with devices held in memory. AddDevice returns a state that the test
 * keeps and that every handle opened on its path shares, so the test can queue input, ask for
 * failures and look at what was written. A responder turns a written report into answers, which
 * join the same input queue and are read oldest first.
 */
#include "platform/hid/fake_hid.h"

#include <algorithm>

namespace hid {
namespace {

// Reads never wait: a timeout is reported at once, so tests do not sleep through it.
class FakeDevice : public Device {
 public:
  explicit FakeDevice(std::shared_ptr<FakeDeviceState> state) : state_(std::move(state)) {
    ++state_->open_handles;
  }
  ~FakeDevice() override { --state_->open_handles; }
  // A copy would lower open_handles when destroyed without ever having raised it.
  FakeDevice(const FakeDevice&) = delete;
  FakeDevice& operator=(const FakeDevice&) = delete;

  Result Write(const Report& report) override {
    // A write that fails on request is not recorded and does not reach the responder.
    if (state_->failing_writes > 0) {
      --state_->failing_writes;
      last_error_ = "injected write failure";
      return Result::kIoError;
    }
    state_->written.push_back(report);
    if (state_->responder) {
      for (const Report& answer : state_->responder(report)) state_->input.push_back(answer);
    }
    return Result::kOk;
  }

  Result Read(Report& report, std::chrono::milliseconds timeout) override {
    // Counted before the outcome is known, so failures and timeouts are included.
    ++state_->read_attempts;
    state_->last_read_timeout = timeout;
    if (state_->failing_reads > 0) {
      --state_->failing_reads;
      last_error_ = "injected read failure";
      return Result::kIoError;
    }
    if (state_->input.empty()) {
      last_error_ = "no input report";
      return Result::kTimeout;
    }
    report = state_->input.front();
    state_->input.pop_front();
    return Result::kOk;
  }

  std::string LastError() const override { return last_error_; }

 private:
  std::shared_ptr<FakeDeviceState> state_;
  std::string last_error_;
};

}  // namespace

std::shared_ptr<FakeDeviceState> FakeBackend::AddDevice(uint16_t vendor_id, uint16_t product_id) {
  auto state = std::make_shared<FakeDeviceState>();
  // The number is the count of devices before this one, so the first is "/dev/fake-hidraw0".
  state->info = {"/dev/fake-hidraw" + std::to_string(devices_.size()), vendor_id, product_id};
  devices_.push_back(state);
  return state;
}

std::vector<DeviceInfo> FakeBackend::Enumerate() {
  std::vector<DeviceInfo> infos;
  for (const auto& device : devices_) infos.push_back(device->info);
  return infos;
}

std::unique_ptr<Device> FakeBackend::Open(const std::string& path, std::string* error) {
  for (const auto& device : devices_) {
    if (device->info.path != path) continue;
    if (device->fails_to_open) {
      if (error != nullptr) *error = "injected open failure";
      return nullptr;
    }
    return std::make_unique<FakeDevice>(device);
  }
  if (error != nullptr) *error = "no such device";
  return nullptr;
}

// Byte 0 stays zero and the data starts at byte 1. Data longer than kReportSize - 1 is cut off;
// shorter data leaves zeros behind it.
Report ReportCarrying(std::span<const uint8_t> data) {
  Report report{};
  std::copy_n(data.begin(), std::min(data.size(), kReportSize - 1), report.begin() + 1);
  return report;
}

}  // namespace hid
