#include <algorithm>
#include <cstring>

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

// Each minutia reaches only the blocks whose centres lie within the radius, so the sums are
// gathered minutia by minutia; integer sums do not care about the order.
void BuildQualityMap(ParsedTemplate& t) {
  const uint8_t fill = static_cast<uint8_t>(t.quality / kQualityFillDivisor - 1);
  int sum[kQualityRows][kQualityColumns] = {};
  int near[kQualityRows][kQualityColumns] = {};
  constexpr int kReach = 2;  // blocks beyond two either way lie more than 24 pixels off
  for (int i = 0; i < t.count; ++i) {
    const Minutia& m = t.minutiae[i];
    const int row = m.y / kQualityBlockPixels, column = m.x / kQualityBlockPixels;
    for (int r = std::max(row - kReach, 0); r <= std::min(row + kReach, kQualityRows - 1); ++r) {
      for (int c = std::max(column - kReach, 0);
           c <= std::min(column + kReach, kQualityColumns - 1); ++c) {
        const int dx = m.x - (kQualityBlockCentre + kQualityBlockPixels * c);
        const int dy = m.y - (kQualityBlockCentre + kQualityBlockPixels * r);
        if (dx * dx + dy * dy <= kQualityRadiusSquared) {
          sum[r][c] += m.quality;
          ++near[r][c];
        }
      }
    }
  }
  for (int r = 0; r < kQualityRows; ++r) {
    for (int c = 0; c < kQualityColumns; ++c) {
      const bool measured = near[r][c] > 0 && !t.CellMasked(2 * r, 2 * c);
      t.qualityMap[r][c] = measured ? static_cast<uint8_t>(sum[r][c] / near[r][c]) : fill;
    }
  }
}

int PlusTurnWhenNegative(int degrees) { return degrees < 0 ? degrees + kDegreesFull : degrees; }

// Lists fill in index order, so sorting each on the key (phi, index) is the stable order by phi.
// Only the 16-bit keys move while sorting; phi is at least -151 even for directions up to 511.
constexpr int kPhiKeyOffset = 256;
constexpr int kIndexKeyBits = 6;
constexpr int kIndexKeyMask = (1 << kIndexKeyBits) - 1;

uint16_t NeighbourKey(int phi, int index) {
  return static_cast<uint16_t>((phi + kPhiKeyOffset) << kIndexKeyBits | index);
}

void SortKeys(uint16_t* keys, int count) {
  for (int k = 1; k < count; ++k) {
    const uint16_t moving = keys[k];
    int slot = k;
    for (; slot > 0 && keys[slot - 1] > moving; --slot) keys[slot] = keys[slot - 1];
    keys[slot] = moving;
  }
}

// Neighbours within the radius, each pair measured once: the way back is the way there turned
// half a turn, exactly, since PointAngle(-dy, -dx) = PointAngle(dy, dx) + 180 modulo a turn.
void BuildNeighbours(ParsedTemplate& t) {
  uint16_t keys[kMaxMinutiae][kMaxNeighbours];
  uint8_t distance[kMaxMinutiae][kMaxMinutiae];
  uint8_t counts[kMaxMinutiae] = {};
  for (int i = 0; i < t.count; ++i) {
    const Minutia& mi = t.minutiae[i];
    for (int j = i + 1; j < t.count; ++j) {
      const Minutia& mj = t.minutiae[j];
      const int dx = mj.x - mi.x, dy = mj.y - mi.y;
      const int d2 = dx * dx + dy * dy;
      if (d2 == 0 || d2 > kNeighbourRadiusSquared) continue;
      const int there = PointAngle(dy, dx);
      const int back = there < kDegreesHalf ? there + kDegreesHalf : there - kDegreesHalf;
      distance[i][j] = distance[j][i] = static_cast<uint8_t>(RoundDistance(d2));
      keys[i][counts[i]++] = NeighbourKey(PlusTurnWhenNegative(there - mi.theta), j);
      keys[j][counts[j]++] = NeighbourKey(PlusTurnWhenNegative(back - mj.theta), i);
    }
  }
  for (int i = 0; i < t.count; ++i) {
    const int count = counts[i];
    const int theta = t.minutiae[i].theta;
    SortKeys(keys[i], count);
    NeighbourList& list = t.neighbours[i];
    bool phiZero = false;
    for (int k = 0; k < count; ++k) {
      const int j = keys[i][k] & kIndexKeyMask;
      const int phi = (keys[i][k] >> kIndexKeyBits) - kPhiKeyOffset;
      list.phi[k] = static_cast<int16_t>(phi);
      list.distance[k] = distance[i][j];
      list.rho[k] = static_cast<int16_t>(PlusTurnWhenNegative(t.minutiae[j].theta - theta));
      list.kind[k] = t.minutiae[j].kind;
      phiZero |= phi == 0;
    }
    t.neighbourCount[i] = static_cast<uint8_t>(count);
    t.phiZeroPresent[i] = phiZero;
  }
}

