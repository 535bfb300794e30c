// What a comparison works out about its first template alone. A gallery search compares one
// probe with every template of the gallery, so it works this out once, in a Probe.
#pragma once

#include <cstdint>
#include <vector>

#include "dactyl/matcher/constants.h"
#include "dactyl/matcher/parsed_template.h"
#include "dactyl/matcher/similarity.h"

namespace dactyl::matcher {

// A minutia seen from a centre: the direction and the distance of the vector to it, with what
// pairing and the pair scores read.
struct Polar {
  int16_t dir, dist;
  int16_t x, y, theta;
  uint8_t quality, kind;
  int32_t distanceSquared;
};

// Pairing looks for the minutiae of the first template that a minutia of the second, seen from
// the same centre, may pair with. Sets of the first's minutiae (bit i for minutia i) by the
// direction, the distance and the orientation of such a partner, each a little wider than the
// pairing tests allow: the three sets together leave next to nothing to test.
inline constexpr int kDirectionCellShift = 3;
inline constexpr int kDirectionCells = kDegreesFull >> kDirectionCellShift;
inline constexpr int kDistanceCellShift = 4;
inline constexpr int kDistanceCells = (kMaxDistance >> kDistanceCellShift) + 1;
inline constexpr int kThetaCellShift = 3;
inline constexpr int kThetaCells = kDegreesFull >> kThetaCellShift;

// Every minutia of a first template seen from one of them, the centre of a candidate: the same
// for the three rotations of the candidate, and for every candidate with that centre.
struct CentreView {
  Polar polar[kMaxMinutiae];
  double u[kMaxMinutiae], v[kMaxMinutiae];  // offsets from the centre, as the transform takes them
  uint64_t byDirection[kDirectionCells];
  uint64_t byDistance[kDistanceCells];
  uint64_t byTheta[kThetaCells];
};

void ViewFrom(const ParsedTemplate& t, int centre, CentreView& view);

// The entries of a template's structures, each filed under every cell of (kind of its owner,
// phi, rho, distance) where a partner could lie: an entry of a second template finds all its
// possible partners in the one cell that holds it. Empty for a template with a direction beyond a
// full turn, whose structures are scanned as written instead.
class PartnerIndex {
 public:
  explicit PartnerIndex(const ParsedTemplate& t);

  int Total() const { return static_cast<int>(entries_.size()); }

  template <typename Visit>
  void ForEach(int kind, const Neighbour& f, Visit visit) const {
    const int cell =
        CellOf(kind, f.phi >> kPhiShift, f.rho >> kRhoShift, f.distance >> kDistanceShift);
    for (uint32_t k = start_[cell], end = start_[cell + 1]; k < end; ++k) {
      visit(list_[k], entries_[list_[k]]);
    }
  }

 private:
  static constexpr int kPhiShift = 3;
  static constexpr int kRhoShift = 3;
  static constexpr int kDistanceShift = 4;
  static constexpr int kPhiCells = ((kDegreesFull - 1) >> kPhiShift) + 1;
  static constexpr int kRhoCells = ((kDegreesFull - 1) >> kRhoShift) + 1;
  static constexpr int kDistanceCells = (kMaxNeighbourDistance >> kDistanceShift) + 1;
  static constexpr int kCells = 2 * kPhiCells * kRhoCells * kDistanceCells;

  static int CellOf(int kind, int phi, int rho, int distance) {
    return ((kind * kPhiCells + phi) * kRhoCells + rho) * kDistanceCells + distance;
  }
  template <typename Visit>
  void ForEachCell(int kind, const PartnerEntry& e, Visit visit) const;

  std::vector<PartnerEntry> entries_;
  std::vector<uint32_t> start_;
  std::vector<uint16_t> list_;
};

// A template that will be the first of many comparisons, with what each comparison would
// otherwise work out about it again. Once built, any number of threads may compare with it at
// once.
class Probe {
 public:
  explicit Probe(const ParsedTemplate& t);
  const ParsedTemplate& Template() const { return t_; }
  const PartnerIndex& Partners() const { return partners_; }
  const CentreView& View(int centre) const { return views_[centre]; }

 private:
  ParsedTemplate t_;
  PartnerIndex partners_;
  std::vector<CentreView> views_;
};

}  // namespace dactyl::matcher
