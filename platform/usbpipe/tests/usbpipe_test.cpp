/*
 * Checks how Matches and OpenFirst choose an interface, then how the scripted fake device behaves
 * in place of hardware. A test adds devices to a FakeBackend, opens one through OpenFirst and
 * drives it through the Device interface. The state that AddDevice returns is shared with the open
 * device, so a test can queue input, inject outcomes, set callbacks or unplug it after opening,
 * and read the log back afterwards. The order of the AddDevice calls matters, because OpenFirst
 * takes the first match in enumeration order.
 */
#include "platform/usbpipe/usbpipe.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/usbpipe/fake_usbpipe.h"

namespace usbpipe {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

constexpr uint16_t kReaderVendor = 0x04DA;
constexpr uint8_t kHidClass = 0x03;
const InterfaceInfo kHidInterface{0, kHidClass, false, false};

// Value-initialising the array zeroes the other 73 bytes, so two announcements of the same phase
// compare equal. The comparison against the logged announcements relies on this.
Announcement AnnouncementWithPhase(uint8_t phase) {
  Announcement announcement{};
  announcement[0] = phase;
  return announcement;
}

TEST(MatchesTest, WantsTheVendorAndTheInterfaceClassWhateverTheProduct) {
  const InterfaceInfo vendor_specific{1, kVendorSpecificClass, true, true};
  const InterfaceInfo no_pipes{2, kVendorSpecificClass, false, false};
  EXPECT_TRUE(Matches({"", kReaderVendor, 0x1001, {}}, vendor_specific, kReaderInterface));
  EXPECT_TRUE(Matches({"", kReaderVendor, 0x003A, {}}, no_pipes, kReaderInterface));
  // The vendor is right and only the class (3) differs; the next line keeps the class and moves
  // the vendor from 04DA to 04DB. Each half of the condition is thus seen to reject by itself.
  EXPECT_FALSE(Matches({"", kReaderVendor, 0x003A, {}}, kHidInterface, kReaderInterface));
  EXPECT_FALSE(Matches({"", 0x04DB, 0x1001, {}}, vendor_specific, kReaderInterface));
}

TEST(OpenFirstTest, OpensTheFirstMatchingInterfaceAndReleasesItOnClose) {
  FakeBackend backend;
  // Two decoys come first in the enumeration: one of another vendor, and one of the right vendor
  // that has only a HID interface. OpenFirst has to pass over both.
  auto other_vendor = backend.AddDevice(0x1234, 0x5678);
  auto hid_reader = backend.AddDevice(kReaderVendor, 0x003A, {kHidInterface});
  // The vendor interface is the second one, and lacks "PIPE00": reading shows which was opened.
  auto reader = backend.AddDevice(kReaderVendor, 0x1001,
                                  {kHidInterface, {1, kVendorSpecificClass, true, false}});
  auto second_reader = backend.AddDevice(kReaderVendor, 0x1001);

  Opened opened = OpenFirst(backend);
  ASSERT_EQ(opened.result, Result::kOk) << opened.error;
  EXPECT_EQ(reader->open_handles, 1);
  EXPECT_EQ(other_vendor->open_handles + hid_reader->open_handles + second_reader->open_handles, 0);
  std::array<uint8_t, 4> buffer{};
  EXPECT_EQ(opened.device->Read(buffer, 10ms).result, Result::kNoPipe);

  // Held, the interface does not open twice; closed, it opens again.
  EXPECT_EQ(OpenFirst(backend).result, Result::kOpenFailed);
  // Destroying the Device is the only way to close it, so dropping the pointer must bring the
  // handle count back to 0.
  opened.device.reset();
  EXPECT_EQ(reader->open_handles, 0);
  // The returned Opened is a temporary, so this second handle is closed again at the end of the
  // statement.
  EXPECT_EQ(OpenFirst(backend).result, Result::kOk);
}

TEST(OpenFirstTest, SaysWhyNothingOpened) {
  FakeBackend backend;
  backend.AddDevice(kReaderVendor, 0x003A, {kHidInterface});
  Opened opened = OpenFirst(backend);
  EXPECT_EQ(opened.result, Result::kNotFound);
  EXPECT_EQ(opened.device, nullptr);
  EXPECT_THAT(opened.error, HasSubstr("04DA"));

  // The first match is the reader; a second one does not stand in when it will not open.
  auto broken = backend.AddDevice(kReaderVendor, 0x1001);
  broken->fails_to_open = true;
  auto spare = backend.AddDevice(kReaderVendor, 0x1001);
  opened = OpenFirst(backend);
  EXPECT_EQ(opened.result, Result::kOpenFailed);
  // OpenFirst puts the device's path in front of the backend's error, which shows that the refusal
  // came from the first match.
  EXPECT_THAT(opened.error, HasSubstr(broken->info.path));
  EXPECT_EQ(spare->open_handles, 0);

  // Unplugged, it is no longer listed, and the spare is the first match.
  broken->unplugged = true;
  opened = OpenFirst(backend);
  EXPECT_EQ(opened.result, Result::kOk);
  // The assignment above left the spare's device in opened, so its handle is still held when the
  // count is read.
  EXPECT_EQ(spare->open_handles, 1);
}

// Opens one matching device per test and keeps both ends of it: device_ is the handle the test
// calls, state_ the script and log behind it. Members are destroyed in reverse order, so the
// handle closes before the backend goes.
class FakeDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state_ = backend_.AddDevice(kReaderVendor, 0x1001);
    Opened opened = OpenFirst(backend_);
    ASSERT_EQ(opened.result, Result::kOk) << opened.error;
    // Opened owns the device, so without this move the handle would close when SetUp returns.
    device_ = std::move(opened.device);
  }

  FakeBackend backend_;
  std::shared_ptr<FakeDeviceState> state_;
  std::unique_ptr<Device> device_;
};

