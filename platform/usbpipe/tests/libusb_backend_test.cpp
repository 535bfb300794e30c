// The libusb backend against devices umockdev emulates at the usbfs level: libusb finds them in
// sysfs, opens their nodes and sends them real ioctls, which UsbfsDevice answers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "platform/usbpipe/tests/usbfs_device.h"
#include "platform/usbpipe/usbpipe.h"

namespace usbpipe {
namespace {

using emulated::Bytes;
using emulated::DeviceDescription;
using emulated::kBulk;
using emulated::kInterrupt;
using emulated::UsbfsDevice;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

constexpr uint8_t kHidClass = 0x03;
constexpr uint8_t kPipe01 = 0x02;
// Bit 7 of an endpoint address gives its direction, so 0x81 is the pipe the host reads from and
// 0x02 the one it writes to.
constexpr uint8_t kPipe00 = 0x81;
constexpr auto kShortWait = 50ms;

// The reader as the pipe transport meets it: a HID interface first, then the vendor-specific
// channel with its two bulk pipes as interface 1.
DeviceDescription Reader(std::string port, uint8_t address) {
  return {std::move(port),
          1,
          address,
          0x04DA,
          0x1001,
          {{0, kHidClass, {{0x83, kInterrupt}}},
           {1, kVendorSpecificClass, {{kPipe01, kBulk}, {kPipe00, kBulk}}}}};
}

// Devices that must not be taken for it: another maker's vendor-specific device, and the
// reader in its HID form.
const DeviceDescription kOtherVendor = {
    "1-1", 1, 2, 0x1234, 0x5678, {{0, kVendorSpecificClass, {{0x01, kBulk}, {0x81, kBulk}}}}};
const DeviceDescription kHidReader = {
    "1-2", 1, 3, 0x04DA, 0x003A, {{0, kHidClass, {{0x81, kInterrupt}, {0x01, kInterrupt}}}}};

// Within a block of 256 bytes no value repeats, because 7 is odd, and i / 256 shifts the next
// block by one: byte 0 is 0, byte 256 is 1792 + 1, which truncates to 1. A lost, doubled or
// misplaced block of a long transfer therefore breaks the comparison.
Bytes Pattern(size_t size) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 256);
  return bytes;
}

class LibusbBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* preload = std::getenv("LD_PRELOAD");
    // A fatal failure in SetUp makes gtest skip the test body, so nothing goes on to open USB
    // nodes without the emulation in place.
    ASSERT_TRUE(preload != nullptr &&
                std::string_view(preload).find("umockdev-preload") != std::string_view::npos)
        << "these tests need umockdev's preload library: run them under umockdev-wrapper, as "
           "ctest does";
  }

  UsbfsDevice& Add(const DeviceDescription& description) {
    // Held by pointer so that the device stays at one address when the vector grows: the tests
    // keep the returned references, and the device hands its own address to its ioctl signal
    // handler.
    devices_.push_back(std::make_unique<UsbfsDevice>(testbed_.get(), description));
    return *devices_.back();
  }

  // Made once the devices are in place: libusb lists what is present when it starts.
  Backend& backend() {
    if (backend_ == nullptr) backend_ = MakeLibusbBackend();
    return *backend_;
  }

  std::unique_ptr<Device> OpenReader() {
    Opened opened = OpenFirst(backend());
    // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns
    // a value. On failure the result may be null, so callers check it before use.
    EXPECT_EQ(opened.result, Result::kOk) << opened.error;
    return std::move(opened.device);
  }

  // Declared in the order they must be torn down in reverse: the test bed outlives the devices
  // it emulates, and they outlive libusb's handles on them.
  std::unique_ptr<UMockdevTestbed, decltype(&g_object_unref)> testbed_{umockdev_testbed_new(),
                                                                       g_object_unref};
  std::vector<std::unique_ptr<UsbfsDevice>> devices_;
  // A Device opened in a test body is a local there, so it is closed before any of these members
  // is destroyed.
  std::unique_ptr<Backend> backend_;
};

