/*
 * Checks hardware id matching, opening by id, the layout of reports, and the scripted fake that
 * stands in for real devices. Most tests add devices to a FakeBackend, open one through
 * OpenByHardwareId and then look at the shared FakeDeviceState to see what the handle did. The
 * last test runs against the system's own backend and so depends on the machine only for which
 * devices it lists.
 */
#include "platform/hid/hid.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/hid/fake_hid.h"

namespace hid {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

constexpr std::string_view kReaderId = "VID_04DA&PID_003A";

TEST(HardwareIdTest, IsBuiltInUpperCaseAndMatchedWithoutRegardToCase) {
  EXPECT_EQ(HardwareIdOf({"", 0x04DA, 0x003A}), "VID_04DA&PID_003A");
  // Lower case hex comes out in upper case, and 0x1 is padded to four digits.
  EXPECT_EQ(HardwareIdOf({"", 0xabcd, 0x1}), "VID_ABCD&PID_0001");

  const DeviceInfo reader{"", 0x04DA, 0x003A};
  EXPECT_TRUE(MatchesHardwareId(reader, kReaderId));
  EXPECT_TRUE(MatchesHardwareId(reader, "vid_04da&pid_003a"));
  EXPECT_TRUE(MatchesHardwareId(reader, "PID_003A"));
  EXPECT_FALSE(MatchesHardwareId({"", 0x04DA, 0x003B}, kReaderId));
  // The same two numbers swapped do not match, because the VID_ and PID_ tags are part of the
  // compared text.
  EXPECT_FALSE(MatchesHardwareId({"", 0x003A, 0x04DA}, kReaderId));
}

// Windows reports the id itself, with the bus before and the revision after, in either case.
TEST(HardwareIdTest, ReportedIdIsMatchedWhole) {
  const DeviceInfo reader{"", 0x04DA, 0x003A, "HID\\vid_04da&pid_003a&REV_0100"};
  // The reported text comes back unchanged, lower case included; only the comparison folds case.
  EXPECT_EQ(HardwareIdOf(reader), "HID\\vid_04da&pid_003a&REV_0100");
  EXPECT_TRUE(MatchesHardwareId(reader, kReaderId));
  // The numeric product id would match, but the reported text says 003B, and the text decides.
  EXPECT_FALSE(MatchesHardwareId({"", 0x04DA, 0x003A, "HID\\VID_04DA&PID_003B"}, kReaderId));
}

TEST(OpenByHardwareIdTest, OpensTheFirstPresentMatch) {
  FakeBackend backend;
  auto other = backend.AddDevice(0x1234, 0x5678);
  auto first = backend.AddDevice(0x04DA, 0x003A);
  auto second = backend.AddDevice(0x04DA, 0x003A);

  std::unique_ptr<Device> device = OpenByHardwareId(backend, "vid_04da&pid_003a");
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(first->open_handles, 1);
  // Neither the device before the match nor the equal one after it was opened.
  EXPECT_EQ(second->open_handles + other->open_handles, 0);
  // Destroying the device gives the handle back, which the shared state shows.
  device.reset();
  EXPECT_EQ(first->open_handles, 0);
}

TEST(OpenByHardwareIdTest, FailsWithAReasonWhenNothingUsableIsPresent) {
  FakeBackend backend;
  // Differs from the wanted reader only in the product id, so no device matches and the error
  // names the id that was asked for.
  backend.AddDevice(0x04DA, 0x003B);
  std::string error;
  EXPECT_EQ(OpenByHardwareId(backend, kReaderId, &error), nullptr);
  EXPECT_THAT(error, HasSubstr("VID_04DA&PID_003A"));

  // The first match is the reader; a second one does not stand in when it will not open.
  auto broken = backend.AddDevice(0x04DA, 0x003A);
  broken->fails_to_open = true;
  auto spare = backend.AddDevice(0x04DA, 0x003A);
  EXPECT_EQ(OpenByHardwareId(backend, kReaderId, &error), nullptr);
  // The path in the message tells which of several matching devices refused to open.
  EXPECT_THAT(error, HasSubstr(broken->info.path));
  EXPECT_EQ(spare->open_handles, 0);

  // Without an error string the failure is still a plain null.
  EXPECT_EQ(OpenByHardwareId(backend, kReaderId), nullptr);
}

TEST(FakeBackendTest, AnswersWrittenReportsWithScriptedReports) {
  FakeBackend backend;
  auto reader = backend.AddDevice(0x04DA, 0x003A);
  // The responder sees the whole report with its id at byte 0, so written[2] is the second data
  // byte: 0x42 for the write below.
  reader->responder = [](const Report& written) {
    return std::vector<Report>{ReportCarrying(std::vector<uint8_t>{0x7E, written[2], 0x7E})};
  };
  std::unique_ptr<Device> device = OpenByHardwareId(backend, kReaderId);
  ASSERT_NE(device, nullptr);

  Report input{};
  // Nothing has been written yet, so no answer is waiting. This attempt counts too, which makes
  // read_attempts 2 at the end.
  EXPECT_EQ(device->Read(input, 1000ms), Result::kTimeout);
  ASSERT_EQ(device->Write(ReportCarrying(std::vector<uint8_t>{0x7E, 0x42})), Result::kOk);
  ASSERT_EQ(device->Read(input, 1000ms), Result::kOk);
  // The answer 7E 42 7E stands behind report id 0, and the byte after it is padding.
  EXPECT_THAT(std::vector<uint8_t>(input.begin(), input.begin() + 5),
              ElementsAre(0x00, 0x7E, 0x42, 0x7E, 0x00));
  EXPECT_EQ(reader->written.size(), 1u);
  EXPECT_EQ(reader->read_attempts, 2);
  EXPECT_EQ(reader->last_read_timeout, 1000ms);
}

TEST(FakeBackendTest, InjectsWriteAndReadFailures) {
  FakeBackend backend;
  auto reader = backend.AddDevice(0x04DA, 0x003A);
  reader->failing_writes = 2;
  reader->failing_reads = 1;
  // Queued before any read, so the report is there when the injected failure hits.
  reader->input.push_back(ReportCarrying(std::vector<uint8_t>{0x7E}));
  std::unique_ptr<Device> device = OpenByHardwareId(backend, kReaderId);
  ASSERT_NE(device, nullptr);

  const Report report{};
  EXPECT_EQ(device->Write(report), Result::kIoError);
  EXPECT_EQ(device->Write(report), Result::kIoError);
  EXPECT_EQ(device->Write(report), Result::kOk);
  // Only the third write was recorded; the two that failed left no trace in written.
  EXPECT_EQ(reader->written.size(), 1u);
  Report input{};
  EXPECT_EQ(device->Read(input, 10ms), Result::kIoError);
  EXPECT_FALSE(device->LastError().empty());
  // The failed read did not use up the queued report, so the next read still gets it.
  EXPECT_EQ(device->Read(input, 10ms), Result::kOk);
}

TEST(ReportCarryingTest, PutsDataBehindReportIdZeroAndCutsAt64Bytes) {
  std::vector<uint8_t> frame(70);
  // Bytes 1 to 70, so each value equals its place in the report: report[64] holds frame[63], which
  // is 64, and the values 65 to 70 are cut.
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i + 1);
  Report report = ReportCarrying(frame);
  EXPECT_EQ(report[0], 0);
  EXPECT_EQ(report[1], 1);
  EXPECT_EQ(report[64], 64);
}

