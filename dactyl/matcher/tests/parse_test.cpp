#include <gtest/gtest.h>

#include <cstring>

#include "dactyl/matcher/tests/fixtures.h"

namespace dactyl::matcher {
namespace {

using namespace testing;

bool SameNeighbours(const ParsedTemplate& x, const ParsedTemplate& y, int i) {
  const std::vector<Neighbour> p = Structure(x, i), q = Structure(y, i);
  if (p.size() != q.size()) return false;
  for (size_t k = 0; k < p.size(); ++k) {
    if (Fields(p[k]) != Fields(q[k]) || p[k].last != q[k].last) return false;
  }
  return true;
}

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
  EXPECT_EQ(std::memcmp(x.maskRows, y.maskRows, sizeof x.maskRows), 0);
  EXPECT_EQ(std::memcmp(x.qualityMap, y.qualityMap, sizeof x.qualityMap), 0);
  EXPECT_EQ(std::memcmp(x.minutiae, y.minutiae, sizeof(Minutia) * x.count), 0);
  for (int i = 0; i < 23; ++i) EXPECT_TRUE(SameNeighbours(x, y, i)) << i;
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
    for (unsigned x = 0; x < 256; ++x) ASSERT_EQ(t.PixelMaskedWithin(x, y), t.PixelMasked(x, y));
  }
  // Outside the grid counts as masked.
  EXPECT_TRUE(t.CellMasked(-1, 5));
  EXPECT_TRUE(t.CellMasked(5, 32));
  EXPECT_TRUE(t.CellMasked(38, 5));
}

TEST(ParseTemplate, QualityMapFillFollowsTemplateQuality) {
  struct Case {
    int quality, fill;
  } cases[] = {{0, 255}, {1, 255}, {5, 255}, {6, 0}, {11, 0}, {12, 1}, {100, 15}, {255, 41}};
  for (const Case& c : cases) {
    TemplateFields fields;
    fields.quality = c.quality;
    fields.minutiae = {{8, 8, 0, 9, 0}};
    const ParsedTemplate t = Parse(fields);
    EXPECT_EQ(t.qualityMap[0][0], 9) << c.quality;
    EXPECT_EQ(t.qualityMap[18][15], c.fill) << c.quality;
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
  EXPECT_EQ(t.qualityMap[2][2], (9 + 4) / 2);
  EXPECT_EQ(Parse(masked).qualityMap[2][2], 15);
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
  const std::vector<Neighbour> first = Structure(t, 0);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(t.neighbourCount[0], 1);
  EXPECT_EQ(first[0].distance, 110);
  EXPECT_EQ(first[0].kind, 1);
  EXPECT_EQ(Structure(t, 3).size(), 1u);
}

// Only the last entry of a structure and the zero-phi flag depend on its order, so that is all a
// bucketed template keeps of it; structures stored one after another (some direction at or
// beyond a full turn) keep the whole order.
TEST(ParseTemplate, NeighboursAscendInRelativeDirectionKeepingIndexOrderOnTies) {
  TemplateFields fields;
  fields.minutiae = {
      {100, 100, 90, 5, 0}, {100, 150, 10, 5, 0},  // straight down: 90 - 90 = 0
      {150, 100, 20, 5, 1},                        // right: 0 - 90 + 360 = 270
      {100, 130, 30, 5, 1},                        // down again, phi 0, after index 1
      {50, 100, 300, 5, 0},                        // left: 180 - 90 = 90
      {130, 100, 40, 5, 0},                        // right again, phi 270, after index 2
  };
  // Owner 0, each entry with the index of its neighbour.
  const std::vector<Neighbour> inOrder = {{0, 280, 50, 0, 0, false},    // 1
                                          {0, 300, 30, 0, 1, false},    // 3
                                          {90, 210, 50, 0, 0, false},   // 4
                                          {270, 290, 50, 0, 1, false},  // 2
                                          {270, 310, 30, 0, 0, true}};  // 5
  TemplateFields ordered = fields;
  ordered.minutiae.push_back({400, 400, 400, 5, 0});  // beyond a full turn, no one's neighbour

  for (const bool bucketed : {true, false}) {
    const ParsedTemplate t = Parse(bucketed ? fields : ordered);
    ASSERT_EQ(t.order == NeighbourOrder::kBuckets, bucketed);
    EXPECT_EQ(t.neighbourCount[0], 5);
    EXPECT_TRUE(t.phiZeroPresent[0]);
    const std::vector<Neighbour> stored = bucketed ? Unordered(Structure(t, 0)) : Structure(t, 0);
    const std::vector<Neighbour> expected = bucketed ? Unordered(inOrder) : inOrder;
    ASSERT_EQ(stored.size(), expected.size());
    for (size_t k = 0; k < stored.size(); ++k) {
      EXPECT_EQ(Fields(stored[k]), Fields(expected[k])) << k << (bucketed ? " bucketed" : "");
      EXPECT_EQ(stored[k].last, expected[k].last) << k << (bucketed ? " bucketed" : "");
    }
  }
}

}  // namespace
}  // namespace dactyl::matcher
