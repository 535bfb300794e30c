// A USB device as usbfs shows it, for libusb to talk to inside a umockdev test bed: its sysfs
// entry (ids and descriptors) and a device node whose ioctls (claim, release, submit, reap,
// discard) this model answers the way the kernel does, with a small device behind them.
//
// The device takes every control request and bulk OUT transfer and records it, and sends on its
// bulk IN endpoint the transfers a test queues or a device model answers with; an IN transfer
// with nothing queued stays pending until the host gives up on it. Faults are switched on by
// hand.
#pragma once

#include <umockdev.h>

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace usbpipe::emulated {

using Bytes = std::vector<uint8_t>;

inline constexpr uint8_t kBulk = 0x02;
inline constexpr uint8_t kInterrupt = 0x03;

struct EndpointDescription {
  uint8_t address = 0;  // bit 7 set for IN
  uint8_t transfer_type = kBulk;
};

struct InterfaceDescription {
  uint8_t number = 0;
  uint8_t interface_class = 0;
  std::vector<EndpointDescription> endpoints;
};

struct DeviceDescription {
  std::string port;  // the sysfs name, "1-3"
  uint8_t bus = 1;
  uint8_t address = 2;
  uint16_t vendor_id = 0;
  uint16_t product_id = 0;
  std::vector<InterfaceDescription> interfaces;
};

struct ControlRequest {
  std::array<uint8_t, 8> setup{};
  Bytes data;
};

struct BulkWrite {
  uint8_t endpoint = 0;
  Bytes data;
};

// A device model's answer to what the host sent: transfers for the bulk IN endpoint, and
// whether to drop what is still queued there first.
struct ModelResponse {
  bool discard_queued = false;
  std::vector<Bytes> transfers;
};
using ControlModel = std::function<ModelResponse(const ControlRequest&)>;
using WriteModel = std::function<ModelResponse(const BulkWrite&)>;

class UsbfsDevice {
 public:
  // Adds the device to the test bed and answers its node's ioctls from then on.
  UsbfsDevice(UMockdevTestbed* testbed, DeviceDescription description);
  ~UsbfsDevice();
  UsbfsDevice(const UsbfsDevice&) = delete;
  UsbfsDevice& operator=(const UsbfsDevice&) = delete;

  std::string node() const;  // "/dev/bus/usb/001/002"

  // What the host did.
  std::vector<ControlRequest> control_requests();
  std::vector<BulkWrite> bulk_writes();
  std::set<unsigned> claimed_interfaces();
  int discarded_urbs();

  // What the device does.
  void QueueInput(Bytes transfer);
  // Hands every completed control request and bulk OUT transfer to a model, which must not call
  // back into this device.
  void SetModel(ControlModel on_control, WriteModel on_write);
  void StallEndpoint(uint8_t endpoint);
  void LeaveControlRequestsPending();
  void RefuseClaims(int error_number);
  void Unplug();  // every ioctl fails with ENODEV from now on

 private:
  struct Urb {
    UMockdevIoctlData* urb = nullptr;
    UMockdevIoctlData* buffer = nullptr;
  };

  static gboolean OnIoctl(UMockdevIoctlBase* handler, UMockdevIoctlClient* client, gpointer self);
  // Each answers one ioctl; the value is the ioctl's result, with *error_number set on -1.
  int Answer(UMockdevIoctlClient* client, int* error_number);
  int Submit(UMockdevIoctlData* argument, int* error_number);
  int Reap(UMockdevIoctlData* argument, int* error_number);
  int Discard(UMockdevIoctlData* argument, int* error_number);
  int Claim(UMockdevIoctlData* argument, bool claim, int* error_number);
  void Complete(Urb urb, int status, int actual_length);
  void FeedPendingReads();
  void Apply(ModelResponse response);
  static void Release(Urb urb);

  UMockdevTestbed* testbed_;
  DeviceDescription description_;
  UMockdevIoctlBase* handler_;

  std::mutex mutex_;
  std::deque<Urb> pending_reads_;
  std::deque<Urb> pending_controls_;
  std::deque<Urb> completed_;
  std::deque<Bytes> input_;
  ControlModel control_model_;
  WriteModel write_model_;
  std::vector<ControlRequest> control_requests_;
  std::vector<BulkWrite> bulk_writes_;
  std::set<unsigned> claimed_;
  std::set<uint8_t> stalled_;
  int discarded_ = 0;
  int claim_error_ = 0;
  bool controls_pending_ = false;
  bool unplugged_ = false;
};

}  // namespace usbpipe::emulated
