// Both back-ends: a port that is not open refuses every call and touches nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/serial/serial.h"

namespace serial {
namespace {

using namespace std::chrono_literals;

TEST(PortTest, ClosedPortRefusesEveryCall) {
  Port port;
  uint8_t buffer[4];
  size_t n = 0;
  EXPECT_EQ(port.Read(buffer, &n), Result::kNotOpen);
  EXPECT_EQ(port.BytesWaiting(&n), Result::kNotOpen);
  EXPECT_EQ(port.WriteAll(std::vector<uint8_t>{1}, 10ms), Result::kNotOpen);
  EXPECT_EQ(port.WaitReadable(10ms), Result::kNotOpen);
  EXPECT_EQ(port.WaitDrained(10ms), Result::kNotOpen);
  EXPECT_EQ(port.Purge(), Result::kNotOpen);
  EXPECT_EQ(port.SetDtr(true), Result::kNotOpen);
  port.Close();
}

}  // namespace
}  // namespace serial
