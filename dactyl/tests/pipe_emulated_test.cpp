// The pipe transport on real libusb calls: the reader's driver form emulated at the usbfs level
// by umockdev (its control requests and bulk transfers answered by the reader simulator's
// PipeDevice), so announcements, tunnel packets, polls and the image upload cross libusb and
// the kernel interface as they do on a desk.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dactyl/library.h"
#include "dactyl/result.h"
#include "dactyl/tests/emulated_reader.h"
#include "dactyl/tests/reader_fixture.h"
#include "dactyl/transport/pipe_transport.h"

namespace dactyl::testing {
namespace {

namespace fw = wire::reader;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using usbpipe::emulated::BulkWrite;
using usbpipe::emulated::ControlRequest;
using Milliseconds = std::chrono::milliseconds;

constexpr uint8_t kPipe01 = EmulatedPipeReader::kPipe01;
constexpr uint8_t kPipe00 = EmulatedPipeReader::kPipe00;
// Vendor request 5 to interface 1, wValue 0, 74 bytes.
constexpr std::array<uint8_t, 8> kAnnouncementSetup = {0x41, 0x05, 0x00, 0x00,
                                                       0x01, 0x00, 0x4A, 0x00};

class EmulatedPipe : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(EmulatedPipeReader::Available(&why)) << why;
    reader_.SetFingerWait(Milliseconds(0));
    reader_.PlaceCard(readersim::FingerprintCard::Blank(kCardId));
    emulated_ = std::make_unique<EmulatedPipeReader>(reader_);
    backend_ = usbpipe::MakeLibusbBackend();
  }

  void TearDown() override {
    if (!emulated_) return;
    EXPECT_THAT(pipe().faults(), IsEmpty());
    EXPECT_THAT(device().claimed_interfaces(), IsEmpty()) << "the device was closed";
  }

  // A library on the emulated device, waiting on `pacing`.
  Library LibraryOn(Pacing& pacing) {
    usb_ = std::make_unique<UsbBackends>(no_hid_, *backend_, pacing);
    return Library(*usb_, [] { return kTick; });
  }

  readersim::PipeDevice& pipe() { return emulated_->pipe(); }
  usbpipe::emulated::UsbfsDevice& device() { return emulated_->device(); }

  Template Finger(int seed) const {
    Template finger;
    const auto corpus = templategen::MakeCorpus(seed, 1, 1);
    std::copy(corpus[0].begin(), corpus[0].end(), finger.begin());
    return finger;
  }

  readersim::Reader reader_;
  ManualClock clock_;
  // Torn down in reverse: the emulated device outlives libusb's handles on it.
  std::unique_ptr<EmulatedPipeReader> emulated_;
  std::unique_ptr<usbpipe::Backend> backend_;
  hid::FakeBackend no_hid_;
  std::unique_ptr<UsbBackends> usb_;
};

TEST_F(EmulatedPipe, MovesTheTemplateBufferThroughAnnouncedTransfers) {
  Library library = LibraryOn(clock_);
  const Template finger = Finger(5);
  ASSERT_EQ(library.WriteTemplateBuffer(kPipePort, finger.data()), kOk);
  EXPECT_EQ(reader_.TemplateBuffer(), finger);
  Template out{};
  ASSERT_EQ(library.ReadTemplateBuffer(kPipePort, out.data()), kOk);
  EXPECT_EQ(out, finger);

  // Four exchanges, each a TUNNEL_WRITE and its frame, then a TUNNEL_READ and its poll.
  const auto controls = device().control_requests();
  EXPECT_EQ(controls.size(), 16u);
  for (const ControlRequest& control : controls) EXPECT_EQ(control.setup, kAnnouncementSetup);
  const auto writes = device().bulk_writes();
  EXPECT_EQ(writes.size(), 12u);
  for (const BulkWrite& write : writes) EXPECT_EQ(write.endpoint, kPipe01);
  EXPECT_THAT(writes[0].data, ElementsAre(0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x04,
                                          0x21, 0x01, 0x00, 0x27));
}

TEST_F(EmulatedPipe, FindsAReplyAtTheThirdPoll) {
  Library library = LibraryOn(clock_);
  pipe().SetPollsBeforeReply(2);
  ASSERT_EQ(library.ReaderBeep(kPipePort, 3), kOk);
  EXPECT_THAT(clock_.sleeps(), ElementsAre(Milliseconds(500), kPollInterval, kPollInterval));
  EXPECT_EQ(reader_.beeps(), Bytes{3});
}

TEST_F(EmulatedPipe, UploadsAFingerprintImage) {
  Library library = LibraryOn(clock_);
  Bytes image(fw::kImageLength);
  int32_t length = 0;
  EXPECT_EQ(library.GetFPImage(image.data(), &length), kTunnelFailed) << "no finger, no image";
  EXPECT_EQ(length, DACTYL_IMAGE_BYTES);

  const Template finger = Finger(9);
  reader_.PlaceFinger(finger);
  length = 0;
  ASSERT_EQ(library.GetFPImage(image.data(), &length), kOk);
  EXPECT_EQ(length, DACTYL_IMAGE_BYTES);
  EXPECT_EQ(image, readersim::ImageOfFinger(finger));
  ASSERT_EQ(library.GenFPTemplate(kPipePort), kOk);
  EXPECT_EQ(reader_.TemplateBuffer(), finger);
}

TEST_F(EmulatedPipe, WaitsInRealTime) {
  Library library = LibraryOn(RealTime());
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(library.ReaderBeep(kPipePort, 1), kOk);
  EXPECT_GE(std::chrono::steady_clock::now() - start, Milliseconds(500))
      << "the initial wait before the first poll";
}

TEST_F(EmulatedPipe, AStalledReadPipeAndAnUnpluggedDeviceGiveTheirCodes) {
  Library library = LibraryOn(clock_);
  device().StallEndpoint(kPipe00);
  EXPECT_EQ(library.ReaderBeep(kPipePort, 1), kPipeReadFailed);
  device().Unplug();
  EXPECT_EQ(library.ReaderBeep(kPipePort, 1), kDeviceFailed) << "it no longer opens";
}

}  // namespace
}  // namespace dactyl::testing
