// The card record's byte-level encodings, the directory search and the sector keys, each
// against worked examples.
#include "tessera/card/card_layout.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <vector>

#include "tessera/card/app_directory.h"
#include "tessera/commands/sector_keys.h"
#include "wire/encoder/firmware.h"

namespace tessera {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// 18 August 2008 14:15 to 22 August 2008 12:00.
constexpr const char* kStay = "200808181415200808221200";

// 14:15 is minute 855, 0x357, stored low byte first. The mode sits above the 11 minute bits, so
// mode 1 adds 0x08 to the second byte and turns 0x03 into 0x0B. The date packs year 8, month 8 and
// day 18 as 8 << 9 | 8 << 5 | 18 = 0x1112. The end time, minute 720 or 0x2D0, carries no mode.
TEST(PeriodFormat, FormatAPacksMinutesWithTheValidityModeAndDates) {
  EXPECT_THAT(PeriodFormatA(kStay, 0), ElementsAre(0x57, 0x03, 0x12, 0x11, 0xD0, 0x02, 0x16, 0x11));
  EXPECT_THAT(PeriodFormatA(kStay, 1), ElementsAre(0x57, 0x0B, 0x12, 0x11, 0xD0, 0x02, 0x16, 0x11));
}

// Each time is stored minute first, so 14:15 becomes 0x15 0x14 and 12:00 becomes 0x00 0x12. The
// dates are packed as in format A.
TEST(PeriodFormat, FormatCKeepsTimesInBcd) {
  EXPECT_THAT(PeriodFormatC(kStay), ElementsAre(0x15, 0x14, 0x12, 0x11, 0x00, 0x12, 0x16, 0x11));
}

// 09:30 is minute 570, 0x23A, and mode 2 adds 0x10 to its high byte, giving 0x3A 0x12. 17:45 is
// minute 1065, 0x429, without a mode.
TEST(PeriodFormat, FormatBCarriesTheTextCharacterAndTheCallersValue) {
  // 'A', 09:30, two ignored characters, 22 August 2008, 17:45.
  EXPECT_THAT(PeriodFormatB("A0930xx0808221745", 2, 0x5C),
              ElementsAre(0x3A, 0x12, 'A', 0x5C, 0x29, 0x04, 0x16, 0x11));
}

// The text has 18 digits; the last two are ignored, and lower-case digits are accepted.
TEST(PeriodFormat, FormatDTakesSixteenHexDigitsInOrder) {
  EXPECT_THAT(PeriodFormatD("0123456789abcdefFF"),
              ElementsAre(0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF));
}

TEST(PeriodFormat, ShortTextCountsAsPaddedWithZerosAndNoCharacterIsRefused) {
  // Only the start date is there: 00:00 on 2000-00-00 for everything after it.
  EXPECT_THAT(PeriodFormatA("20080818", 0), ElementsAre(0, 0, 0x12, 0x11, 0, 0, 0, 0));
  // A null text counts as all zeros, so only the mode is left: 1 << 3 = 0x08.
  EXPECT_THAT(PeriodFormatA(nullptr, 1), ElementsAre(0, 0x08, 0, 0, 0, 0, 0, 0));
  EXPECT_THAT(PeriodFormatD("12"), ElementsAre(0x12, 0, 0, 0, 0, 0, 0, 0));
  // Letters convert by their distance from '0'; the minute stays within its 11 bits.
  const PeriodBlock odd = PeriodFormatA("zzzzzzzzzzzzzzzzzzzzzzzz", 3);
  // 'z' lies 74 above '0', so as tens and units an hour or minute is 814, and the time 814 * 60 +
  // 814 = 49654, far past the 2047 that 11 bits hold. The mode must still read 3, and the end
  // time's upper bits must stay clear.
  EXPECT_EQ(odd[1] >> 3, 3);
  EXPECT_EQ(odd[5] >> 3, 0);
  // 'x' lies 72, or 0x48, above '0'; shifted up four bits and joined with 9 that is 0x489, of
  // which the low byte remains.
  EXPECT_EQ(BcdFromText('x', '9'), 0x89);
}

// Both class and mode count: classes 2, 5 and E get format D even in modes 0 and 1. The mode is
// unsigned, so a caller's -1 arrives as 0xFFFFFFFF and must fall to format D, not pass as a value
// below 2.
TEST(PeriodFormat, ChoiceFollowsClassAndMode) {
  struct Case {
    char card_class;
    uint32_t mode;
    PeriodFormat staff;
  };
  const Case cases[] = {
      {'4', 0, PeriodFormat::kA},          {'6', 1, PeriodFormat::kA}, {'9', 2, PeriodFormat::kB},
      {'8', 3, PeriodFormat::kB},          {'4', 4, PeriodFormat::kD}, {'4', 5, PeriodFormat::kD},
      {'7', 0xFFFFFFFF, PeriodFormat::kD}, {'2', 0, PeriodFormat::kD}, {'5', 1, PeriodFormat::kD},
      {'E', 0, PeriodFormat::kD},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StaffPeriodFormat(c.card_class, c.mode), c.staff) << c.card_class << " " << c.mode;
  }
  // Guest cards have no mode to choose by; the class alone decides.
  EXPECT_EQ(GuestPeriodFormat('8'), PeriodFormat::kC);
  EXPECT_EQ(GuestPeriodFormat('9'), PeriodFormat::kC);
  EXPECT_EQ(GuestPeriodFormat('4'), PeriodFormat::kD);
  EXPECT_EQ(GuestPeriodFormat('6'), PeriodFormat::kD);
}

