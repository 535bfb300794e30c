/*
 * Plays USB devices from memory. FakeBackend keeps one shared state per added device, and Open
 * wraps that state in a FakeDevice, so a test holding the same pointer can script outcomes before
 * a call and read the log after it. A call first logs itself, then settles its result, and only on
 * kOk reaches the device model or the input queue. What the model queues is what later reads
 * receive. Nothing here locks the state, so calls and scripting must not overlap between threads.
 */
#include "platform/usbpipe/fake_usbpipe.h"

#include <algorithm>
#include <cstdio>

namespace usbpipe {
namespace {

class FakeDevice : public Device {
 public:
  FakeDevice(std::shared_ptr<FakeDeviceState> state, InterfaceInfo interface)
      : state_(std::move(state)), interface_(interface) {
    // Open refuses a device while this count is above zero; the destructor lowers it, so the
    // device can be opened again once the handle is gone.
    ++state_->open_handles;
  }
  ~FakeDevice() override { --state_->open_handles; }
  FakeDevice(const FakeDevice&) = delete;
  FakeDevice& operator=(const FakeDevice&) = delete;

  Result Announce(const Announcement& announcement, std::chrono::milliseconds timeout) override {
    // The reference points into the log vector and is lost when another entry makes the vector
    // grow. Nothing uses it after the model's callback has run.
    LoggedCall& call = Log(Operation::kAnnounce, announcement.size(), timeout);
    call.bytes.assign(announcement.begin(), announcement.end());
    call.result = Outcome(state_->announce_outcomes);
    if (call.result != Result::kOk) return call.result;
    if (state_->on_announce) state_->on_announce(announcement, state_->input);
    return Result::kOk;
  }

  Transfer Write(std::span<const uint8_t> data, std::chrono::milliseconds timeout) override {
    LoggedCall& call = Log(Operation::kWrite, data.size(), timeout);
    call.bytes.assign(data.begin(), data.end());
    // Without the pipe, Outcome is not called, so an injected result stays in the queue.
    call.result = interface_.has_bulk_out ? Outcome(state_->write_outcomes) : Result::kNoPipe;
    if (call.result != Result::kOk) return {call.result, 0};
    if (state_->on_write) state_->on_write(data, state_->input);
    return {Result::kOk, data.size()};
  }

  Transfer Read(std::span<uint8_t> buffer, std::chrono::milliseconds timeout) override {
    LoggedCall& call = Log(Operation::kRead, buffer.size(), timeout);
    call.result = interface_.has_bulk_in ? Outcome(state_->read_outcomes) : Result::kNoPipe;
    // An injected kOk brings no data by itself: with nothing queued the read still times out, and
    // the injected entry is used up.
    if (call.result == Result::kOk && state_->input.empty()) call.result = Result::kTimeout;
    if (call.result != Result::kOk) return {call.result, 0};
    Bytes& next = state_->input.front();
    // A read stays within one queued transfer. With 5 bytes in front and a buffer of 3, it returns
    // 3 and leaves 2 for the next read.
    const size_t length = std::min(buffer.size(), next.size());
    std::copy_n(next.begin(), length, buffer.begin());
    call.bytes.assign(next.begin(), next.begin() + static_cast<ptrdiff_t>(length));
    next.erase(next.begin(), next.begin() + static_cast<ptrdiff_t>(length));
    // An empty queued transfer is removed here too, after giving kOk with length 0.
    if (next.empty()) state_->input.pop_front();
    return {Result::kOk, length};
  }

  std::string LastError() const override {
    // No error text is stored. It follows the newest log entry, so a success after a failure makes
    // it empty again.
    if (state_->log.empty() || state_->log.back().result == Result::kOk) return "";
    return ResultText(state_->log.back().result);
  }

 private:
  LoggedCall& Log(Operation operation, size_t requested, std::chrono::milliseconds timeout) {
    state_->log.push_back({operation, {}, requested, timeout, Result::kOk});
    return state_->log.back();
  }

  // An unplugged device fails everything; otherwise an injected outcome is used up.
  Result Outcome(std::deque<Result>& outcomes) {
    // Tested before the queue, so calls on an unplugged device use up no injected outcomes.
    if (state_->unplugged) return Result::kDeviceGone;
    if (outcomes.empty()) return Result::kOk;
    const Result outcome = outcomes.front();
    outcomes.pop_front();
    return outcome;
  }

  std::shared_ptr<FakeDeviceState> state_;
  InterfaceInfo interface_;
};

}  // namespace

std::vector<Announcement> FakeDeviceState::Announcements() const {
  std::vector<Announcement> announcements;
  for (const LoggedCall& call : log) {
    if (call.operation != Operation::kAnnounce || call.result != Result::kOk) continue;
    Announcement& announcement = announcements.emplace_back();
    // Announce logs the whole array before it settles the result, so a kOk entry has enough bytes
    // for this fixed-size copy.
    std::copy_n(call.bytes.begin(), announcement.size(), announcement.begin());
  }
  return announcements;
}

std::vector<Bytes> FakeDeviceState::Writes() const {
  std::vector<Bytes> writes;
  for (const LoggedCall& call : log) {
    if (call.operation != Operation::kWrite || call.result != Result::kOk) continue;
    writes.push_back(call.bytes);
  }
  return writes;
}

std::shared_ptr<FakeDeviceState> FakeBackend::AddDevice(uint16_t vendor_id, uint16_t product_id,
                                                        std::vector<InterfaceInfo> interfaces) {
  auto state = std::make_shared<FakeDeviceState>();
  char path[sizeof "/dev/bus/usb/001/000"];
  // Numbers start at 1: the first device ends in "/001", the second in "/002". Unplugged devices
  // keep their place in the list, so existing paths do not shift.
  std::snprintf(path, sizeof path, "/dev/bus/usb/001/%03zu", devices_.size() + 1);
  state->info = {path, vendor_id, product_id, std::move(interfaces)};
  devices_.push_back(state);
  return state;
}

std::vector<DeviceInfo> FakeBackend::Enumerate() {
  std::vector<DeviceInfo> infos;
  for (const auto& device : devices_) {
    if (!device->unplugged) infos.push_back(device->info);
  }
  return infos;
}

Opened FakeBackend::Open(const std::string& path, uint8_t interface_number) {
  const auto device = std::find_if(devices_.begin(), devices_.end(), [&](const auto& candidate) {
    return candidate->info.path == path && !candidate->unplugged;
  });
  if (device == devices_.end()) return {nullptr, Result::kNotFound, "the device is not present"};
  const std::vector<InterfaceInfo>& interfaces = (*device)->info.interfaces;
  const auto interface = std::find_if(interfaces.begin(), interfaces.end(),
                                      [&](const auto& i) { return i.number == interface_number; });
  if (interface == interfaces.end()) return {nullptr, Result::kOpenFailed, "no such interface"};
  if ((*device)->fails_to_open) return {nullptr, Result::kOpenFailed, "injected open failure"};
  // The count covers the whole device, so a handle on interface 0 also blocks interface 1.
  if ((*device)->open_handles > 0) {
    return {nullptr, Result::kOpenFailed, "the interface is claimed by another handle"};
  }
  return {std::make_unique<FakeDevice>(*device, *interface), Result::kOk, ""};
}

}  // namespace usbpipe
