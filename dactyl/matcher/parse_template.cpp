#include <algorithm>
#include <cstring>
#include <iterator>

#include "dactyl/matcher/geometry.h"
#include "dactyl/matcher/parsed_template.h"

namespace dactyl::matcher {
namespace {

using Words = uint16_t[kTemplateWords];

bool StoredBigEndian(std::span<const uint8_t, kTemplateBytes> record) {
  for (const auto& marker : kBigEndianMarkers) {
    if (record[0] == marker[0] && record[1] == marker[1]) return true;
  }
  return false;
}

void ReadWords(std::span<const uint8_t, kTemplateBytes> record, Words& words) {
  const int high = StoredBigEndian(record) ? 0 : 1;
  for (int k = 0; k < kTemplateWords; ++k) {
    words[k] = static_cast<uint16_t>(record[2 * k + high] << 8 | record[2 * k + 1 - high]);
  }
}

int HighByte(uint16_t word) { return word >> 8; }
int LowByte(uint16_t word) { return word & 0xFF; }

Minutia DecodeMinutia(uint16_t high, uint16_t low) {
  const uint32_t v = static_cast<uint32_t>(high) << 16 | low;
  return {static_cast<int16_t>(v >> kMinutiaXShift & kNineBits),
          static_cast<int16_t>(v >> kMinutiaYShift & kNineBits),
          static_cast<int16_t>(v >> kMinutiaThetaShift & kNineBits),
          static_cast<uint8_t>(v >> kMinutiaQualityShift & kQualityBits),
          static_cast<uint8_t>(v & kKindBit)};
}

bool PatternFlag(int a, int b) { return ((2 * a) % 256) * 256 + 2 * b == kPatternFlagValue; }

// The blocks along one axis whose centres 8 + 16k lie within the radius of a coordinate v (0..511):
// k from ceil((v - 32) / 16), taken without dividing a negative number, to (v + 16) / 16.
struct BlockSpan {
  int first, last;
};
BlockSpan BlocksNear(int v, int blocks) {
  constexpr int kRadius = 24;
  static_assert(kRadius * kRadius == kQualityRadiusSquared);
  constexpr int kLowest = kQualityBlockCentre + kRadius;  // v - kLowest may be negative
  constexpr int kLift = 2 * kQualityBlockPixels;          // makes it nonnegative
  static_assert(kLift >= kLowest);
  const int first = (v - kLowest + kQualityBlockPixels - 1 + kLift) / kQualityBlockPixels -
                    kLift / kQualityBlockPixels;
  const int last = (v - kQualityBlockCentre + kRadius) / kQualityBlockPixels;
  return {std::max(first, 0), std::min(last, blocks - 1)};
}

// One mask bit covers one block; bit 15 of a row is its leftmost block.
void MarkMaskedBlocks(const Words& w, ParsedTemplate& t) {
  for (int r = 0; r < kQualityRows; ++r) {
    const uint16_t row = w[kMaskWordFirst + r];
    for (int c = 0; c < kQualityColumns; ++c) {
      t.block[r * kQualityColumns + c] = (row >> (kMaskBitsPerRow - 1 - c) & 1) ? kBlockMasked : 0;
    }
  }
}

// Each minutia reaches only the blocks whose centres lie within the radius, so the sums are
// gathered minutia by minutia; integer sums do not care about the order.
void AddQualityMap(ParsedTemplate& t) {
  const int fill = static_cast<uint8_t>(t.quality / kQualityFillDivisor - 1);
  int sum[kQualityRows][kQualityColumns] = {};
  int near[kQualityRows][kQualityColumns] = {};
  for (int i = 0; i < t.count; ++i) {
    const Minutia& m = t.minutiae[i];
    const BlockSpan rows = BlocksNear(m.y, kQualityRows),
                    columns = BlocksNear(m.x, kQualityColumns);
    for (int r = rows.first; r <= rows.last; ++r) {
      for (int c = columns.first; c <= columns.last; ++c) {
        const int dx = m.x - (kQualityBlockCentre + kQualityBlockPixels * c);
        const int dy = m.y - (kQualityBlockCentre + kQualityBlockPixels * r);
        // Whether the minutia lies within the radius is a coin toss: added without a branch.
        const int within = dx * dx + dy * dy <= kQualityRadiusSquared;
        sum[r][c] += within * m.quality;
        near[r][c] += within;
      }
    }
  }
  for (int r = 0; r < kQualityRows; ++r) {
    for (int c = 0; c < kQualityColumns; ++c) {
      uint8_t& b = t.block[r * kQualityColumns + c];
      const int mean = sum[r][c] / (near[r][c] + (near[r][c] == 0));  // 0 / 1 where none
      const int measured = (near[r][c] > 0) & ((b & kBlockMasked) == 0);
      const int value = fill + ((mean - fill) & -measured);  // without a branch: a coin toss
      b |= static_cast<uint8_t>(std::min<int>(value, kBlockQuality));
    }
  }
}

// A structure is ordered by the key (phi, neighbour index); phi is at least -151 even for
// directions up to 511.
constexpr int kPhiKeyOffset = 256;
constexpr int kIndexKeyBits = 6;

int OrderKey(int phi, int neighbour) { return (phi + kPhiKeyOffset) << kIndexKeyBits | neighbour; }

// Entry j of i's structure, and what its order decides: its last entry, and whether an entry
// with phi 0 (which comes first whenever every phi is at least 0) ends every scan that starts on
// it.
struct Structures {
  int lastKey[kMaxMinutiae];

