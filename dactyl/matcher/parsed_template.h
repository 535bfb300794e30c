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

// Room for the largest neighbour list and at least one zero slot behind it.
inline constexpr int kNeighbourStride = kMaxMinutiae;

// One minutia's neighbours, ordered by relative direction phi, each field in its own column so
// the similarity scan reads only what it tests. Slots past the count are never read.
struct NeighbourList {
  int16_t phi[kNeighbourStride];
  int16_t distance[kNeighbourStride];
  int16_t rho[kNeighbourStride];
  int16_t kind[kNeighbourStride];
};

// Every neighbour entry of a template once more, bucketed by the kind of the minutia it belongs
// to, then by phi and rho, so the similarity search visits only entries near the directions it
// looks for instead of scanning every list. Built only when all directions are below a full turn,
// which keeps phi and rho within 0..359.
// A search visits one run of buckets per phi bin, however many rho bins the run spans, so rho
// bins are narrow and phi bins wide.
inline constexpr int kPhiBinShift = 4;
inline constexpr int kRhoBinShift = 3;
inline constexpr int kPhiBins = (kDegreesFull >> kPhiBinShift) + 1;
inline constexpr int kRhoBins = (kDegreesFull >> kRhoBinShift) + 1;
inline constexpr int kIndexBuckets = 2 * kPhiBins * kRhoBins;

struct IndexedNeighbour {
  int16_t phi, rho;
  uint8_t distance;
  uint8_t owner;  // the minutia whose list holds the entry
  uint8_t kind;
  uint8_t last;  // the last entry of its owner's list
};

struct NeighbourIndex {
  // Entries of bucket (ownerKind, phi bin, rho bin) are [start[k], start[k + 1]) for
  // k = (ownerKind * kPhiBins + phiBin) * kRhoBins + rhoBin.
  uint16_t start[kIndexBuckets + 1];
  IndexedNeighbour entries[kMaxMinutiae * kMaxNeighbours];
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
  NeighbourList neighbours[kMaxMinutiae];
  bool indexed;  // every direction below a full turn; `index` is built
  NeighbourIndex index;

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

// Decodes a 256-byte record (either byte order). False when the format marker or the minutia
// count is 0; everything else is taken as decoded.
bool ParseTemplate(std::span<const uint8_t, kTemplateBytes> record, ParsedTemplate& out);

}  // namespace dactyl::matcher
