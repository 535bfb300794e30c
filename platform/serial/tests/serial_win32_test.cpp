// The Windows back-end under Wine, on a COM port Wine maps to the encoder simulator's
// pseudo-terminal (FRONTDESK_TEST_COM names it, "COM8"); FRONTDESK_MISSING_COM names a port
// whose link points nowhere. The simulator answers GET_VERSION with its version text.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/serial/serial.h"
#include "wire/frame/frame.h"

namespace serial {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// Generous: these waits end as soon as the bytes are there.
constexpr auto kArrival = 10s;
constexpr uint8_t kFlag = 0x7E;

std::string TestPort() {
  const char* name = std::getenv("FRONTDESK_TEST_COM");
  return name != nullptr ? name : "";
}

Bytes GetVersionFrame() {
  const uint8_t message[] = {0xFF, 0x00, 0xF3, 0x00};
  return wire::frame::Encode(message).bytes;
}

// Reads one reply frame, from its opening flag to its closing one.
Bytes ReadReply(Port& port) {
  Bytes reply;
  while (port.WaitReadable(reply.empty() ? kArrival : 500ms) == Result::kOk) {
    uint8_t byte = 0;
    size_t got = 0;
    if (port.Read({&byte, 1}, &got) != Result::kOk || got != 1) break;
    reply.push_back(byte);
    if (reply.size() > 1 && byte == kFlag) break;
  }
  return reply;
}

class Win32PortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(TestPort().empty()) << "FRONTDESK_TEST_COM is not set";
    ASSERT_EQ(port_.Open(TestPort(), 19200), Result::kOk) << port_.LastError();
  }
  Port port_;
};

TEST(ComPortPathTest, NamesEveryPortInTheDeviceNamespace) {
  EXPECT_EQ(ComPortPath(1), "\\\\.\\COM1");
  EXPECT_EQ(ComPortPath(10), "\\\\.\\COM10");
  EXPECT_EQ(ComPortPath(0), std::nullopt);
}

TEST_F(Win32PortTest, ExchangesAFrameUnderEitherName) {
  for (const std::string& name : {TestPort(), *ComPortPath(std::stoi(TestPort().substr(3)))}) {
    ASSERT_EQ(port_.Open(name, 19200), Result::kOk) << name << ": " << port_.LastError();
    // A port with modem lines takes DTR and RTS; under Wine the test's shim gives it some.
    EXPECT_EQ(port_.SetDtr(true), Result::kOk) << port_.LastError();
    EXPECT_EQ(port_.SetRts(true), Result::kOk) << port_.LastError();
    ASSERT_EQ(port_.WriteAll(GetVersionFrame(), kArrival), Result::kOk) << port_.LastError();
    EXPECT_EQ(port_.WaitDrained(kArrival), Result::kOk) << port_.LastError();
    const Bytes reply = ReadReply(port_);
    ASSERT_GE(reply.size(), 4u) << name;
    EXPECT_EQ(reply.front(), kFlag);
    EXPECT_EQ(reply.back(), kFlag);
    EXPECT_EQ(reply[2], 0xF3) << "the GET_VERSION answer";
    port_.Close();
  }
}

// A wait keeps the byte it saw for the next read: it counts as waiting and comes first.
TEST_F(Win32PortTest, ByteAWaitSawIsCountedAndReadFirst) {
  ASSERT_EQ(port_.WriteAll(GetVersionFrame(), kArrival), Result::kOk);
  ASSERT_EQ(port_.WaitReadable(kArrival), Result::kOk);
  size_t waiting = 0;
  ASSERT_EQ(port_.BytesWaiting(&waiting), Result::kOk);
  EXPECT_GE(waiting, 1u);
  uint8_t buffer[64] = {};
  size_t got = 0;
  ASSERT_EQ(port_.Read(buffer, &got), Result::kOk);
  ASSERT_GE(got, 1u);
  EXPECT_EQ(buffer[0], kFlag);
}

TEST_F(Win32PortTest, SilentLineTimesOutAndPurgeDiscardsWhatCame) {
  EXPECT_EQ(port_.WaitReadable(100ms), Result::kTimeout);
  ASSERT_EQ(port_.WriteAll(GetVersionFrame(), kArrival), Result::kOk);
  ASSERT_EQ(port_.WaitReadable(kArrival), Result::kOk);
  std::this_thread::sleep_for(200ms);  // the whole answer arrives
  ASSERT_EQ(port_.Purge(), Result::kOk);
  size_t waiting = 1;
  ASSERT_EQ(port_.BytesWaiting(&waiting), Result::kOk);
  EXPECT_EQ(waiting, 0u);
  EXPECT_EQ(port_.WaitReadable(100ms), Result::kTimeout);
  uint8_t byte = 0;
  size_t got = 1;
  EXPECT_EQ(port_.Read({&byte, 1}, &got), Result::kOk);
  EXPECT_EQ(got, 0u);
}

// Windows has no COM99 here; Wine's COM31 names a link that points nowhere, which Wine reports
// as a device that does not work rather than as a missing one.
TEST(Win32PortOpenTest, PortThatIsNotThereDoesNotOpen) {
  const char* dangling = std::getenv("FRONTDESK_MISSING_COM");
  ASSERT_NE(dangling, nullptr);
  for (const std::string& name : {std::string("COM99"), std::string(dangling)}) {
    Port port;
    const Result result = port.Open(name, 19200);
    EXPECT_NE(result, Result::kOk) << name;
    if (name == "COM99") {
      EXPECT_EQ(result, Result::kNotFound) << port.LastError();
    }
    EXPECT_FALSE(port.IsOpen());
    EXPECT_THAT(port.LastError(), HasSubstr(name));
  }
}

}  // namespace
}  // namespace serial
