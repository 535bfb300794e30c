// A template record decoded into what the comparison reads, in a few kilobytes: a gallery keeps
// these in a plain array, and a comparison of two records keeps two on its stack. Local structures
// are not stored entry by entry: every entry follows from the two minutiae and the direction and
// distance between them, which are stored once per pair.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "dactyl/matcher/constants.h"
#include "dactyl/matcher/geometry.h"

namespace dactyl::matcher {

struct Minutia {
  int16_t x, y, theta;
  uint8_t quality, kind;
};

struct Point {
  int x, y;
};

inline constexpr int kMinutiaPairs = kMaxMinutiae * (kMaxMinutiae - 1) / 2;

// Bit 7 of a block byte: the 16 x 16-pixel block is masked. Low bits: the quality map's entry,
// capped at the largest minutia quality, since it is only ever taken the smaller of with one.
inline constexpr uint8_t kBlockMasked = 0x80;
inline constexpr uint8_t kBlockQuality = 0x0F;

// Direction and rounded distance from the lower-indexed minutia of a pair to the other, in one
// word: the direction (0..359) in the low bits, the distance (1..110) above; 0 for two minutiae
// that are not each other's neighbours.
inline constexpr int kPairDirectionBits = 9;
inline constexpr uint16_t kPairDirectionMask = (1u << kPairDirectionBits) - 1;

// One entry of a local structure: neighbour j seen from minutia i.
struct Neighbour {
  int phi;  // the direction to j relative to i's
  int rho;  // j's direction relative to i's
  int distance;
  int kind;  // j's
};

struct ParsedTemplate {
  uint8_t count;
  uint8_t variant;
  uint8_t quality;
  bool patternFlag;
  bool withinTurn;  // every direction lies below a full turn
  uint8_t patternA, patternB;
  Point reference[kReferencePoints];
  uint8_t block[kQualityRows][kQualityColumns];
  Minutia minutiae[kMaxMinutiae];
  uint64_t neighbours[kMaxMinutiae];  // bit j of word i: j is a neighbour of i
  // The neighbour whose entry comes last in i's structure, ordered by phi and then index (only
  // meaningful where i has neighbours).
  uint8_t lastNeighbour[kMaxMinutiae];
  uint64_t phiZero;  // bit i: some neighbour of i lies exactly along its direction
  uint16_t pairs[kMinutiaPairs];

  // Cells of the 8 x 8-pixel grid outside the grid count as masked: a reference point near the
  // border is then never taken to lie in usable area.
  bool CellMasked(int row, int column) const {
    if (row < 0 || row >= kGridRows || column < 0 || column >= kGridColumns) return true;
    return block[row / 2][column / 2] & kBlockMasked;
  }
  bool PixelMasked(int x, int y) const { return CellMasked(y / kCellPixels, x / kCellPixels); }
  // The block byte of a pixel known to lie within the grid (0 <= x < 256, 0 <= y < 304).
  uint8_t BlockAt(unsigned x, unsigned y) const {
    return block[y / kQualityBlockPixels][x / kQualityBlockPixels];
  }
  int QualityAt(unsigned x, unsigned y) const { return BlockAt(x, y) & kBlockQuality; }

  uint16_t Pair(int i, int j) const;
  // Entry j of i's local structure; j must be one of i's neighbours.
  Neighbour Entry(int i, int j) const;
};

// The place of pair (i, j), i < j, in ParsedTemplate::pairs: row i holds j = i + 1 .. 49.
inline constexpr auto kPairRowStart = [] {
  std::array<int16_t, kMaxMinutiae> start{};
  for (int i = 0, at = 0; i < kMaxMinutiae; at += kMaxMinutiae - 1 - i, ++i) {
    start[i] = static_cast<int16_t>(at - i - 1);
  }
  return start;
}();

inline int PairIndex(int i, int j) { return i < j ? kPairRowStart[i] + j : kPairRowStart[j] + i; }

inline uint16_t ParsedTemplate::Pair(int i, int j) const { return pairs[PairIndex(i, j)]; }

inline int PlusTurnWhenNegative(int degrees) {
  return degrees < 0 ? degrees + kDegreesFull : degrees;
}

inline Neighbour ParsedTemplate::Entry(int i, int j) const {
  const uint16_t pair = Pair(i, j);
  int direction = pair & kPairDirectionMask;
  // The way back is the way there turned half a turn, exactly (PointAngle is symmetric so).
  if (i > j) direction += direction < kDegreesHalf ? kDegreesHalf : -kDegreesHalf;
  const Minutia& from = minutiae[i];
  const Minutia& to = minutiae[j];
  return {PlusTurnWhenNegative(direction - from.theta), PlusTurnWhenNegative(to.theta - from.theta),
          pair >> kPairDirectionBits, to.kind};
}

// Decodes a 256-byte record (either byte order). False when the format marker or the minutia
// count is 0; everything else is taken as decoded.
bool ParseTemplate(std::span<const uint8_t, kTemplateBytes> record, ParsedTemplate& out);

}  // namespace dactyl::matcher