// The first two characters of the type text decide together: 2 followed by 4 qualifies, while 2
// followed by 5 or 4 followed by 4 does not. The comparison is by character, so a lower-case e is
// not a data card.
TEST(CardClass, AllSectorAndKeyRulesCompareCharactersExactly) {
  EXPECT_TRUE(IsAllSectorCard('1', '0'));
  EXPECT_TRUE(IsAllSectorCard('2', '4'));
  EXPECT_FALSE(IsAllSectorCard('2', '5'));
  EXPECT_FALSE(IsAllSectorCard('4', '4'));
  EXPECT_TRUE(IsDataCard('E'));
  EXPECT_FALSE(IsDataCard('e'));
  // Key mode 0 always lets the encoder supply the key; other modes only for the special classes.
  EXPECT_TRUE(WritesWithEncoderKey(0, '8', '0'));
  EXPECT_TRUE(WritesWithEncoderKey(1, '2', '4'));
  EXPECT_TRUE(WritesWithEncoderKey(1, 'E', '0'));
  EXPECT_TRUE(WritesWithEncoderKey(7, '1', '0'));
  EXPECT_FALSE(WritesWithEncoderKey(1, '2', '5'));
  EXPECT_FALSE(WritesWithEncoderKey(1, 'e', '0'));
  EXPECT_FALSE(WritesWithEncoderKey(2, '8', '0'));
}

// Each byte is its offset plus one, so a swapped or shifted field shows up at once. Byte 0 breaks
// the run because its upper digit has to name class 8.
TEST(Record, FieldsSitAtTheirCardOffsets) {
  CardRecord record;
  record.type = {0x81, 0x02, 0x03};
  record.hotel = {0x04, 0x05};
  record.word = {0x06, 0x07};
  record.flag = 0x08;
  std::iota(record.period.begin(), record.period.end(), 0x09);
  std::iota(record.extra.begin(), record.extra.end(), 0x11);
  std::vector<uint8_t> expected(kRecordLength);
  std::iota(expected.begin(), expected.end(), 0x01);
  expected[0] = 0x81;
  EXPECT_THAT(ToBytes(record), ElementsAreArray(expected));
  EXPECT_EQ(CardClass(record), 8);
  record.type[0] = 0x4C;
  EXPECT_EQ(ValidityMode(record), 3);
}

