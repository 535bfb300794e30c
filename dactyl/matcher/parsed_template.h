// A template record decoded into the tables the comparison reads. Fixed size, no allocation:
// a gallery keeps these in a plain array and a comparison keeps two on its stack.
#pragma once

#include <cstdint>
#include <span>

#include "dactyl/matcher/constants.h"

namespace dactyl::matcher {

struct Minutia {
  int16_t x, y, theta;
  uint8_t quality, kind;
};

struct Point {
  int x, y;
};

// One entry of a minutia's local structure: the direction phi of the neighbour relative to the
// minutia, its distance, the neighbour's orientation rho relative to the minutia's, its kind.
struct Neighbour {
  int16_t phi, rho;
  uint8_t distance;
  uint8_t owner;  // the minutia whose local structure holds the entry
  uint8_t kind;
  bool last;  // the last entry of its owner's structure, which is ordered by phi
};

inline constexpr int kMaxNeighbourEntries = kMaxMinutiae * kMaxNeighbours;

// The neighbour entries of a template whose directions all lie below a full turn (so phi and rho
// lie within 0..359) are stored bucketed by the kind of their owner, then by phi and rho: a search
// for the partners of one entry visits only the buckets near the directions it looks for.
// A search visits one run of buckets per phi bin, however many rho bins the run spans, so rho bins
// are narrow and phi bins wide.
inline constexpr int kPhiBinShift = 4;
inline constexpr int kRhoBinShift = 3;
inline constexpr int kPhiBins = (kDegreesFull >> kPhiBinShift) + 1;
inline constexpr int kRhoBins = (kDegreesFull >> kRhoBinShift) + 1;
inline constexpr int kBuckets = 2 * kPhiBins * kRhoBins;

inline constexpr int kDistanceLanes = 16;

inline int BucketOf(int ownerKind, int phi, int rho) {
  return (ownerKind * kPhiBins + (phi >> kPhiBinShift)) * kRhoBins + (rho >> kRhoBinShift);
}

// How a template's neighbour entries are stored.
enum class NeighbourOrder : uint8_t {
  kBuckets,     // every direction below a full turn: bucketed, see BucketOf
  kStructures,  // each minutia's structure in its order, one after another in minutia order
  kGathered,    // in no order and without the last marks, the counts and the zero-phi flags:
                // enough for the first template of a comparison, which only searches with them
};

struct ParsedTemplate {
  int count;
  uint8_t variant;
  uint8_t quality;
  uint8_t patternA, patternB;
  bool patternFlag;
  Point reference[kReferencePoints];
  // The block mask grid held as the record's mask words: cell (row, column) is masked when bit
  // 15 - column / 2 of word row / 2 is set.
  uint16_t maskRows[kMaskRows];
  uint8_t qualityMap[kQualityRows][kQualityColumns];
  Minutia minutiae[kMaxMinutiae];
  uint8_t neighbourCount[kMaxMinutiae];
  bool phiZeroPresent[kMaxMinutiae];  // some neighbour of the minutia lies exactly along it
  NeighbourOrder order;
  int neighbourTotal;
  // With NeighbourOrder::kBuckets, bucket k holds the entries [bucketStart[k], bucketStart[k + 1]).
  uint16_t bucketStart[kBuckets + 1];
  Neighbour neighbours[kMaxNeighbourEntries];
  // With NeighbourOrder::kBuckets, the entries' distances once more, side by side, so that a
  // search can hold many to the passing ones at once; the lanes behind the last are read but not
  // used.
  uint8_t neighbourDistance[kMaxNeighbourEntries + kDistanceLanes];

  // Cells outside the grid count as masked: a reference point near the border is then never
  // taken to lie in usable area.
  bool CellMasked(int row, int column) const {
    if (row < 0 || row >= kGridRows || column < 0 || column >= kGridColumns) return true;
    return (maskRows[row / 2] >> (kMaskBitsPerRow - 1 - column / 2)) & 1;
  }
  bool PixelMasked(int x, int y) const { return CellMasked(y / kCellPixels, x / kCellPixels); }
  // The same for a pixel known to lie within the grid (0 <= x < 256, 0 <= y < 304).
  bool PixelMaskedWithin(unsigned x, unsigned y) const {
    return (maskRows[y / kMaskBlockPixels] >> (kMaskBitsPerRow - 1 - x / kMaskBlockPixels)) & 1;
  }
};

// What a parsed template will be: either side of any number of comparisons, or only the first
// template of one, which needs less (NeighbourOrder::kGathered).
enum class TemplateUse { kEitherSide, kFirstOnly };

// Decodes a 256-byte record (either byte order). False when the format marker or the minutia
// count is 0; everything else is taken as decoded.
bool ParseTemplate(std::span<const uint8_t, kTemplateBytes> record, ParsedTemplate& out,
                   TemplateUse use = TemplateUse::kEitherSide);

}  // namespace dactyl::matcher
