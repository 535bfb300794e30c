// The reader's driver form emulated at the usbfs level by umockdev, for tests that drive the
// pipe transport through real libusb calls, in the test's own process or in a program it
// starts (which inherits the test bed through its environment). Its control requests and bulk
// transfers are answered by the reader simulator's PipeDevice. Needs umockdev's preload library:
// run under umockdev-wrapper.
#pragma once

#include <umockdev.h>

#include <memory>
#include <string>

#include "platform/usbpipe/tests/usbfs_device.h"
#include "sim/reader/pipe_device.h"

namespace dactyl::testing {

class EmulatedPipeReader {
 public:
  // Adds the device to a test bed of its own; the caller's reader must outlive it.
  explicit EmulatedPipeReader(readersim::Reader& reader);

  // Whether this process runs under umockdev's preload library; *why says what is missing.
  static bool Available(std::string* why);

  readersim::PipeDevice& pipe() { return pipe_; }
  usbpipe::emulated::UsbfsDevice& device() { return *device_; }

  static constexpr uint8_t kPipe01 = 0x02;
  static constexpr uint8_t kPipe00 = 0x81;

 private:
  readersim::PipeDevice pipe_;
  // Torn down in reverse: the test bed outlives the device it emulates.
  std::unique_ptr<UMockdevTestbed, decltype(&g_object_unref)> testbed_{umockdev_testbed_new(),
                                                                       g_object_unref};
  std::unique_ptr<usbpipe::emulated::UsbfsDevice> device_;
};

}  // namespace dactyl::testing