// Going through all 256 bytes shows that no two nibbles share a code, without which decoding could
// not be exact.
TEST(Record, NibbleDecodingUndoesTheEncodingTable) {
  for (int byte = 0; byte < 256; ++byte) {
    const uint8_t plain = static_cast<uint8_t>(byte);
    const uint8_t raw = EncodeNibbles(plain);
    EXPECT_EQ(raw, wire::encoder::kNibbleEncoding[plain >> 4] << 4 |
                       wire::encoder::kNibbleEncoding[plain & 15]);
    EXPECT_EQ(DecodeNibbles(raw), plain);
  }
  CardRecord record;
  record.type = {0x84, 0x00, 0x01};
  record.extra.fill(0xA5);
  // The type bytes are encoded like the rest, so a raw record has to be decoded before its class
  // can be read.
  const RecordBytes raw = EncodeRecord(record);
  EXPECT_EQ(raw[1], EncodeNibbles(0x00));
  EXPECT_THAT(ToBytes(DecodeRecord(raw)), ElementsAreArray(ToBytes(record)));
  // A record of zeros must not look like a fresh card once on the card.
  EXPECT_FALSE(IsBlank(EncodeRecord(CardRecord{})));
}

// How far IsBlank looks depends on the length of the span it gets, so callers must pass the length
// they really read. Zero and 0xFF bytes may be mixed.
TEST(Record, BlankMeansOnlyZeroAndFfBytesInTheTestedLength) {
  std::vector<uint8_t> raw(kRecordLength, 0xFF);
  EXPECT_TRUE(IsBlank(std::span(raw).first(kBlankTestRecordRead)));
  std::fill(raw.begin() + 10, raw.end(), 0x00);
  EXPECT_TRUE(IsBlank(std::span(raw).first(kBlankTestRecordRead)));
  // Byte 29 counts for a whole-record read but not for a two-block read.
  raw[29] = 0x42;
  EXPECT_FALSE(IsBlank(std::span(raw).first(kBlankTestRecordRead)));
  EXPECT_TRUE(IsBlank(std::span(raw).first(kBlankTestShortRead)));
  // Whatever follows the tested bytes does not matter.
  raw[29] = 0xFF;
  raw[40] = 0x42;
  EXPECT_TRUE(IsBlank(std::span(raw).first(kBlankTestRecordRead)));
}

// The order of the two bytes counts: a hotel code of 0x01 0x23 does not match 0x23 0x01.
TEST(Record, OwnershipComparesRecordBytesThreeAndFour) {
  CardRecord record;
  record.hotel = {0x01, 0x23};
  EXPECT_TRUE(BelongsToHotel(record, 0x01, 0x23));
  EXPECT_FALSE(BelongsToHotel(record, 0x01, 0x24));
  EXPECT_FALSE(BelongsToHotel(record, 0x23, 0x01));
}

// Key A follows from the serial alone, while key B also takes the two hotel bytes. A trailer is
// key A in six bytes, four access bytes, then key B in six. Changing any expected value here means
// that cards already issued no longer open with the derived keys.
TEST(SectorKeys, DerivedFromTheSerialAndTheHotelCode) {
  const Serial serial = {0xC1, 0x7E, 0x5A, 0x7D};
  EXPECT_THAT(DerivedKeyA(serial), ElementsAre(0xBF, 0xC1, 0x7E, 0x5A, 0x7D, 0x27));
  EXPECT_THAT(DerivedKeyB(serial, 0x01, 0x23), ElementsAre(0xC0, 0xC1, 0x7E, 0x5A, 0x7D, 0x5D));
  EXPECT_THAT(ToBytes(HotelTrailer(serial, 0x01, 0x23)),
              ElementsAre(0xBF, 0xC1, 0x7E, 0x5A, 0x7D, 0x27, 0x08, 0x77, 0x8F, 0xFF, 0xC0, 0xC1,
                          0x7E, 0x5A, 0x7D, 0x5D));
  EXPECT_THAT(ToBytes(TransportTrailer()),
              ElementsAre(0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x07, 0x80, 0x69, 0xFF, 0xFF,
                          0xFF, 0xFF, 0xFF, 0xFF));
}

// ---- Directory search.