  void Add(ParsedTemplate& t, int owner, int neighbour, int direction, int distance) {
    const int phi = PlusTurnWhenNegative(direction - t.minutiae[owner].theta);
    t.structure[owner][neighbour] =
        static_cast<uint16_t>((phi & kEntryPhiMask) | distance << kEntryPhiBits);
    t.neighbours[owner] |= uint64_t{1} << neighbour;
    const int key = OrderKey(phi, neighbour);
    // Which entry comes last is a coin toss until the end: kept without a branch.
    const int later = -static_cast<int>(key > lastKey[owner]);  // all ones when later
    lastKey[owner] = (key & later) | (lastKey[owner] & ~later);
    t.lastNeighbour[owner] =
        static_cast<uint8_t>((neighbour & later) | (t.lastNeighbour[owner] & ~later));
    t.phiZero |= static_cast<uint64_t>(phi == 0) << owner;
  }
};

// Every pair within the radius is measured once, since the way back is the way there turned half
// a turn, exactly: PointAngle(-dy, -dx) = PointAngle(dy, dx) + 180 modulo a turn.
void MeasurePairs(ParsedTemplate& t) {
  Structures structures;
  std::fill(structures.lastKey, structures.lastKey + kMaxMinutiae, -1);
  for (int i = 0; i < t.count; ++i) {
    const Minutia& mi = t.minutiae[i];
    // Whether a minutia lies within the radius is a coin toss: the near ones are gathered first,
    // without a branch each.
    uint8_t near[kMaxMinutiae];
    int nearCount = 0;
    for (int j = i + 1; j < t.count; ++j) {
      const int dx = t.minutiae[j].x - mi.x, dy = t.minutiae[j].y - mi.y;
      const unsigned d2 = static_cast<unsigned>(dx * dx + dy * dy);
      near[nearCount] = static_cast<uint8_t>(j);
      nearCount += d2 - 1 < kNeighbourRadiusSquared;  // neither the same point nor too far
    }
    for (int k = 0; k < nearCount; ++k) {
      const int j = near[k];
      const int dx = t.minutiae[j].x - mi.x, dy = t.minutiae[j].y - mi.y;
      const int there = PointAngle(dy, dx);
      const int back = there < kDegreesHalf ? there + kDegreesHalf : there - kDegreesHalf;
      const int distance = RoundDistance(dx * dx + dy * dy);
      structures.Add(t, i, j, there, distance);
      structures.Add(t, j, i, back, distance);
    }
  }
}

}  // namespace

bool ParseTemplate(std::span<const uint8_t, kTemplateBytes> record, ParsedTemplate& out) {
  Words w;
  ReadWords(record, w);
  if (HighByte(w[0]) == 0) return false;
  const int count = LowByte(w[1]) > kMaxMinutiae ? kMaxMinutiae : LowByte(w[1]);
  if (count == 0) return false;

  // Every byte is set, so two parses of one record compare equal byte for byte.
  std::memset(&out, 0, sizeof out);
  out.count = static_cast<uint8_t>(count);
  out.variant = static_cast<uint8_t>(LowByte(w[0]));
  out.quality = static_cast<uint8_t>(HighByte(w[1]));
  out.withinTurn = true;
  for (int i = 0; i < count; ++i) {
    out.minutiae[i] = DecodeMinutia(w[kMinutiaWordFirst + 2 * i], w[kMinutiaWordFirst + 2 * i + 1]);
    out.withinTurn &= out.minutiae[i].theta < kDegreesFull;
  }
  for (int k = 0; k < kReferencePoints; ++k) {
    const uint16_t word = w[kReferenceWordFirst + k];
    out.reference[k] = {kReferenceScale * HighByte(word), kReferenceScale * LowByte(word)};
  }
  out.patternA = static_cast<uint8_t>(HighByte(w[kPatternWord]));
  out.patternB = static_cast<uint8_t>(LowByte(w[kPatternWord]));
  out.patternFlag = PatternFlag(out.patternA, out.patternB);
  MarkMaskedBlocks(w, out);
  std::fill(out.block + kOutsideBlock, std::end(out.block), kBlockMasked);
  AddQualityMap(out);
  MeasurePairs(out);
  return true;
}

}  // namespace dactyl::matcher