TEST(InputReportFromReadTest, KeepsANumberedReportAndPutsPlainDataBehindIdZero) {
  // A full 65 bytes: the first is taken as the report id and nothing moves.
  std::vector<uint8_t> numbered(kReportSize, 0x11);
  numbered[0] = 0x05;
  Report report = InputReportFromRead(numbered);
  EXPECT_EQ(report[0], 0x05);
  EXPECT_EQ(report[64], 0x11);

  // One byte less is data alone: it moves up by one and still fills the report to byte 64.
  std::vector<uint8_t> plain(64, 0x22);
  report = InputReportFromRead(plain);
  EXPECT_EQ(report[0], 0x00);
  EXPECT_EQ(report[1], 0x22);
  EXPECT_EQ(report[64], 0x22);

  report = InputReportFromRead(std::vector<uint8_t>{0x7E, 0x01});
  EXPECT_THAT(std::vector<uint8_t>(report.begin(), report.begin() + 4),
              ElementsAre(0x00, 0x7E, 0x01, 0x00));
}

TEST(SystemBackendTest, ReportsADeviceThatDoesNotOpen) {
  std::unique_ptr<Backend> backend = MakeSystemBackend();
  std::string error;
  EXPECT_EQ(backend->Open("/nonexistent/hidraw99", &error), nullptr);
  EXPECT_FALSE(error.empty());
  // No device needs to be present; the loop then checks nothing.
  for (const DeviceInfo& device : backend->Enumerate()) EXPECT_FALSE(device.path.empty());
}

}  // namespace
}  // namespace hid
