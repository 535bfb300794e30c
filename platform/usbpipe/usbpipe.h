// The fingerprint reader's own USB channel: a vendor-specific interface with two bulk pipes,
// "PIPE01" towards the reader (the interface's bulk OUT endpoint) and "PIPE00" from it (its bulk
// IN endpoint), and a transfer announcement that goes to the reader as a vendor control request
// before each transfer.
//
// This layer only moves bytes: what the announcement and the pipe traffic mean is the reader
// protocol's business. Device access sits behind Backend, so the library runs on libusb or the
// reader's Windows driver in production and on a scripted fake (platform/usbpipe/fake_usbpipe.h) in
// tests. Errors come back as values; a Device is for one thread at a time.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace usbpipe {

inline constexpr size_t kAnnouncementSize = 74;
using Announcement = std::array<uint8_t, kAnnouncementSize>;

// The announcement's control request: vendor type, host to device, addressed to the reader's
// interface (wIndex is its number, wValue is 0), the 74 bytes as its data stage. The request
// number is the announcement's function number in the reader driver's control code (0x805).
inline constexpr uint8_t kAnnouncementRequestType = 0x41;
inline constexpr uint8_t kAnnouncementRequest = 0x05;

inline constexpr uint8_t kVendorSpecificClass = 0xFF;

enum class Result {
  kOk,
  kNotFound,    // no device carries the wanted interface
  kOpenFailed,  // the device is there but did not open, or its interface could not be claimed
  kNoPipe,      // the interface lacks the pipe the transfer needs; nothing was sent
  kTimeout,     // the transfer did not complete in time (part of it may have moved)
  kIoError,     // the transfer failed: a stalled pipe, an overflow, a protocol error
  kDeviceGone,  // the device was unplugged; the handle stays useless
};

const char* ResultText(Result result);

// One interface of a device's active configuration (alternate setting 0).
struct InterfaceInfo {
  uint8_t number = 0;
  uint8_t interface_class = 0;
  bool has_bulk_out = false;  // "PIPE01"
  bool has_bulk_in = false;   // "PIPE00"

  friend bool operator==(const InterfaceInfo&, const InterfaceInfo&) = default;
};

struct DeviceInfo {
  std::string path;  // where the backend finds the device again: "/dev/bus/usb/001/005"
  uint16_t vendor_id = 0;
  uint16_t product_id = 0;
  std::vector<InterfaceInfo> interfaces;
};

// Which interface is the reader's: one of this class on a device of this vendor, whatever its
// product id and pipes (a missing pipe shows when a transfer needs it).
struct InterfaceMatch {
  uint16_t vendor_id = 0;
  uint8_t interface_class = 0;
};

// The reader's maker and its vendor-specific interface. Its HID configuration (class 3) does not
// match, so the two ways of attaching the reader never take each other's device.
inline constexpr InterfaceMatch kReaderInterface{0x04DA, kVendorSpecificClass};

bool Matches(const DeviceInfo& device, const InterfaceInfo& candidate, InterfaceMatch match);

// What a transfer did: its result and how many bytes moved, also when it failed part way.
struct Transfer {
  Result result = Result::kOk;
  size_t length = 0;
};

// Every transfer takes a time limit; one below 1 ms counts as 1 ms, so no call waits for ever.
class Device {
 public:
  virtual ~Device() = default;
  // Sends the announcement as the vendor control request above.
  virtual Result Announce(const Announcement& announcement, std::chrono::milliseconds timeout) = 0;
  // Writes `data` to "PIPE01".
  virtual Transfer Write(std::span<const uint8_t> data, std::chrono::milliseconds timeout) = 0;
  // Reads one transfer from "PIPE00" into `buffer`: it ends when the device ends it (a short
  // packet) or the buffer is full; anything further stays for the next read.
  virtual Transfer Read(std::span<uint8_t> buffer, std::chrono::milliseconds timeout) = 0;
  // Describes the last failure ("bulk IN: Operation timed out").
  virtual std::string LastError() const = 0;
};

// The outcome of opening: a device when result is kOk; otherwise null, with error saying why.
struct Opened {
  std::unique_ptr<Device> device;
  Result result = Result::kNotFound;
  std::string error;
};

class Backend {
 public:
  virtual ~Backend() = default;
  // The present devices, in enumeration order.
  virtual std::vector<DeviceInfo> Enumerate() = 0;
  // Opens the device at `path` and claims its interface `interface_number`; destroying the
  // Device releases the interface and closes the device.
  virtual Opened Open(const std::string& path, uint8_t interface_number) = 0;
};

// libusb over usbfs. Devices it opens stay valid after the backend is gone.
std::unique_ptr<Backend> MakeLibusbBackend();

// The system's backend: libusb on Linux, the reader's own driver on Windows
// (platform/usbpipe/driver_backend.h).
std::unique_ptr<Backend> MakeSystemBackend();

// Opens the first interface, in enumeration order, that `match` selects. Only the first counts:
// when it does not open, no later one stands in.
Opened OpenFirst(Backend& backend, InterfaceMatch match = kReaderInterface);

}  // namespace usbpipe
