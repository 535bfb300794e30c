#include <gtest/gtest.h>

#include <cstring>

#include "dactyl/matcher/tests/fixtures.h"

namespace dactyl::matcher {
namespace {

using namespace testing;

TEST(ParseTemplate, BothByteOrdersGiveTheSameTemplate) {
  TemplateFields fields = Lattice(23);
  fields.quality = 77;
  fields.maskRows[0] = 0x8001;
  fields.maskRows[18] = 0x1234;
  fields.reference1X = 128;
  fields.reference1Y = 150;
  fields.reference2X = 60;
  fields.reference2Y = 220;
  fields.patternA = 128;
  fields.patternB = 1;
  const Record big = templategen::Encode(fields, ByteOrder::kBigEndian);
  const Record little = templategen::Encode(fields, ByteOrder::kLittleEndian);
  ASSERT_EQ(big[0], 0x03);
  ASSERT_EQ(big[1], 0x01);
  ASSERT_EQ(little[0], 0x01);
  ASSERT_EQ(little[1], 0x03);

  ParsedTemplate x, y;
  ASSERT_TRUE(ParseTemplate(Bytes(big), x));
  ASSERT_TRUE(ParseTemplate(Bytes(little), y));
  EXPECT_EQ(x.count, 23);
  EXPECT_EQ(y.count, 23);
  EXPECT_EQ(y.variant, 1);
  EXPECT_EQ(y.quality, 77);
  EXPECT_EQ(y.reference[0].x, 128);
  EXPECT_EQ(y.reference[1].y, 220);
  EXPECT_TRUE(y.patternFlag);
  // Parsing sets every byte, so the two must agree byte for byte.
  EXPECT_EQ(std::memcmp(&x, &y, sizeof x), 0);
}

TEST(ParseTemplate, OnlyTheThreeMarkersSelectMostSignificantFirst) {
  struct Case {
    uint8_t first, second;
    bool bigEndian;
  } cases[] = {{0x03, 0x02, true},  {0x23, 0x01, true},  {0x03, 0x01, true},
               {0x03, 0x03, false}, {0x02, 0x03, false}, {0x01, 0x23, false}};
  for (const Case& c : cases) {
    Record r = templategen::Encode(Lattice(3), ByteOrder::kBigEndian);
    r[0] = c.first;
    r[1] = c.second;
    // Only the right reading finds a count of 2; the wrong one finds 0 and fails.
    r[2] = c.bigEndian ? 0 : 2;
    r[3] = c.bigEndian ? 2 : 0;
    ParsedTemplate t;
    ASSERT_TRUE(ParseTemplate(Bytes(r), t)) << int(c.first) << " " << int(c.second);
    EXPECT_EQ(t.count, 2);
    EXPECT_EQ(t.variant, c.bigEndian ? c.second : c.first);
  }
}

TEST(ParseTemplate, CountAndMarkerBounds) {
  // Only the three markers read most significant first, so other markers are stored the other way.
  struct Case {
    int marker, variant, countByte;
    ByteOrder order;
    bool parses;
    int count;
  } cases[] = {
      {3, 1, 60, ByteOrder::kBigEndian, true, 50},
      {3, 1, 60, ByteOrder::kLittleEndian, true, 50},
      {3, 1, 255, ByteOrder::kBigEndian, true, 50},
      {3, 1, 50, ByteOrder::kLittleEndian, true, 50},
      {3, 1, 1, ByteOrder::kBigEndian, true, 1},
      {3, 1, 0, ByteOrder::kBigEndian, false, 0},
      {3, 1, 0, ByteOrder::kLittleEndian, false, 0},
      {0, 1, 10, ByteOrder::kLittleEndian, false, 0},
      {0, 0, 10, ByteOrder::kBigEndian, false, 0},
      {0x80, 7, 10, ByteOrder::kLittleEndian, true, 10},
  };
  for (const Case& c : cases) {
    TemplateFields fields = Lattice(50, 10, 10);
    fields.marker = c.marker;
    fields.variant = c.variant;
    fields.countByte = c.countByte;
    ParsedTemplate t;
    const Record r = templategen::Encode(fields, c.order);
    ASSERT_EQ(ParseTemplate(Bytes(r), t), c.parses) << c.marker << " " << c.countByte;
    if (c.parses) {
      EXPECT_EQ(t.count, c.count);
    }
  }
}

TEST(ParseTemplate, MinutiaFieldsComeFromTheirBits) {
  TemplateFields fields;
  fields.minutiae = {{511, 0, 511, 15, 1}, {0, 511, 0, 0, 0}, {300, 17, 359, 7, 1}};
  const ParsedTemplate t = Parse(fields, ByteOrder::kLittleEndian);
  const Minutia expected[] = {{511, 0, 511, 15, 1}, {0, 511, 0, 0, 0}, {300, 17, 359, 7, 1}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(t.minutiae[i].x, expected[i].x);
    EXPECT_EQ(t.minutiae[i].y, expected[i].y);
    EXPECT_EQ(t.minutiae[i].theta, expected[i].theta);
    EXPECT_EQ(t.minutiae[i].quality, expected[i].quality);
    EXPECT_EQ(t.minutiae[i].kind, expected[i].kind);
  }
}

TEST(ParseTemplate, PatternFlagNeedsBOneAndAZeroOrHalf) {
  struct Case {
    int a, b;
    bool flag;
  } cases[] = {{0, 1, true},  {128, 1, true}, {1, 1, false},   {64, 1, false},
               {0, 0, false}, {0, 2, false},  {0, 129, false}, {255, 1, false}};
  for (const Case& c : cases) {
    TemplateFields fields = Lattice(2);
    fields.patternA = c.a;
    fields.patternB = c.b;
    EXPECT_EQ(Parse(fields).patternFlag, c.flag) << c.a << "," << c.b;
  }
}

TEST(ParseTemplate, MaskBitCoversTwoByTwoCellsFromTheLeft) {
  TemplateFields fields = Lattice(2);
  fields.maskRows[0] = 0x8000;   // leftmost block of the top row
  fields.maskRows[18] = 0x0001;  // rightmost block of the bottom row
  const ParsedTemplate t = Parse(fields);
  EXPECT_TRUE(t.CellMasked(0, 0));
  EXPECT_TRUE(t.CellMasked(1, 1));
  EXPECT_FALSE(t.CellMasked(0, 2));
  EXPECT_FALSE(t.CellMasked(2, 0));
  EXPECT_TRUE(t.CellMasked(36, 30));
  EXPECT_TRUE(t.CellMasked(37, 31));
  EXPECT_FALSE(t.CellMasked(37, 29));
  EXPECT_TRUE(t.PixelMasked(15, 15));
  EXPECT_FALSE(t.PixelMasked(16, 15));
  for (unsigned y = 0; y < 304; ++y) {
    for (unsigned x = 0; x < 256; ++x) {
      ASSERT_EQ((t.BlockAt(x, y) & kBlockMasked) != 0, t.PixelMasked(x, y));
    }
  }
  // Outside the grid counts as masked.
  EXPECT_TRUE(t.CellMasked(-1, 5));
  EXPECT_TRUE(t.CellMasked(5, 32));
  EXPECT_TRUE(t.CellMasked(38, 5));
}

// The map is only ever taken the smaller of with a minutia's quality (0..15), so it is kept capped
// at 15: a fill of 255 (quality below 6) or 41 (quality 255) is held as 15.
TEST(ParseTemplate, QualityMapFillFollowsTemplateQuality) {
  struct Case {
    int quality, fill;
  } cases[] = {{0, 15}, {1, 15}, {5, 15}, {6, 0}, {11, 0}, {12, 1}, {60, 9}, {100, 15}, {255, 15}};
  for (const Case& c : cases) {
    TemplateFields fields;
    fields.quality = c.quality;
    fields.minutiae = {{8, 8, 0, 9, 0}};
    const ParsedTemplate t = Parse(fields);
    EXPECT_EQ(t.QualityAt(8, 8), 9) << c.quality;
    EXPECT_EQ(t.QualityAt(255, 303), c.fill) << c.quality;
  }
}

TEST(ParseTemplate, QualityMapAveragesWithinTwentyFourPixelsOfUnmaskedBlocks) {
  TemplateFields fields;
  // Around block (2, 2), centre (40, 40): two within 24 pixels (d2 = 0 and 576), one just beyond
  // (d2 = 578).
  fields.minutiae = {{40, 40, 0, 9, 0}, {40 + 24, 40, 0, 4, 0}, {40 + 17, 40 + 17, 0, 15, 1}};
  fields.quality = 100;
  TemplateFields masked = fields;
  masked.maskRows[2] = 0x2000;  // block (2, 2)
  const ParsedTemplate t = Parse(fields);
  EXPECT_EQ(t.QualityAt(40, 40), (9 + 4) / 2);
  EXPECT_EQ(Parse(masked).QualityAt(40, 40), 15);
}

TEST(ParseTemplate, NeighboursLieWithinTheRadiusAndNeverAtTheSamePoint) {
  TemplateFields fields;
  fields.minutiae = {
      {100, 100, 0, 5, 0},
      {210, 100, 0, 5, 1},   // d2 = 12100: a neighbour
      {210, 101, 0, 5, 0},   // d2 = 12101: not
      {100, 100, 90, 5, 0},  // the same point: not
  };
  const ParsedTemplate t = Parse(fields);
  const std::vector<IndexedEntry> first = Structure(t, 0);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].neighbour, 1);
  EXPECT_EQ(first[0].entry.distance, 110);
  EXPECT_EQ(first[0].entry.kind, 1);
  EXPECT_EQ(Structure(t, 3).size(), 1u);
}