TEST_F(LibusbBackendTest, ListsDevicesWithTheirInterfacesAndPipes) {
  Add(kOtherVendor);
  UsbfsDevice& reader = Add(Reader("1-3", 4));

  const std::vector<DeviceInfo> devices = backend().Enumerate();
  ASSERT_EQ(devices.size(), 2u);
  const auto listed = std::find_if(devices.begin(), devices.end(),
                                   [&](const DeviceInfo& d) { return d.path == reader.node(); });
  ASSERT_NE(listed, devices.end());
  EXPECT_EQ(listed->vendor_id, 0x04DA);
  EXPECT_EQ(listed->product_id, 0x1001);
  // The last two fields come out false for the interface that has just an interrupt endpoint, and
  // true for the one with both bulk pipes.
  EXPECT_THAT(listed->interfaces, ElementsAre(InterfaceInfo{0, kHidClass, false, false},
                                              InterfaceInfo{1, kVendorSpecificClass, true, true}));
}

TEST_F(LibusbBackendTest, OpensTheReadersChannelAndCarriesItsTransfers) {
  UsbfsDevice& other = Add(kOtherVendor);
  UsbfsDevice& hid = Add(kHidReader);
  UsbfsDevice& reader = Add(Reader("1-3", 4));
  std::unique_ptr<Device> device = OpenReader();
  ASSERT_NE(device, nullptr);
  // Interface 0, the HID one, must stay unclaimed even though the device lists it first.
  EXPECT_THAT(reader.claimed_interfaces(), ElementsAre(1u));
  EXPECT_TRUE(other.claimed_interfaces().empty() && hid.claimed_interfaces().empty());

  Announcement announcement{};
  for (size_t i = 0; i < announcement.size(); ++i) announcement[i] = static_cast<uint8_t>(i + 1);
  EXPECT_EQ(device->Announce(announcement, 2000ms), Result::kOk) << device->LastError();
  const auto controls = reader.control_requests();
  ASSERT_EQ(controls.size(), 1u);
  // Vendor request 5 to interface 1, wValue 0, 74 bytes.
  EXPECT_THAT(controls[0].setup, ElementsAre(0x41, 0x05, 0x00, 0x00, 0x01, 0x00, 0x4A, 0x00));
  EXPECT_EQ(controls[0].data, Bytes(announcement.begin(), announcement.end()));

  const Bytes packet = {0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x01,
                        0x00, 0x04, 0x21, 0x01, 0x00, 0x27};
  const Transfer written = device->Write(packet, 500ms);
  EXPECT_EQ(written.result, Result::kOk) << device->LastError();
  EXPECT_EQ(written.length, packet.size());
  const auto writes = reader.bulk_writes();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].endpoint, kPipe01);
  EXPECT_EQ(writes[0].data, packet);

  // A short reply ends a 512-byte read; an image half fills its whole buffer in one read.
  for (const size_t size : {size_t{22}, size_t{36864}}) {
    const Bytes sent = Pattern(size);
    reader.QueueInput(sent);
    Bytes buffer(size == 22 ? 512 : size);
    const Transfer read = device->Read(buffer, 2000ms);
    ASSERT_EQ(read.result, Result::kOk) << device->LastError();
    ASSERT_EQ(read.length, size);
    // Just the first read.length bytes are compared: for the 22-byte reply the other 490 bytes of
    // the buffer are not part of it.
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + read.length), sent);
  }

  device.reset();
  EXPECT_TRUE(reader.claimed_interfaces().empty()) << "closing releases the interface";
}

TEST_F(LibusbBackendTest, TakesTheFirstOfTwoReadersInEnumerationOrder) {
  UsbfsDevice& one = Add(Reader("1-3", 4));
  UsbfsDevice& two = Add(Reader("1-4", 5));
  // The listing order of the two equal readers is not assumed but taken from Enumerate, and
  // OpenFirst is then held to it.
  std::string first_listed;
  for (const DeviceInfo& device : backend().Enumerate()) {
    if (first_listed.empty() && device.vendor_id == 0x04DA) first_listed = device.path;
  }
  std::unique_ptr<Device> device = OpenReader();
  ASSERT_NE(device, nullptr);
  UsbfsDevice& opened = first_listed == one.node() ? one : two;
  UsbfsDevice& left = first_listed == one.node() ? two : one;
  EXPECT_EQ(opened.claimed_interfaces().size(), 1u);
  EXPECT_TRUE(left.claimed_interfaces().empty());
}

// The first device has a vendor-specific interface but a foreign vendor id, the second the right
// vendor id but no vendor-specific interface, so neither may be opened.
TEST_F(LibusbBackendTest, SaysWhyNothingOpened) {
  Add(kOtherVendor);
  Add(kHidReader);
  Opened opened = OpenFirst(backend());
  EXPECT_EQ(opened.result, Result::kNotFound);
  EXPECT_THAT(opened.error, HasSubstr("04DA"));
}

