/*
 * Offers a C interface to one serial port, held with its read wait in a static that all calls
 * share. OpenRFDevice has to succeed before data can move; the other calls, except CloseRFDevice,
 * go through OpenDevice, which turns a wrong index or a closed port into a failure code. Each
 * exported function runs its body through cabi::Guarded, giving it the code for a failure inside
 * the library. Writes take a whole buffer, while reads deliver one byte per call.
 */
#include "proxusb/ProxUsb.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>

#include "platform/cabi/guard.h"
#include "platform/serial/serial.h"

namespace {

constexpr int32_t kOnlyDevice = 0;
constexpr const char* kDeviceVariable = PROXUSB_DEVICE_VARIABLE;
constexpr const char* kDefaultDevice = PROXUSB_DEFAULT_DEVICE;
constexpr uint32_t kLineBaud = 19200;
constexpr std::chrono::milliseconds kWriteTimeout{5000};
// A failure inside the library itself (memory ran out) reads as a failed device.
constexpr int32_t kUnexpectedFailure = PROXUSB_ERR_IO;

struct Device {
  serial::Port port;
  std::chrono::milliseconds read_wait{PROXUSB_DEFAULT_READ_WAIT_MS};
};

// Built on first use and kept until the process ends, so the port and its read wait last between
// calls that carry only an index.
Device& TheDevice() {
  static Device device;
  return device;
}

std::string DevicePath() {
  const char* path = std::getenv(kDeviceVariable);
  // A variable that is set but empty counts as unset and gives the default.
  return path != nullptr && *path != '\0' ? path : kDefaultDevice;
}

// The open device for an index, or nullptr; *failure says why.
Device* OpenDevice(int32_t index, int32_t* failure) {
  // The index is tested before the port, so index 1 gives PROXUSB_ERR_NO_DEVICE even while device
  // 0 is closed.
  if (index != kOnlyDevice) {
    *failure = PROXUSB_ERR_NO_DEVICE;
    return nullptr;
  }
  Device& device = TheDevice();
  if (!device.port.IsOpen()) {
    *failure = PROXUSB_ERR_NOT_OPEN;
    return nullptr;
  }
  return &device;
}

}  // namespace

extern "C" {

int32_t PROXUSB_CALL OpenRFDevice(int32_t index) {
  return cabi::Guarded(kUnexpectedFailure, [&] {
    if (index != kOnlyDevice) return PROXUSB_ERR_NO_DEVICE;
    Device& device = TheDevice();
    // An open port is given up before the path is read and opened again. The read wait also
    // returns to its default, so a value from SetUSBTimeout does not survive a reopen.
    device.port.Close();
    device.read_wait = std::chrono::milliseconds(PROXUSB_DEFAULT_READ_WAIT_MS);
    return device.port.Open(DevicePath(), kLineBaud) == serial::Result::kOk ? 0
                                                                            : PROXUSB_ERR_NO_DEVICE;
  });
}

int32_t PROXUSB_CALL CloseRFDevice(int32_t index) {
  return cabi::Guarded(kUnexpectedFailure, [&] {
    // Another index is ignored and still returns 0.
    if (index == kOnlyDevice) TheDevice().port.Close();
    return 0;
  });
}

int32_t PROXUSB_CALL SetUSBTimeout(int32_t index, int32_t milliseconds) {
  return cabi::Guarded(kUnexpectedFailure, [&] {
    int32_t failure = 0;
    Device* device = OpenDevice(index, &failure);
    if (device == nullptr) return failure;
    // The value is only stored here and takes effect in the next ReadUSBData. Asking for 3000
    // stores 20, and -5 stores 0.
    device->read_wait =
        std::chrono::milliseconds(std::clamp<int32_t>(milliseconds, 0, PROXUSB_MAX_READ_WAIT_MS));
    return 0;
  });
}

int32_t PROXUSB_CALL ClearUSBBuffer(int32_t index) {
  return cabi::Guarded(kUnexpectedFailure, [&] {
    int32_t failure = 0;
    Device* device = OpenDevice(index, &failure);
    if (device == nullptr) return failure;
    return device->port.Purge() == serial::Result::kOk ? 0 : PROXUSB_ERR_IO;
  });
}

int32_t PROXUSB_CALL WriteUSBData(int32_t index, const uint8_t* data, int32_t length,
                                  int32_t* count) {
  return cabi::Guarded(kUnexpectedFailure, [&] {
    // Cleared before any check, so a call that fails leaves 0 and not the caller's old value.
    if (count != nullptr) *count = 0;
    int32_t failure = 0;
    Device* device = OpenDevice(index, &failure);
    if (device == nullptr) return failure;
    // The sign has to be tested before the cast to size_t, which would turn -1 into an enormous
    // length. A length of 0 passes.
    if (data == nullptr || length < 0) return PROXUSB_ERR_ARGUMENT;
    switch (device->port.WriteAll(std::span(data, static_cast<size_t>(length)), kWriteTimeout)) {
      case serial::Result::kOk:
        if (count != nullptr) *count = length;
        return 0;
      case serial::Result::kTimeout:
        return PROXUSB_ERR_TIMEOUT;
      default:
        return PROXUSB_ERR_IO;
    }
  });
}

int32_t PROXUSB_CALL ReadUSBData(int32_t index, uint8_t* buffer, int32_t length, int32_t* count) {
  return cabi::Guarded(kUnexpectedFailure, [&] {
    if (count != nullptr) *count = 0;
    int32_t failure = 0;
    Device* device = OpenDevice(index, &failure);
    if (device == nullptr) return failure;
    if (buffer == nullptr || length != 1) return PROXUSB_ERR_ARGUMENT;
    switch (device->port.WaitReadable(device->read_wait)) {
      case serial::Result::kOk:
        break;
      case serial::Result::kTimeout:
        // Silence is normal for a caller that polls, so it gets a code of its own, apart from the
        // write timeout and from a failed device.
        return PROXUSB_ERR_NO_DATA;
      default:
        return PROXUSB_ERR_IO;
    }
    size_t got = 0;
    if (device->port.Read(std::span(buffer, 1), &got) != serial::Result::kOk) return PROXUSB_ERR_IO;
    // A port reported as readable can still deliver nothing; without this test the call would
    // claim success with the buffer unfilled.
    if (got != 1) return PROXUSB_ERR_NO_DATA;
    if (count != nullptr) *count = 1;
    return 0;
  });
}

}  // extern "C"
