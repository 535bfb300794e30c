// A template record decoded into what the comparison reads, in a few kilobytes: a gallery keeps
// these in a plain array, and a comparison of two records keeps two on its stack. Local structures
// are stored as one word per entry (phi and distance) in a table of every minutia against every
// other; the rest of an entry follows from the two minutiae.
#pragma once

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

// Bit 7 of a block byte: the 16 x 16-pixel block is masked. Low bits: the quality map's entry,
// capped at the largest minutia quality, since it is only ever taken the smaller of with one.
// Blocks are held row by row, and one more after them stands for everything outside the image
// (with three more masked bytes behind it, which vector lanes read along with it).
inline constexpr uint8_t kBlockMasked = 0x80;
inline constexpr uint8_t kBlockQuality = 0x0F;
inline constexpr int kBlocks = kQualityRows * kQualityColumns;
inline constexpr int kOutsideBlock = kBlocks;

inline int BlockIndex(unsigned x, unsigned y) {
  return static_cast<int>(y / kQualityBlockPixels * kQualityColumns + x / kQualityBlockPixels);
}

// Entry j of minutia i's structure in one word: phi in the low bits (negative values, which
// directions beyond a full turn give, wrapped into 360..511), the rounded distance (1..110)
// above; 0 when j is not a neighbour of i.
inline constexpr int kEntryPhiBits = 9;
inline constexpr uint16_t kEntryPhiMask = (1u << kEntryPhiBits) - 1;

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
  uint8_t block[kBlocks + 4];
  Minutia minutiae[kMaxMinutiae];
  uint64_t neighbours[kMaxMinutiae];  // bit j of word i: j is a neighbour of i
  // The neighbour whose entry comes last in i's structure, ordered by phi and then index (only
  // meaningful where i has neighbours).
  uint8_t lastNeighbour[kMaxMinutiae];
  uint64_t phiZero;  // bit i: some neighbour of i lies exactly along its direction
  uint16_t structure[kMaxMinutiae][kMaxMinutiae];

  // Cells of the 8 x 8-pixel grid outside the grid count as masked: a reference point near the
  // border is then never taken to lie in usable area.
  bool CellMasked(int row, int column) const {
    if (row < 0 || row >= kGridRows || column < 0 || column >= kGridColumns) return true;
    return block[row / 2 * kQualityColumns + column / 2] & kBlockMasked;
  }
  bool PixelMasked(int x, int y) const { return CellMasked(y / kCellPixels, x / kCellPixels); }
  // The block byte of a pixel known to lie within the grid (0 <= x < 256, 0 <= y < 304).
  uint8_t BlockAt(unsigned x, unsigned y) const { return block[BlockIndex(x, y)]; }
  int QualityAt(unsigned x, unsigned y) const { return BlockAt(x, y) & kBlockQuality; }

  // Entry j of i's local structure; j must be one of i's neighbours. The second form only for
  // templates within a full turn.
  Neighbour Entry(int i, int j) const;
  Neighbour EntryWithinTurn(int i, int j) const;
};

inline int PlusTurnWhenNegative(int degrees) {
  return degrees < 0 ? degrees + kDegreesFull : degrees;
}

inline Neighbour ParsedTemplate::EntryWithinTurn(int i, int j) const {
  const uint16_t entry = structure[i][j];
  return {entry & kEntryPhiMask, PlusTurnWhenNegative(minutiae[j].theta - minutiae[i].theta),
          entry >> kEntryPhiBits, minutiae[j].kind};
}

inline Neighbour ParsedTemplate::Entry(int i, int j) const {
  Neighbour n = EntryWithinTurn(i, j);
  if (n.phi >= kDegreesFull) n.phi -= 1 << kEntryPhiBits;
  return n;
}

// Decodes a 256-byte record (either byte order). False when the format marker or the minutia
// count is 0; everything else is taken as decoded.
bool ParseTemplate(std::span<const uint8_t, kTemplateBytes> record, ParsedTemplate& out);

}  // namespace dactyl::matcher
