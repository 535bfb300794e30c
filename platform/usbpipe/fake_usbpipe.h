// A scripted vendor-USB backend for tests: devices are added by hand, every call on an open
// device is logged in order, reads are served from a queue that the test or an in-process device
// model fills, and failures can be injected call by call.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/usbpipe/usbpipe.h"

namespace usbpipe {

using Bytes = std::vector<uint8_t>;

enum class Operation { kAnnounce, kWrite, kRead };

// One call on an open device, as the device saw it.
struct LoggedCall {
  Operation operation = Operation::kAnnounce;
  Bytes bytes;           // the announcement, the bytes written, or the bytes read
  size_t requested = 0;  // what the call offered: the announcement's or data's size, the buffer's
  std::chrono::milliseconds timeout{0};
  Result result = Result::kOk;
};

// The state of one fake device, shared by the backend, the test and every open handle.
struct FakeDeviceState {
  DeviceInfo info;
  bool fails_to_open = false;
  // An unplugged device is left out of enumeration and does not open; its open handles fail
  // every call with kDeviceGone.
  bool unplugged = false;

  // Injected outcomes: each call of that kind takes the front entry; anything but kOk fails the
  // call with that result before the device sees it. An empty queue lets calls through.
  std::deque<Result> announce_outcomes;
  std::deque<Result> write_outcomes;
  std::deque<Result> read_outcomes;

  // The device model: it sees every announcement and every write the device accepted, and may
  // queue what the device will send in answer.
  std::function<void(const Announcement&, std::deque<Bytes>& input)> on_announce;
  std::function<void(std::span<const uint8_t> written, std::deque<Bytes>& input)> on_write;

  // Transfers waiting on "PIPE00", each ended by a short packet. A read takes the front one, or
  // as much of it as the buffer holds (the rest stays queued); an empty queue times out at once,
  // so tests do not sleep through waits.
  std::deque<Bytes> input;

  std::vector<LoggedCall> log;
  int open_handles = 0;

  // The log filtered to what went out successfully, in order.
  std::vector<Announcement> Announcements() const;
  std::vector<Bytes> Writes() const;
};

class FakeBackend : public Backend {
 public:
  // Adds a present device. Its path is made up from its position; enumeration lists devices in
  // the order they were added. By default it carries the reader's interface shape: interface 0,
  // vendor-specific, with both pipes.
  std::shared_ptr<FakeDeviceState> AddDevice(uint16_t vendor_id, uint16_t product_id,
                                             std::vector<InterfaceInfo> interfaces = {
                                                 {0, kVendorSpecificClass, true, true}});

  std::vector<DeviceInfo> Enumerate() override;
  // A device that an open handle holds does not open a second time, as a claimed interface
  // does not in usbfs.
  Opened Open(const std::string& path, uint8_t interface_number) override;

 private:
  std::vector<std::shared_ptr<FakeDeviceState>> devices_;
};

}  // namespace usbpipe
