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

// Room for the largest neighbour list plus zero slots behind it, so a scan may read a whole
// vector's width past any entry in use.
inline constexpr int kNeighbourStride = 56;

// One minutia's neighbours, ordered by relative direction phi, each field in its own column so
// the similarity scan reads only what it tests. Slots past the count are zero.
struct NeighbourList {
  int16_t phi[kNeighbourStride];
  int16_t distance[kNeighbourStride];
  int16_t rho[kNeighbourStride];
  int16_t kind[kNeighbourStride];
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
  NeighbourList neighbours[kMaxMinutiae];

  // Cells outside the grid count as masked: a reference point near the border is then never
  // taken to lie in usable area.
  bool CellMasked(int row, int column) const {
    if (row < 0 || row >= kGridRows || column < 0 || column >= kGridColumns) return true;
    return (maskRows[row / 2] >> (kMaskBitsPerRow - 1 - column / 2)) & 1;
  }
  bool PixelMasked(int x, int y) const { return CellMasked(y / kCellPixels, x / kCellPixels); }
};

// Decodes a 256-byte record (either byte order). False when the format marker or the minutia
// count is 0; everything else is taken as decoded.
bool ParseTemplate(std::span<const uint8_t, kTemplateBytes> record, ParsedTemplate& out);

}  // namespace dactyl::matcher