TEST_F(LibusbBackendTest, AnInterfaceThatCannotBeClaimedDoesNotOpen) {
  UsbfsDevice& reader = Add(Reader("1-3", 4));
  // Set before opening, because the claim is made inside OpenFirst. A reader that was found but
  // not opened has to give kOpenFailed, not the kNotFound of an empty search.
  reader.RefuseClaims(EBUSY);
  Opened opened = OpenFirst(backend());
  EXPECT_EQ(opened.result, Result::kOpenFailed);
  EXPECT_EQ(opened.device, nullptr);
  EXPECT_THAT(opened.error, HasSubstr(reader.node()));
  EXPECT_THAT(opened.error, HasSubstr("claim interface 1"));
}

TEST_F(LibusbBackendTest, TransfersTheDeviceDoesNotFinishTimeOutAndLeaveItUsable) {
  UsbfsDevice& reader = Add(Reader("1-3", 4));
  std::unique_ptr<Device> device = OpenReader();
  ASSERT_NE(device, nullptr);

  Bytes buffer(512);
  // With no input queued, the URB stays pending in the emulated device until libusb discards it at
  // the timeout.
  const Transfer idle = device->Read(buffer, kShortWait);
  EXPECT_EQ(idle.result, Result::kTimeout);
  EXPECT_EQ(idle.length, 0u);
  reader.LeaveControlRequestsPending();
  EXPECT_EQ(device->Announce(Announcement{}, kShortWait), Result::kTimeout);
  EXPECT_THAT(device->LastError(), HasSubstr("announcement"));
  EXPECT_EQ(reader.discarded_urbs(), 2) << "libusb cancels what timed out";

  // The cancelled read must be gone from the device's queue, or it would take these three bytes
  // and leave the new read to time out.
  reader.QueueInput({0x7E, 0x00, 0x7E});
  const Transfer read = device->Read(buffer, 2000ms);
  EXPECT_EQ(read.result, Result::kOk);
  EXPECT_EQ(read.length, 3u);
}

TEST_F(LibusbBackendTest, AStalledPipeIsAnIoErrorAndAnUnpluggedDeviceIsGone) {
  UsbfsDevice& reader = Add(Reader("1-3", 4));
  std::unique_ptr<Device> device = OpenReader();
  ASSERT_NE(device, nullptr);

  reader.StallEndpoint(kPipe00);
  Bytes buffer(512);
  EXPECT_EQ(device->Read(buffer, 2000ms).result, Result::kIoError);
  EXPECT_THAT(device->LastError(), HasSubstr("bulk IN"));
  const Bytes data = {0x01, 0x02};
  EXPECT_EQ(device->Write(data, 2000ms).result, Result::kOk) << "the other pipe still works";

  reader.Unplug();
  EXPECT_EQ(device->Announce(Announcement{}, 2000ms), Result::kDeviceGone);
  EXPECT_EQ(device->Write(data, 2000ms).result, Result::kDeviceGone);
  // The IN pipe is still stalled here, but the device checks for unplugging before it looks at the
  // URB, so the result changes from kIoError to kDeviceGone.
  EXPECT_EQ(device->Read(buffer, 2000ms).result, Result::kDeviceGone);
}

TEST_F(LibusbBackendTest, APipeTheInterfaceLacksMovesNothing) {
  DeviceDescription half_reader = Reader("1-3", 4);
  // Leaves the IN pipe as the channel's one endpoint; opening must still succeed, and the missing
  // pipe matters at the first write.
  half_reader.interfaces[1].endpoints = {{kPipe00, kBulk}};
  UsbfsDevice& reader = Add(half_reader);
  std::unique_ptr<Device> device = OpenReader();
  ASSERT_NE(device, nullptr);

  const Bytes data = {0x01};
  EXPECT_EQ(device->Write(data, 2000ms).result, Result::kNoPipe);
  // The write has to fail before a URB reaches the device, which would have recorded it.
  EXPECT_TRUE(reader.bulk_writes().empty());
  reader.QueueInput({0x7E});
  Bytes buffer(512);
  EXPECT_EQ(device->Read(buffer, 2000ms).result, Result::kOk);
}

}  // namespace
}  // namespace usbpipe