void PutEntry(std::span<uint8_t> bytes, size_t entry, uint16_t aid) {
  // Directory entries are two bytes each, low byte first, so entry 5 occupies bytes 10 and 11.
  bytes[2 * entry] = static_cast<uint8_t>(aid & 0xFF);
  bytes[2 * entry + 1] = static_cast<uint8_t>(aid >> 8);
}

// 0x69 is byte 9 of the transport trailer tested above, so a card in factory state reports no
// directory.
TEST(Directory, KindFromTheTrailerOrTheMapStart) {
  EXPECT_EQ(DirectoryOfTrailer(0xC1), DirectoryKind::kMadVersion1);
  EXPECT_EQ(DirectoryOfTrailer(0xC2), DirectoryKind::kMadVersion2);
  EXPECT_EQ(DirectoryOfTrailer(0x69), DirectoryKind::kNone);
  EXPECT_EQ(DirectoryOfMapStart(0xA0), DirectoryKind::kOwnDirectory);
  EXPECT_EQ(DirectoryOfMapStart(0xA1), DirectoryKind::kNone);
}

TEST(Directory, MadEntriesNameTheirSector) {
  DirectorySearch search;
  std::ranges::fill(search.Map(), 0x00);
  PutEntry(search.Map(), 3, 0x0301);  // another application
  PutEntry(search.Map(), 5, wire::encoder::kLockApplicationId);
  PutEntry(search.Map(), 9, wire::encoder::kLockApplicationId);
  // An entry's index is its sector number, and the first match wins: 5, although 9 carries the
  // identifier too.
  EXPECT_EQ(search.FindInMad(), 5);

  // Version 2 entries follow in sector 16; nothing matches the byte-swapped identifier.
  DirectorySearch second;
  std::ranges::fill(second.Map(), 0x00);
  PutEntry(second.Map(), 7, 0x6A51);
  std::ranges::fill(second.MadVersion2Part(), 0x00);
  // The second part starts at sector 16, so index 4 stands for sector 20. It is reached only
  // because entry 7 of the map, with its bytes swapped, does not count as a match.
  PutEntry(second.MadVersion2Part(), 20 - 16, wire::encoder::kLockApplicationId);
  EXPECT_EQ(second.FindInMad(), 20);

  DirectorySearch none;
  std::ranges::fill(none.Map(), 0x00);
  EXPECT_EQ(none.FindInMad(), std::nullopt);
}

// This directory has one byte per sector instead of two: 0xA0 at the start marks it, 0xAB marks
// the application's sector, and 0xA1 marks the sector where the directory continues.
TEST(Directory, OwnDirectoryBytesAndItsContinuation) {
  DirectorySearch search;
  std::ranges::fill(search.Map(), 0x00);
  search.Map()[0] = 0xA0;
  search.Map()[2] = 0xAB;
  EXPECT_EQ(search.ContinuationSector(), std::nullopt);
  EXPECT_EQ(search.FindInOwnDirectory(), 2);

  DirectorySearch continued;
  std::ranges::fill(continued.Map(), 0x00);
  continued.Map()[0] = 0xA0;
  continued.Map()[7] = 0xA1;
  continued.Map()[9] = 0xA1;
  // Of the two 0xA1 marks the first is used. Until the continuation has been filled in, the search
  // finds nothing, so a caller has to read sector 7 and search again.
  ASSERT_EQ(continued.ContinuationSector(), 7);
  EXPECT_EQ(continued.FindInOwnDirectory(), std::nullopt);
  std::ranges::fill(continued.Continuation(), 0x00);
  continued.Continuation()[3] = 0xAB;
  // The continuation starts at sector 32, so its byte 3 stands for sector 35.
  EXPECT_EQ(continued.FindInOwnDirectory(), 35);
  // Bytes past the eight that describe sectors 32..39 name nothing.
  continued.Continuation()[3] = 0x00;
  // Byte 8 would stand for sector 40, one past the last sector of the card.
  continued.Continuation()[8] = 0xAB;
  EXPECT_EQ(continued.FindInOwnDirectory(), std::nullopt);
}

}  // namespace
}  // namespace tessera
