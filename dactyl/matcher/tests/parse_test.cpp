#include <gtest/gtest.h>

#include <cstring>

#include "dactyl/matcher/tests/fixtures.h"

namespace dactyl::matcher {
namespace {

using namespace testing;

bool SameNeighbours(const ParsedTemplate& x, const ParsedTemplate& y, int i) {
  if (x.neighbourCount[i] != y.neighbourCount[i]) return false;
  const NeighbourList &p = x.neighbours[i], &q = y.neighbours[i];
  for (int k = 0; k < x.neighbourCount[i]; ++k) {
    if (p.phi[k] != q.phi[k] || p.distance[k] != q.distance[k] || p.rho[k] != q.rho[k] ||
        p.kind[k] != q.kind[k]) {
      return false;
    }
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
  ASSERT_EQ(t.neighbourCount[0], 1);
  EXPECT_EQ(t.neighbours[0].distance[0], 110);
  EXPECT_EQ(t.neighbours[0].kind[0], 1);
  EXPECT_EQ(t.neighbourCount[3], 1);
}

TEST(ParseTemplate, NeighboursAscendInRelativeDirectionKeepingIndexOrderOnTies) {
  TemplateFields fields;
  fields.minutiae = {
      {100, 100, 90, 5, 0}, {100, 150, 10, 5, 0},  // straight down: 90 - 90 = 0
      {150, 100, 20, 5, 1},                        // right: 0 - 90 + 360 = 270
      {100, 130, 30, 5, 1},                        // down again, phi 0, after index 1
      {50, 100, 300, 5, 0},                        // left: 180 - 90 = 90
  };
  const ParsedTemplate t = Parse(fields);
  const NeighbourList& n = t.neighbours[0];
  ASSERT_EQ(t.neighbourCount[0], 4);
  const int phi[] = {0, 0, 90, 270}, distance[] = {50, 30, 50, 50}, rho[] = {280, 300, 210, 290},
            kind[] = {0, 1, 0, 1};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(n.phi[k], phi[k]) << k;
    EXPECT_EQ(n.distance[k], distance[k]) << k;
    EXPECT_EQ(n.rho[k], rho[k]) << k;
    EXPECT_EQ(n.kind[k], kind[k]) << k;
  }
}

}  // namespace
}  // namespace dactyl::matcher
