// libProxUsb against a device that answers every write with the same bytes.
#include "proxusb/ProxUsb.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "sim/pty/pty_host.h"

namespace {

// The answer is exactly the bytes one Receive call was given, so a test knows beforehand what must
// come back.
class EchoDevice : public ptyhost::StreamDevice {
 public:
  std::vector<ptyhost::Transmission> Receive(std::span<const uint8_t> bytes) override {
    return {{{bytes.begin(), bytes.end()}}};
  }
};

// Starts a pseudo-terminal host around the echo device and points PROXUSB_DEVICE at it. The
// library reads the variable inside OpenRFDevice, so a test can still redirect it before opening.
class ProxUsbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    host_ = ptyhost::PtyHost::Start(device_, &error);
    ASSERT_TRUE(host_) << error;
    setenv("PROXUSB_DEVICE", host_->path().c_str(), 1);
  }
  // The library's device outlives each test, so a port left open would break a test that expects
  // PROXUSB_ERR_NOT_OPEN.
  void TearDown() override { CloseRFDevice(0); }

  // Reads one byte, giving the device a few read waits to deliver it.
  int32_t ReadByte(uint8_t& byte) {
    int32_t result = PROXUSB_ERR_NO_DATA;
    // Only PROXUSB_ERR_NO_DATA is retried; success or another failure ends the loop. At 20 ms or
    // less per call, 100 attempts wait about 2 seconds.
    for (int attempt = 0; attempt < 100 && result == PROXUSB_ERR_NO_DATA; ++attempt) {
      int32_t count = 0;
      result = ReadUSBData(0, &byte, 1, &count);
    }
    return result;
  }

  EchoDevice device_;
  std::unique_ptr<ptyhost::PtyHost> host_;
};

TEST_F(ProxUsbTest, OnlyDeviceZeroOpensAndNothingWorksBeforeIt) {
  uint8_t byte = 0;
  // Starts at 7 so that the 0 checked below must come from the failing call.
  int32_t count = 7;
  EXPECT_EQ(ReadUSBData(0, &byte, 1, &count), PROXUSB_ERR_NOT_OPEN);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(WriteUSBData(0, &byte, 1, &count), PROXUSB_ERR_NOT_OPEN);
  EXPECT_EQ(SetUSBTimeout(0, 10), PROXUSB_ERR_NOT_OPEN);
  EXPECT_EQ(OpenRFDevice(1), PROXUSB_ERR_NO_DEVICE);
  setenv("PROXUSB_DEVICE", "/nonexistent/ttyACM9", 1);
  EXPECT_EQ(OpenRFDevice(0), PROXUSB_ERR_NO_DEVICE);
}

TEST_F(ProxUsbTest, WritesAFrameAndReadsTheAnswerByteByByte) {
  ASSERT_EQ(OpenRFDevice(0), 0);
  // Accepted but capped at 20 ms, so the read that finds nothing at the end returns quickly.
  ASSERT_EQ(SetUSBTimeout(0, 3000), 0);
  const uint8_t frame[] = {0x7E, 0x01, 0x02, 0x7E};
  int32_t count = 0;
  ASSERT_EQ(WriteUSBData(0, frame, 4, &count), 0);
  EXPECT_EQ(count, 4);
  for (uint8_t expected : frame) {
    uint8_t byte = 0;
    ASSERT_EQ(ReadByte(byte), 0);
    EXPECT_EQ(byte, expected);
  }
  uint8_t byte = 0;
  EXPECT_EQ(ReadUSBData(0, &byte, 1, &count), PROXUSB_ERR_NO_DATA);
  EXPECT_EQ(count, 0);
  // The device is open here, so the calls get past OpenDevice and reach their argument checks.
  uint8_t two[2];
  EXPECT_EQ(ReadUSBData(0, two, 2, &count), PROXUSB_ERR_ARGUMENT);
  EXPECT_EQ(WriteUSBData(0, nullptr, 4, &count), PROXUSB_ERR_ARGUMENT);
}

TEST_F(ProxUsbTest, ClearUSBBufferDropsPendingInput) {
  ASSERT_EQ(OpenRFDevice(0), 0);
  const uint8_t bytes[] = {0x10, 0x11, 0x12};
  int32_t count = 0;
  ASSERT_EQ(WriteUSBData(0, bytes, 3, &count), 0);
  uint8_t byte = 0;
  ASSERT_EQ(ReadByte(byte), 0);  // the answer has arrived
  // One echoed byte has been read; 0x11 and 0x12 are left for the purge to discard.
  EXPECT_EQ(ClearUSBBuffer(0), 0);
  EXPECT_EQ(ReadUSBData(0, &byte, 1, &count), PROXUSB_ERR_NO_DATA);
  EXPECT_EQ(CloseRFDevice(0), 0);
  EXPECT_EQ(ClearUSBBuffer(0), PROXUSB_ERR_NOT_OPEN);
}

}  // namespace