TEST_F(FakeDeviceTest, ADeviceModelAnswersAndTheLogKeepsEveryCallInOrder) {
  std::vector<uint8_t> phases;
  state_->on_announce = [&](const Announcement& announcement, std::deque<Bytes>&) {
    phases.push_back(announcement[0]);
  };
  // The reply is queued by the write itself: the first written byte between two 0x7E bytes. The
  // packet EF 01 20 therefore makes the next read return 7E EF 7E.
  state_->on_write = [](std::span<const uint8_t> written, std::deque<Bytes>& input) {
    input.push_back({0x7E, written[0], 0x7E});
  };

  EXPECT_EQ(device_->Announce(AnnouncementWithPhase(0), 2000ms), Result::kOk);
  const Bytes packet = {0xEF, 0x01, 0x20};
  const Transfer written = device_->Write(packet, 300ms);
  EXPECT_EQ(written.result, Result::kOk);
  EXPECT_EQ(written.length, packet.size());
  EXPECT_EQ(device_->Announce(AnnouncementWithPhase(1), 2000ms), Result::kOk);
  std::array<uint8_t, 512> buffer{};
  const Transfer read = device_->Read(buffer, 700ms);
  ASSERT_EQ(read.result, Result::kOk);
  // Only the first read.length bytes of the 512 were filled, so the comparison stops there.
  EXPECT_THAT(std::vector<uint8_t>(buffer.begin(), buffer.begin() + read.length),
              ElementsAre(0x7E, 0xEF, 0x7E));

  EXPECT_THAT(phases, ElementsAre(0, 1));
  // The size is asserted, not just expected, because the loop below indexes two arrays of four
  // entries with the log's index.
  ASSERT_EQ(state_->log.size(), 4u);
  const Operation expected[] = {Operation::kAnnounce, Operation::kWrite, Operation::kAnnounce,
                                Operation::kRead};
  const std::chrono::milliseconds timeouts[] = {2000ms, 300ms, 2000ms, 700ms};
  for (size_t i = 0; i < state_->log.size(); ++i) {
    EXPECT_EQ(state_->log[i].operation, expected[i]) << i;
    EXPECT_EQ(state_->log[i].timeout, timeouts[i]) << i;
  }
  // A read's log entry keeps both the size asked for (512) and the bytes that came (three).
  EXPECT_EQ(state_->log[3].requested, buffer.size());
  EXPECT_THAT(state_->log[3].bytes, ElementsAre(0x7E, 0xEF, 0x7E));
  EXPECT_EQ(state_->Announcements(),
            (std::vector<Announcement>{AnnouncementWithPhase(0), AnnouncementWithPhase(1)}));
  EXPECT_THAT(state_->Writes(), ElementsAre(packet));
}

