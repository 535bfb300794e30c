// The data card's counts, record area and dump text.
#include "tessera/card/data_card.h"

#include <gtest/gtest.h>

#include <array>
#include <numeric>
#include <vector>

namespace tessera {
namespace {

// A plain count is only capped at the 414 records the area holds. An offset count first loses a
// base of 414 and is then capped: 520 gives 106, 828 gives exactly 414, and 829 would give 415 and
// is cut to 414.
TEST(DataCard, EffectiveCountStaysWithinTheRecordArea) {
  struct Case {
    DataCardKind kind;
    int count;
    int effective;
  };
  const Case cases[] = {
      {DataCardKind::kPlainCount, 0, 0},
      {DataCardKind::kPlainCount, 100, 100},
      {DataCardKind::kPlainCount, 414, 414},
      {DataCardKind::kPlainCount, 500, 414},
      {DataCardKind::kOffsetCount, 520, 106},
      {DataCardKind::kOffsetCount, 828, 414},
      {DataCardKind::kOffsetCount, 829, 414},
      {DataCardKind::kOffsetCount, 65534, 414},
      // Below the base the card holds no records it could name.
      {DataCardKind::kOffsetCount, 414, 0},
      {DataCardKind::kOffsetCount, 100, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EffectiveCount(c.kind, c.count), c.effective) << c.count;
  }
}

TEST(DataCard, KindAndCountFromTheRecordAndHeader) {
  CardRecord record;
  record.type[0] = 0xE1;
  EXPECT_EQ(KindOf(record), DataCardKind::kPlainCount);
  record.type[0] = 0xE2;
  EXPECT_EQ(KindOf(record), DataCardKind::kOffsetCount);

  std::array<uint8_t, kRecordHeaderLength> header{};
  // The count is stored low byte first: 0xF4 + 0x01 * 256 = 500.
  header[24] = 0xF4;
  header[25] = 0x01;
  EXPECT_EQ(RecordCount(header), 500);
  header[24] = 0xFF;
  EXPECT_EQ(RecordCount(header), 0x01FF);
  // Only both bytes at 0xFF mean that there is no count; a single 0xFF above still reads as the
  // number 511.
  header[25] = 0xFF;
  EXPECT_EQ(RecordCount(header), std::nullopt);
}

// Each read contributes its whole records, so 48 bytes of a small sector give 6 and 240 bytes of a
// large one give 30.
int RecordsIn(const std::vector<AreaRead>& reads) {
  return std::accumulate(reads.begin(), reads.end(), 0, [](int sum, const AreaRead& read) {
    return sum + static_cast<int>(read.length / kEventRecordLength);
  });
}

TEST(DataCard, RecordAreaLeavesOutTheHeaderAndApplicationSectors) {
  // Small sectors 2 to 31 without 5 make 29 reads, so index 29 is the first large sector, 32. The
  // sum is 29 * 6 + 8 * 30 = 414.
  const auto usual = RecordAreaReads(5);
  ASSERT_EQ(usual.size(), 37u);
  EXPECT_EQ(usual[0].sector, 2);
  EXPECT_EQ(usual[3].sector, 6);
  EXPECT_EQ(usual[0].length, 48u);
  EXPECT_EQ(usual[29].sector, 32);
  EXPECT_EQ(usual[29].length, 240u);
  EXPECT_EQ(RecordsIn(usual), kRecordAreaCapacity);

  // With the record in sector 1 the header moves to sector 2 and the records start at 3.
  const auto moved = RecordAreaReads(1);
  EXPECT_EQ(moved[0].sector, 3);
  EXPECT_EQ(RecordsIn(moved), kRecordAreaCapacity);

  // An application sector among the large sectors is not read as records either.
  const auto large = RecordAreaReads(34);
  EXPECT_EQ(RecordsIn(large), 30 * 6 + 7 * 30);
  for (const AreaRead& read : large) EXPECT_NE(read.sector, 34);
}

TEST(DataCard, DumpTextHasTheHeaderTheCountAndTwentyCharactersPerRecord) {
  std::array<uint8_t, kRecordHeaderLength> header;
  std::iota(header.begin(), header.end(), 0xE0);
  // Times are stored minute first and dates low byte first: 0x16, 0x11 is 0x1116, whose bits split
  // into year 8, month 8 and day 22.
  const std::vector<uint8_t> events = {
      0x12, 0xAB, 0x7E, 0x45, 0x09, 0x16, 0x11, 0x3C,  // 22 Aug 2008 09:45
      0x00, 0x00, 0x01, 0x59, 0x23, 0x21, 0x35, 0xFF,  // 1 Sep 2026 23:59
  };
  EXPECT_EQ(DumpText(header, events),
            "E0E1E2E3E4E5E6E7E8E9EAEBECEDEEEFF0F1F2F3F4F5F6F7F8F9FAFBFCFDFEFF"
            "0002"
            "12AB7E200808220945"
            "3C"
            "000001202609012359"
            "FF");
  // Without events the 64 header digits and the 4 digits of the count remain.
  EXPECT_EQ(DumpText(header, {}).size(), 68u);
  EXPECT_STREQ(DumpFileName(DataCardKind::kPlainCount), "sjk.txt");
  EXPECT_STREQ(DumpFileName(DataCardKind::kOffsetCount), "sjk1.txt");
}

}  // namespace
}  // namespace tessera
