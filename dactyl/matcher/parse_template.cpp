#include <algorithm>
#include <bit>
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

// Each minutia reaches only the blocks whose centres lie within the radius, so the sums are
// gathered minutia by minutia; integer sums do not care about the order.
void BuildQualityMap(ParsedTemplate& t) {
  const uint8_t fill = static_cast<uint8_t>(t.quality / kQualityFillDivisor - 1);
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

// Entries before they have their place, each with the index of its neighbour, which orders
// entries of equal phi within a structure.
struct Gathered {
  Neighbour entries[kMaxNeighbourEntries];
  uint8_t neighbourIndex[kMaxNeighbourEntries];
  int total;
};

// A structure is ordered by the key (phi, neighbour index); phi is at least -151 even for
// directions up to 511.
constexpr int kPhiKeyOffset = 256;
constexpr int kIndexKeyBits = 6;

int OrderKey(const Neighbour& n, int neighbourIndex) {
  return (n.phi + kPhiKeyOffset) << kIndexKeyBits | neighbourIndex;
}

// Every entry of every local structure, in no particular order; each pair within the radius is
// measured once, since the way back is the way there turned half a turn, exactly:
// PointAngle(-dy, -dx) = PointAngle(dy, dx) + 180 modulo a turn.
int GatherNeighbours(const ParsedTemplate& t, Neighbour* entries, uint8_t* neighbourIndex) {
  int total = 0;
  auto add = [&](const Minutia& from, int fromIndex, const Minutia& to, int toIndex, int direction,
                 int distance) {
    entries[total] = {static_cast<int16_t>(PlusTurnWhenNegative(direction - from.theta)),
                      static_cast<int16_t>(PlusTurnWhenNegative(to.theta - from.theta)),
                      static_cast<uint8_t>(distance),
                      static_cast<uint8_t>(fromIndex),
                      to.kind,
                      false};
    neighbourIndex[total++] = static_cast<uint8_t>(toIndex);
  };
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
      const Minutia& mj = t.minutiae[j];
      const int dx = mj.x - mi.x, dy = mj.y - mi.y;
      const int d2 = dx * dx + dy * dy;
      const int there = PointAngle(dy, dx);
      const int back = there < kDegreesHalf ? there + kDegreesHalf : there - kDegreesHalf;
      const int distance = RoundDistance(d2);
      add(mi, i, mj, j, there, distance);
      add(mj, j, mi, i, back, distance);
    }
  }
  return total;
}

// Counts, the zero-phi flags and the last entry of every structure, which needs no full order.
void MarkStructures(ParsedTemplate& t, Gathered& g) {
  int lastKey[kMaxMinutiae];
  int lastAt[kMaxMinutiae];
  for (int i = 0; i < t.count; ++i) {
    t.neighbourCount[i] = 0;
    t.phiZeroPresent[i] = false;
    lastKey[i] = -1;
  }
  for (int k = 0; k < g.total; ++k) {
    const Neighbour& n = g.entries[k];
    const int key = OrderKey(n, g.neighbourIndex[k]);
    ++t.neighbourCount[n.owner];
    t.phiZeroPresent[n.owner] |= n.phi == 0;
    if (key > lastKey[n.owner]) {
      lastKey[n.owner] = key;
      lastAt[n.owner] = k;
    }
  }
  for (int i = 0; i < t.count; ++i) {
    if (lastKey[i] >= 0) g.entries[lastAt[i]].last = true;
  }
}

bool DirectionsBelowFullTurn(const ParsedTemplate& t) {
  for (int i = 0; i < t.count; ++i) {
    if (t.minutiae[i].theta >= kDegreesFull) return false;
  }
  return true;
}

