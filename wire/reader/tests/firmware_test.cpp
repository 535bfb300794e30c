/*
 * Pins the byte transforms and the command table shared by reader and host to literal expected
 * values, so a changed key, mask, offset or length shows up as a failure. The cases share no
 * fixture or state and can run in any order. Where a rule is exact, near misses are tried beside
 * the values that must pass.
 */
#include "wire/reader/firmware.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace wire::reader {
namespace {

TEST(Handshake, AnswersAWorkedChallenge) {
  // Tick 0x12345678 and response 01 .. 08, worked by hand: byte 0 is
  // rotl3(0x78 ^ 0x01 ^ 0x3A = 0x43) = 0x1A, plus response byte 4 (0x05) = 0x1F.
  const Tick tick = TickBytes(0x12345678);
  EXPECT_EQ(tick, (Tick{0x78, 0x56, 0x34, 0x12}));
  const Response response = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
  // Byte 1 the same way: 0x56 ^ 0x02 ^ 0xC5 = 0x91, turned left by three is 0x8C, plus response
  // byte 5 (0x06) = 0x92.
  EXPECT_EQ(HandshakeAnswer(tick, response), (Answer{0x1F, 0x92, 0xD1, 0x44}));
}

// Exclusive-or, rotation and addition modulo 256 can each be undone, so one flipped input bit must
// change the answer byte it feeds. An input byte left out of the rule would leave the answer equal
// to the base.
TEST(Handshake, EveryByteOfTheTickAndTheResponseCounts) {
  const Tick tick = TickBytes(0xCAFEF00D);
  const Response response = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE};
  const Answer base = HandshakeAnswer(tick, response);
  for (size_t i = 0; i < tick.size(); ++i) {
    Tick changed = tick;
    changed[i] ^= 0x01;
    EXPECT_NE(HandshakeAnswer(changed, response), base) << "tick byte " << i;
  }
  for (size_t i = 0; i < response.size(); ++i) {
    Response changed = response;
    changed[i] ^= 0x80;
    EXPECT_NE(HandshakeAnswer(tick, changed), base) << "response byte " << i;
  }
}

TEST(Handshake, OnlyATypeZeroHandshakeIsARelease) {
  std::vector<uint8_t> message = {
      0xFF, 0x00, kHandshake.code, 0xFF, 0xFF, 0x01, kHandshakeRelease, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_TRUE(IsHandshakeRelease(message));
  message[kHandshakeTypeAt] = kHandshakeChallenge;
  EXPECT_FALSE(IsHandshakeRelease(message));
  message[kHandshakeTypeAt] = kHandshakeRelease;
  message[kCodeAt] = kCheck.code;
  EXPECT_FALSE(IsHandshakeRelease(message));
  // Three bytes end before the type at offset 6, so the length has to be checked before that byte
  // is read.
  EXPECT_FALSE(IsHandshakeRelease(std::vector<uint8_t>{0xFF, 0x00, kHandshake.code}));
}

TEST(Password, TravelsMaskedAndUnmasksWithTheSameMask) {
  const Password password = {'1', '2', '3', '4', '5', '6'};
  const Password masked = MaskPassword(password);
  EXPECT_EQ(masked, (Password{0x6D, 0x21, 0x94, 0x7C, 0xD7, 0xAD}));
  EXPECT_EQ(MaskPassword(masked), password);
}

TEST(CardInfo, HoldsATemplateByTheMarkerOrTheFlagExactly) {
  struct Case {
    uint8_t byte0;
    uint8_t byte16;
    bool holds;
  };
  // 0x11, 0x30, 0x03 and 0x81 have the marker or flag bit set along with others, so a bit test in
  // place of an equality would fail these rows.
  for (const Case& c : {Case{0x10, 0x00, true}, Case{0x00, 0x01, true}, Case{0x10, 0x01, true},
                        Case{0x00, 0x00, false}, Case{0x11, 0x00, false}, Case{0x30, 0x03, false},
                        Case{0x00, 0x81, false}}) {
    CardInfo record{};
    record[kCardInfoMarkerAt] = c.byte0;
    record[kCardInfoFlagAt] = c.byte16;
    EXPECT_EQ(CardHoldsTemplate(record), c.holds) << int(c.byte0) << " " << int(c.byte16);
  }
}

TEST(Chunks, NumberFromOneAndCoverTheBuffer) {
  EXPECT_EQ(ChunkCount(kStreamChunkLength), 2u);
  EXPECT_EQ(ChunkCount(kReportChunkLength), 8u);
  EXPECT_EQ(ChunkOffset(1, kStreamChunkLength), 0u);
  EXPECT_EQ(ChunkOffset(2, kStreamChunkLength), 128u);
  EXPECT_EQ(ChunkOffset(8, kReportChunkLength), 224u);
  EXPECT_EQ(ChunkOffset(0, kStreamChunkLength), std::nullopt);
  EXPECT_EQ(ChunkOffset(3, kStreamChunkLength), std::nullopt);
  EXPECT_EQ(ChunkOffset(9, kReportChunkLength), std::nullopt);
  EXPECT_EQ(ChunkOffset(1, 0), std::nullopt);
}

TEST(Commands, EachCodeHasOneEntry) {
  std::set<uint8_t> codes;
  for (const Command& command : kCommands) {
    // The insertion reports false for a code already in the set. The cast makes a failure print a
    // number, where a uint8_t would print as a character.
    EXPECT_TRUE(codes.insert(command.code).second) << int(command.code);
    EXPECT_GE(command.length, kParametersAt);
    EXPECT_EQ(FindCommand(command.code)->length, command.length);
  }
  EXPECT_EQ(FindCommand(0x00), std::nullopt);
  EXPECT_EQ(FindCommand(0xFF), std::nullopt);
  // The lengths the reader counts on, the handshake's four fixed bytes and eight data bytes.
  EXPECT_EQ(kHandshake.length, kHandshakeDataAt + kHandshakeDataLength);
  EXPECT_EQ(kLoadPassword.length, kParametersAt + kPasswordLength);
  EXPECT_EQ(kReadCardData.length, kCardDataAt);
}

}  // namespace
}  // namespace wire::reader
