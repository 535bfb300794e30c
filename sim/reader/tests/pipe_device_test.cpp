// The reader's driver form, transfer by transfer: what it answers when the host keeps the
// channel's rules, and what it sets aside as a fault when the host breaks them.
#include "sim/reader/pipe_device.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "wire/frame/frame.h"
#include "wire/reader/tunnel.h"

namespace readersim {
namespace {

namespace fw = wire::reader;
namespace tunnel = wire::reader::tunnel;
using Bytes = std::vector<uint8_t>;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// A whole request without checksum. The last byte is the beep parameter, which the reader records
// and the first test looks for in beeps().
const Bytes kBeep = {fw::kMessageLead0, fw::kMessageLead1, fw::kBeep.code, 0x05};

// Starts from zeros, so the second lead byte stays 0x00 and data shorter than the field is padded
// with zeros. The copy checks no bounds: data must fit in what is left of the message after
// kHandshakeDataAt.
Bytes HandshakeMessage(uint8_t type, std::span<const uint8_t> data) {
  Bytes message(fw::kHandshake.length, 0x00);
  message[0] = fw::kMessageLead0;
  message[fw::kCodeAt] = fw::kHandshake.code;
  std::ranges::copy(fw::kHandshakePrefix, message.begin() + fw::kParametersAt);
  message[fw::kHandshakeTypeAt] = type;
  std::ranges::copy(data, message.begin() + fw::kHandshakeDataAt);
  return message;
}

class PipeDeviceTest : public ::testing::Test {
 protected:
  // A tunnel packet, announced as the host does.
  PipeOutput SendPacket(std::span<const uint8_t> content) {
    const tunnel::Packet packet = tunnel::MakePacket(content);
    EXPECT_THAT(
        device_.Announced(tunnel::MakeAnnouncement(tunnel::kBeforePacket, packet.size())).transfers,
        IsEmpty());
    return device_.Written(packet);
  }

  // A frame takes four steps: the tunnel-write packet with its own announcement, then the
  // announcement of the data, then the data. The length announced is that of the encoded frame,
  // not of the message. The write itself returns no transfer, because the reply has to be polled
  // for.
  void SendFrame(const Bytes& message) {
    SendPacket(tunnel::kTunnelWrite);
    const Bytes frame = wire::frame::Encode(message).bytes;
    device_.Announced(tunnel::MakeAnnouncement(tunnel::kBeforeData, frame.size()));
    EXPECT_THAT(device_.Written(frame).transfers, IsEmpty());
  }

  // One poll: what the device sends for it.
  std::vector<Transfer> Poll() {
    // The read instruction makes the device ask for unsent transfers to be dropped. The data
    // announcement that follows is what draws the transfer; no write comes after it.
    EXPECT_TRUE(SendPacket(tunnel::kTunnelRead).discard_unsent);
    return device_.Announced(tunnel::MakeAnnouncement(tunnel::kBeforeData, tunnel::kPollLength))
        .transfers;
  }

