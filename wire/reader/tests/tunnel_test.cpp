/*
 * Checks tunnel packets and transfer announcements in both directions: the builders against
 * literal bytes, the parsers against the builders' output and damaged copies of it. A damaged copy
 * differs from a good one in a single byte or in its length, so a rejection can be put down to one
 * field. No transport is involved; the bytes stay in memory.
 */
#include "wire/reader/tunnel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace wire::reader::tunnel {
namespace {

using Bytes = std::vector<uint8_t>;
using ::testing::Each;
using ::testing::ElementsAre;

// For the write instruction the length is 2 content bytes + 2 checksum bytes = 4, and the checksum
// is 01 + 00 + 04 + 21 + 01 = 0x27. The one-byte upload has length 3 and sum 0x0E.
TEST(TunnelPacket, TheThreeInstructionsComeOutByteForByte) {
  EXPECT_THAT(MakePacket(kTunnelWrite), ElementsAre(0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00,
                                                    0x04, 0x21, 0x01, 0x00, 0x27));
  EXPECT_THAT(MakePacket(kTunnelRead), ElementsAre(0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00,
                                                   0x04, 0x20, 0x01, 0x00, 0x26));
  EXPECT_THAT(MakePacket(kUploadImage),
              ElementsAre(0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x03, 0x0A, 0x00, 0x0E));
}

TEST(TunnelPacket, TheChecksumCarriesIntoItsHighByte) {
  // 01 + 00 + 05 + FF + FF + FF = 0x0303.
  const Bytes content = {0xFF, 0xFF, 0xFF};
  const Bytes packet = MakePacket(content);
  EXPECT_THAT(Bytes(packet.end() - 2, packet.end()), ElementsAre(0x03, 0x03));
  EXPECT_EQ(PacketContent(packet), content);
}

TEST(TunnelPacket, OnlyAWellFormedCommandPacketHasContent) {
  const Bytes good = MakePacket(kTunnelRead);
  EXPECT_EQ(PacketContent(good), Bytes(kTunnelRead.begin(), kTunnelRead.end()));
  struct Case {
    const char* name;
    size_t at;
    uint8_t value;
  };
  // The good packet is 13 bytes long and ends in 00 26. A length of 5 calls for 14 bytes, and
  // content 0x21 sums to 0x27 against the stored 0x26.
  for (const Case& c :
       {Case{"header", 1, 0x02}, Case{"address", 5, 0xFE}, Case{"identifier", kIdentifierAt, 0x02},
        Case{"length", kLengthAt + 1, 0x05}, Case{"checksum", 12, 0x27},
        Case{"content", kContentAt, 0x21}}) {
    Bytes bad = good;
    bad[c.at] = c.value;
    EXPECT_EQ(PacketContent(bad), std::nullopt) << c.name;
  }
  EXPECT_EQ(PacketContent(Bytes(good.begin(), good.end() - 1)), std::nullopt) << "cut short";
  Bytes longer = good;
  longer.push_back(0x00);
  EXPECT_EQ(PacketContent(longer), std::nullopt) << "a byte too many";
  EXPECT_EQ(PacketContent(Bytes{}), std::nullopt);
}

TEST(Announcement, CarriesThePhaseTheLowSixteenBitsOfTheLengthAndTheFixedFields) {
  const Announcement read = MakeAnnouncement(kBeforeData, 512);
  EXPECT_THAT(Bytes(read.begin(), read.begin() + 9),
              ElementsAre(0x01, 0x00, 0x00, 0x02, 0x00, 0x00, 0x02, 0x00, 0x01));
  EXPECT_THAT(Bytes(read.begin() + 9, read.end()), Each(0x00));

  const Announcement packet = MakeAnnouncement(kBeforePacket, 13);
  EXPECT_THAT(Bytes(packet.begin(), packet.begin() + 4), ElementsAre(0x00, 0x00, 0x0D, 0x00));
  // 73,728 is 0x12000: only 0x2000 is sent.
  const Announcement image = MakeAnnouncement(kBeforeData, kImageLength);
  EXPECT_THAT(Bytes(image.begin() + 2, image.begin() + 4), ElementsAre(0x00, 0x20));
}

TEST(Announcement, ReadsBackOnlyWithItsFixedFieldsInPlace) {
  const auto announced = ReadAnnouncement(MakeAnnouncement(kBeforeData, 0x1234));
  ASSERT_TRUE(announced);
  EXPECT_EQ(announced->phase, kBeforeData);
  EXPECT_EQ(announced->transfer_length, 0x1234);
  // Bytes 1, 4 and 73 are reserved and must stay zero. The phase and length bytes are left out
  // because a changed value there still reads back as an announcement.
  for (size_t at : {size_t{1}, size_t{4}, kKindAt, kFlagAt, size_t{73}}) {
    Announcement bad = MakeAnnouncement(kBeforePacket, 13);
    bad[at] ^= 0x40;
    EXPECT_EQ(ReadAnnouncement(bad), std::nullopt) << at;
  }
  const Announcement good = MakeAnnouncement(kBeforePacket, 13);
  EXPECT_EQ(ReadAnnouncement(std::span(good).first(73)), std::nullopt);
}

}  // namespace
}  // namespace wire::reader::tunnel