bool DirectionsBelowFullTurn(const ParsedTemplate& t) {
  for (int i = 0; i < t.count; ++i) {
    if (t.minutiae[i].theta >= kDegreesFull) return false;
  }
  return true;
}

void BuildIndex(ParsedTemplate& t) {
  NeighbourIndex& index = t.index;
  auto bucketOf = [](int ownerKind, int phi, int rho) {
    return (ownerKind * kPhiBins + (phi >> kPhiBinShift)) * kRhoBins + (rho >> kRhoBinShift);
  };
  uint16_t counts[kIndexBuckets] = {};
  for (int b = 0; b < t.count; ++b) {
    const NeighbourList& list = t.neighbours[b];
    for (int k = 0; k < t.neighbourCount[b]; ++k) {
      ++counts[bucketOf(t.minutiae[b].kind, list.phi[k], list.rho[k])];
    }
  }
  uint16_t next[kIndexBuckets];
  uint16_t total = 0;
  for (int k = 0; k < kIndexBuckets; ++k) {
    index.start[k] = next[k] = total;
    total = static_cast<uint16_t>(total + counts[k]);
  }
  index.start[kIndexBuckets] = total;
  for (int b = 0; b < t.count; ++b) {
    const NeighbourList& list = t.neighbours[b];
    const int count = t.neighbourCount[b];
    for (int k = 0; k < count; ++k) {
      const int bucket = bucketOf(t.minutiae[b].kind, list.phi[k], list.rho[k]);
      index.entries[next[bucket]++] = {list.phi[k],
                                       list.rho[k],
                                       static_cast<uint8_t>(list.distance[k]),
                                       static_cast<uint8_t>(b),
                                       static_cast<uint8_t>(list.kind[k]),
                                       static_cast<uint8_t>(k == count - 1)};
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

  out.count = count;
  out.variant = static_cast<uint8_t>(LowByte(w[0]));
  out.quality = static_cast<uint8_t>(HighByte(w[1]));
  for (int i = 0; i < count; ++i) {
    out.minutiae[i] = DecodeMinutia(w[kMinutiaWordFirst + 2 * i], w[kMinutiaWordFirst + 2 * i + 1]);
  }
  for (int k = 0; k < kReferencePoints; ++k) {
    const uint16_t word = w[kReferenceWordFirst + k];
    out.reference[k] = {kReferenceScale * HighByte(word), kReferenceScale * LowByte(word)};
  }
  out.patternA = static_cast<uint8_t>(HighByte(w[kPatternWord]));
  out.patternB = static_cast<uint8_t>(LowByte(w[kPatternWord]));
  out.patternFlag = PatternFlag(out.patternA, out.patternB);
  std::memcpy(out.maskRows, &w[kMaskWordFirst], sizeof out.maskRows);
  BuildQualityMap(out);
  BuildNeighbours(out);
  out.indexed = DirectionsBelowFullTurn(out);
  if (out.indexed) BuildIndex(out);
  return true;
}

}  // namespace dactyl::matcher