// Turns counts into running sums four at a time: lane k of x * 0x0001000100010001 is the sum of
// lanes 0..k of x, and no lane overflows since all counts together stay below 65536.
void RunningSums(uint16_t* counts, int n) {
  static_assert(std::endian::native == std::endian::little, "lane k is the k-th count");
  static_assert(kMaxNeighbourEntries < 65536);
  constexpr uint64_t kLanes = 0x0001000100010001;
  uint64_t before = 0;
  int k = 0;
  for (; k + 4 <= n; k += 4) {
    uint64_t x;
    std::memcpy(&x, counts + k, sizeof x);
    x = x * kLanes + before * kLanes;
    std::memcpy(counts + k, &x, sizeof x);
    before = x >> 48;
  }
  for (; k < n; ++k) counts[k] = static_cast<uint16_t>(before += counts[k]);
}

void PlaceInBuckets(ParsedTemplate& t, const Gathered& g) {
  uint16_t* start = t.bucketStart;
  std::fill(start, start + kBuckets + 1, 0);
  uint16_t bucket[kMaxNeighbourEntries];
  for (int k = 0; k < g.total; ++k) {
    const Neighbour& n = g.entries[k];
    bucket[k] = static_cast<uint16_t>(BucketOf(t.minutiae[n.owner].kind, n.phi, n.rho));
    ++start[bucket[k] + 1];
  }
  // Each start serves as the place of its bucket's next entry; once every entry is placed it has
  // moved on to where the next bucket begins, so the starts move back by one.
  RunningSums(start + 1, kBuckets);
  for (int k = 0; k < g.total; ++k) t.neighbours[start[bucket[k]]++] = g.entries[k];
  std::copy_backward(start, start + kBuckets, start + kBuckets + 1);
  start[0] = 0;
  for (int k = 0; k < g.total; ++k) t.neighbourDistance[k] = t.neighbours[k].distance;
  std::fill(t.neighbourDistance + g.total, t.neighbourDistance + g.total + kDistanceLanes, 0);
}

// Structures one after another, each in its own order.
void PlaceInOrder(ParsedTemplate& t, const Gathered& g) {
  int next[kMaxMinutiae];
  for (int i = 0, at = 0; i < t.count; at += t.neighbourCount[i++]) next[i] = at;
  uint8_t neighbourIndex[kMaxNeighbourEntries];
  for (int k = 0; k < g.total; ++k) {
    const int at = next[g.entries[k].owner]++;
    t.neighbours[at] = g.entries[k];
    neighbourIndex[at] = g.neighbourIndex[k];
  }
  for (int i = 0, first = 0; i < t.count; first += t.neighbourCount[i++]) {
    for (int k = first + 1; k < first + t.neighbourCount[i]; ++k) {
      const Neighbour moving = t.neighbours[k];
      const uint8_t movingIndex = neighbourIndex[k];
      const int key = OrderKey(moving, movingIndex);
      int slot = k;
      for (; slot > first && OrderKey(t.neighbours[slot - 1], neighbourIndex[slot - 1]) > key;
           --slot) {
        t.neighbours[slot] = t.neighbours[slot - 1];
        neighbourIndex[slot] = neighbourIndex[slot - 1];
      }
      t.neighbours[slot] = moving;
      neighbourIndex[slot] = movingIndex;
    }
  }
}

void BuildNeighbours(ParsedTemplate& t, TemplateUse use) {
  if (use == TemplateUse::kFirstOnly) {
    uint8_t unused[kMaxNeighbourEntries];
    t.order = NeighbourOrder::kGathered;
    t.neighbourTotal = GatherNeighbours(t, t.neighbours, unused);
    return;
  }
  Gathered g;
  g.total = GatherNeighbours(t, g.entries, g.neighbourIndex);
  t.neighbourTotal = g.total;
  MarkStructures(t, g);
  if (DirectionsBelowFullTurn(t)) {
    t.order = NeighbourOrder::kBuckets;
    PlaceInBuckets(t, g);
  } else {
    t.order = NeighbourOrder::kStructures;
    PlaceInOrder(t, g);
  }
}

}  // namespace

bool ParseTemplate(std::span<const uint8_t, kTemplateBytes> record, ParsedTemplate& out,
                   TemplateUse use) {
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
  BuildNeighbours(out, use);
  return true;
}

}  // namespace dactyl::matcher