// Entries are not stored in their order; what the comparison reads of it is kept: the last
// entry of each structure and whether one lies exactly along the minutia.
TEST(ParseTemplate, NeighboursAscendInRelativeDirectionKeepingIndexOrderOnTies) {
  TemplateFields fields;
  fields.minutiae = {
      {100, 100, 90, 5, 0}, {100, 150, 10, 5, 0},  // straight down: 90 - 90 = 0
      {150, 100, 20, 5, 1},                        // right: 0 - 90 + 360 = 270
      {100, 130, 30, 5, 1},                        // down again, phi 0, after index 1
      {50, 100, 300, 5, 0},                        // left: 180 - 90 = 90
      {130, 100, 40, 5, 0},                        // right again, phi 270, after index 2
  };
  const std::vector<IndexedEntry> inOrder = {{1, {0, 280, 50, 0}},
                                             {3, {0, 300, 30, 1}},
                                             {4, {90, 210, 50, 0}},
                                             {2, {270, 290, 50, 1}},
                                             {5, {270, 310, 30, 0}}};
  TemplateFields beyondTurn = fields;
  beyondTurn.minutiae.push_back({400, 400, 400, 5, 0});  // no one's neighbour

  for (const bool withinTurn : {true, false}) {
    const ParsedTemplate t = Parse(withinTurn ? fields : beyondTurn);
    ASSERT_EQ(t.withinTurn, withinTurn);
    EXPECT_EQ(t.phiZero & 1, 1u);
    EXPECT_EQ(t.lastNeighbour[0], 5);
    const std::vector<IndexedEntry> stored = Structure(t, 0);
    ASSERT_EQ(stored.size(), inOrder.size());
    for (size_t k = 0; k < stored.size(); ++k) {
      EXPECT_EQ(stored[k].neighbour, inOrder[k].neighbour) << k;
      EXPECT_EQ(Fields(stored[k].entry), Fields(inOrder[k].entry)) << k;
    }
  }
}

}  // namespace
}  // namespace dactyl::matcher