  // Declared before the device, which is constructed from it.
  Reader reader_;
  PipeDevice device_{reader_};
};

TEST_F(PipeDeviceTest, HoldsTheReplyToAFrameUntilAPollAsksForIt) {
  // With one busy poll set, the three polls below give an empty transfer, the reply, and an empty
  // transfer again. An empty transfer still counts as one element, unlike an empty list.
  device_.SetPollsBeforeReply(1);
  SendFrame(kBeep);
  // The reader has carried out the command before any poll; only its reply is held back.
  EXPECT_EQ(reader_.beeps(), Bytes{0x05});
  EXPECT_THAT(Poll(), ElementsAre(Transfer{})) << "still busy: an empty transfer";
  const std::vector<Transfer> reply = Poll();
  ASSERT_THAT(reply, SizeIs(1));
  const auto decoded = wire::frame::DecodeReply(reply[0], wire::frame::ClosingRule::kFirstFlag);
  ASSERT_EQ(decoded.error, wire::frame::FrameError::kNone);
  EXPECT_EQ(decoded.body.at(fw::kBeep.status_at), fw::kStatusOk);
  EXPECT_THAT(Poll(), ElementsAre(Transfer{})) << "a reply is handed over once";
  EXPECT_THAT(device_.faults(), IsEmpty());
}

TEST_F(PipeDeviceTest, UploadsTheImageOfTheLastCaptureUnlessItSawNoFinger) {
  auto upload = [&] {
    SendPacket(tunnel::kUploadImage);
    return device_.Announced(tunnel::MakeAnnouncement(tunnel::kBeforeData, fw::kImageLength))
        .transfers;
  };
  // A capture image inside an opened handshake, as the library runs it.
  auto capture = [&] {
    // The reader's response follows two leading bytes and sits at kResponseAt in the body. The
    // answer is worked out from tick and response together, and is sent twice to fill the data
    // field.
    const fw::Tick tick = fw::TickBytes(0x01020304);
    const Bytes reply =
        reader_.Handle(HandshakeMessage(fw::kHandshakeChallenge, tick), Interface::kPipe);
    fw::Response response;
    std::copy_n(reply.begin() + 2 + fw::kResponseAt, response.size(), response.begin());
    const fw::Answer answer = fw::HandshakeAnswer(tick, response);
    std::array<uint8_t, fw::kHandshakeDataLength> twice;
    std::ranges::copy(answer, twice.begin());
    std::ranges::copy(answer, twice.begin() + fw::kAnswerLength);
    reader_.Handle(HandshakeMessage(fw::kHandshakeAnswer, twice), Interface::kPipe);
    EXPECT_TRUE(reader_.handshake_open());
    // The status is left unchecked here because the second use of this lambda runs with no finger
    // on the sensor.
    reader_.Handle(Bytes{0xFF, 0x00, fw::kCaptureImage.code}, Interface::kPipe);
  };
  EXPECT_THAT(upload(), ElementsAre(Transfer{})) << "nothing captured";
  // With no wait, the capture after LiftFinger answers at once instead of holding the test for the
  // default eight seconds.
  reader_.SetFingerWait(std::chrono::milliseconds(0));
  Template finger{};
  finger[0] = 0x42;
  reader_.PlaceFinger(finger);
  capture();
  EXPECT_THAT(upload(), ElementsAre(ImageOfFinger(finger)));
  reader_.LiftFinger();
  // A capture that sees no finger must drop the earlier image, or this upload would hand over the
  // first finger's picture again.
  capture();
  EXPECT_THAT(upload(), ElementsAre(Transfer{})) << "the last capture saw no finger";
  EXPECT_THAT(device_.faults(), IsEmpty());
}

TEST_F(PipeDeviceTest, SetsAsideWhatTheHostSendsAgainstTheChannelsRules) {
  const tunnel::Packet read = tunnel::MakePacket(tunnel::kTunnelRead);
  struct Case {
    const char* name;
    std::function<void()> send;
  };
  // The cases share one device and run in order, so each must leave it able to take the next one.
  // Faults accumulate, and each case must add exactly one.
  const Case cases[] = {
      {"a write without an announcement", [&] { device_.Written(read); }},
      {"a write of another length",
       [&] {
         device_.Announced(tunnel::MakeAnnouncement(tunnel::kBeforePacket, read.size() + 1));
         device_.Written(read);
       }},
      {"a frame no tunnel packet announced",
       [&] {
         // The frame and its announced length are both good; what is absent is the tunnel-write
         // packet that SendFrame sends first.
         const Bytes frame = wire::frame::Encode(kBeep).bytes;
         device_.Announced(tunnel::MakeAnnouncement(tunnel::kBeforeData, frame.size()));
         device_.Written(frame);
       }},
      {"a poll read of another length",
       [&] {
         SendPacket(tunnel::kTunnelRead);
         device_.Announced(tunnel::MakeAnnouncement(tunnel::kBeforeData, 64));
       }},
      {"an unknown instruction", [&] { SendPacket(Bytes{0x33}); }},
      {"a packet that does not read",
       [&] {
         // Flipping one bit keeps the length equal to the announced one, so the fault comes from
         // the packet's content and not from its size.
         tunnel::Packet bad = read;
         bad.back() ^= 0x01;
         device_.Announced(tunnel::MakeAnnouncement(tunnel::kBeforePacket, bad.size()));
         device_.Written(bad);
       }},
      {"an announcement that is not one", [&] { device_.Announced(Bytes(74, 0x01)); }},
  };
  size_t faults = 0;
  for (const Case& c : cases) {
    c.send();
    EXPECT_THAT(device_.faults(), SizeIs(++faults)) << c.name;
  }
  // This covers the beep frame in the third case too: a well-formed request is not passed on when
  // the channel's order was broken.
  EXPECT_TRUE(reader_.requests().empty()) << "nothing reached the reader";
}

}  // namespace
}  // namespace readersim