TEST_F(FakeDeviceTest, AReadTakesOneQueuedTransferOrWhatFitsOfIt) {
  // Transfers of five bytes and one byte meet a buffer of three. The first read takes 1 2 3; the
  // second takes the leftover 4 5 and stops at the transfer's end, although a third byte would
  // fit; the third takes 6.
  state_->input = {{1, 2, 3, 4, 5}, {6}};
  std::array<uint8_t, 3> buffer{};
  const std::vector<std::pair<size_t, Bytes>> reads = {{3, {1, 2, 3}}, {2, {4, 5}}, {1, {6}}};
  for (const auto& [length, bytes] : reads) {
    const Transfer read = device_->Read(buffer, 10ms);
    ASSERT_EQ(read.result, Result::kOk);
    ASSERT_EQ(read.length, length);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + read.length), bytes);
  }
  // An empty queue is a timeout with length 0, not a successful read of nothing.
  const Transfer idle = device_->Read(buffer, 10ms);
  EXPECT_EQ(idle.result, Result::kTimeout);
  EXPECT_EQ(idle.length, 0u);
}

TEST_F(FakeDeviceTest, InjectedOutcomesFailCallsBeforeTheDeviceSeesThem) {
  int writes_seen = 0;
  state_->on_write = [&](std::span<const uint8_t>, std::deque<Bytes>&) { ++writes_seen; };
  // Each write uses up one outcome from the front, and a write that finds none left succeeds. The
  // four writes below therefore give timeout, success, I/O error, success.
  state_->write_outcomes = {Result::kTimeout, Result::kOk, Result::kIoError};
  state_->read_outcomes = {Result::kDeviceGone};
  state_->announce_outcomes = {Result::kTimeout};
  state_->input = {{0x7E}};

  const Bytes data = {0x01};
  EXPECT_EQ(device_->Write(data, 10ms).result, Result::kTimeout);
  EXPECT_EQ(device_->Write(data, 10ms).result, Result::kOk);
  const Transfer failed = device_->Write(data, 10ms);
  EXPECT_EQ(failed.result, Result::kIoError);
  EXPECT_EQ(failed.length, 0u);
  EXPECT_FALSE(device_->LastError().empty());
  EXPECT_EQ(device_->Write(data, 10ms).result, Result::kOk);
  // Only the two successful writes reached the callback and show in Writes(); the injected
  // failures appear in neither.
  EXPECT_EQ(writes_seen, 2);
  EXPECT_EQ(state_->Writes().size(), 2u);

  std::array<uint8_t, 8> buffer{};
  EXPECT_EQ(device_->Read(buffer, 10ms).result, Result::kDeviceGone);
  EXPECT_EQ(device_->Read(buffer, 10ms).length, 1u) << "the failed read left the input queued";
  EXPECT_EQ(device_->Announce(Announcement{}, 2000ms), Result::kTimeout);
  EXPECT_TRUE(state_->Announcements().empty());
}

// The flag is set after the device was opened, so the handle exists but its transfers report
// kDeviceGone. A new search no longer lists the device and gives kNotFound, not kOpenFailed.
TEST_F(FakeDeviceTest, AnUnpluggedDeviceFailsEveryCallOfItsOpenHandle) {
  state_->unplugged = true;
  std::array<uint8_t, 8> buffer{};
  EXPECT_EQ(device_->Announce(Announcement{}, 10ms), Result::kDeviceGone);
  EXPECT_EQ(device_->Write(buffer, 10ms).result, Result::kDeviceGone);
  EXPECT_EQ(device_->Read(buffer, 10ms).result, Result::kDeviceGone);
  EXPECT_EQ(OpenFirst(backend_).result, Result::kNotFound);
}

// The interface has a bulk IN pipe but no bulk OUT pipe. The write fails without being recorded,
// and the missing pipe does not disturb the other direction: the queued byte can still be read.
TEST(FakeBackendTest, APipeTheInterfaceLacksMovesNothing) {
  FakeBackend backend;
  auto reader = backend.AddDevice(kReaderVendor, 0x1001, {{0, kVendorSpecificClass, false, true}});
  reader->input = {{0x7E}};
  Opened opened = OpenFirst(backend);
  ASSERT_EQ(opened.result, Result::kOk);
  const Bytes data = {0x01};
  EXPECT_EQ(opened.device->Write(data, 10ms).result, Result::kNoPipe);
  EXPECT_TRUE(reader->Writes().empty());
  std::array<uint8_t, 8> buffer{};
  EXPECT_EQ(opened.device->Read(buffer, 10ms).result, Result::kOk);
}

}  // namespace
}  // namespace usbpipe
