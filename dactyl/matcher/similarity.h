// The similarity of local structures: how many neighbours of a minutia a of the first template
// find a partner among the neighbours of a minutia b of the second, for every a and b of one
// kind. Each neighbour entry of the second template looks up its possible partners among the
// first's, which an EntryTable holds ordered for that.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

#include "dactyl/matcher/constants.h"
#include "dactyl/matcher/parsed_template.h"

namespace dactyl::matcher {

// Receives the similarities one minutia b of B at a time, b = 0 .. B.count - 1 in order: value[a]
// for every a of A (0 where the kinds differ).
class SimilarityColumns {
 public:
  virtual void Column(int b, const int16_t* value) = 0;

 protected:
  ~SimilarityColumns() = default;
};

// All of them at once, value[a][b].
struct SimilarityMatrix final : SimilarityColumns {
  void Column(int b, const int16_t* column) override {
    for (int a = 0; a < kMaxMinutiae; ++a) value[a][b] = column[a];
  }
  int16_t value[kMaxMinutiae][kMaxMinutiae];
};

inline constexpr int kMaxNeighbourEntries = kMaxMinutiae * kMaxNeighbours;

// Sixteen entries are held to what is looked for at once.
inline constexpr int kLanes = 16;
// A window is looked at this many entries at a time, whatever its length.
inline constexpr int kLookedAtOnce = 3 * kLanes;
// Half a rho, which fits a byte; two rho within 12 of each other on the circle have halves
// within 6, or at least 173 apart across the wrap.
inline constexpr int kNearHalfRho = kSimOrientationSameKind / 2;
inline constexpr int kFarHalfRho = (kDegreesFull - kSimOrientationSameKind) / 2 - 1;

namespace detail {
// Bit k: entry k of the sixteen lies near enough to be tested, by distance (within 10, the most
// the distance test lets through) and by half rho. The portable form defines it; NearLanes is the
// same in vector lanes where the processor has them.
uint32_t NearLanesPortable(const uint8_t* distance, const uint8_t* halfRho, int fDistance,
                           int fHalfRho);
uint32_t NearLanes(const uint8_t* distance, const uint8_t* halfRho, int fDistance, int fHalfRho);
}  // namespace detail

// The neighbour entries of a first template whose directions all lie below a full turn, ordered
// by the kind of their owner and then by phi, so that the entries within the window of one phi
// lie side by side; their distances and half rhos side by side as well, for the first test. Empty
// for a template with a direction beyond a full turn, whose structures are scanned as written.
class EntryTable {
 public:
  explicit EntryTable(const ParsedTemplate& t);

  const ParsedTemplate& Template() const { return t_; }
  int Total() const { return total_; }

  // The entries owned by minutiae of the kind `kind` with phi within f.phi - 10 .. f.phi + 11:
  // the positions first .. last - 1. Positions number the entries 0 .. Total() - 1.
  struct Window {
    int first, last;
  };
  Window WindowOf(int kind, const Neighbour& f) const {
    // Clamped without branches: phi is a coin toss. f.phi lies within 1..359.
    const int low = f.phi - kWindowDegrees, high = f.phi + kWindowDegrees + 2;
    return {
        firstAt_[kind][low & ~(low >> 31)],
        firstAt_[kind][high - ((high - kDegreesFull) & -static_cast<int>(high > kDegreesFull))]};
  }
  // Bit k: the entry at position from + k, before `last`, lies near enough to f by distance and
  // rho to be tested; for kLookedAtOnce entries from `from` on, whatever the window's length.
  uint64_t Near(int from, int last, const Neighbour& f) const {
    const int halfRho = f.rho >> 1;
    uint64_t near = 0;
    for (int k = 0; k < kLookedAtOnce; k += kLanes) {
      near |= uint64_t{detail::NearLanes(distance_ + from + k, halfRho_ + from + k, f.distance,
                                         halfRho)}
              << k;
    }
    // The window's length beyond `from` is at least 1; all lanes count when it is longer.
    const unsigned length = static_cast<unsigned>(last - from);
    const uint64_t inWindow = length >= kLookedAtOnce ? ~uint64_t{0} : (uint64_t{1} << length) - 1;
    return near & inWindow;
  }
  // The entry at a position, and its owner.
  Neighbour EntryAt(int position, int& owner) const {
    owner = id_[position] >> kIdShift;
    return t_.EntryWithinTurn(owner, id_[position] & kIdMask);
  }

 private:
  static constexpr int kIdShift = 6;
  static constexpr int kIdMask = (1 << kIdShift) - 1;

  template <typename Visit>
  void ForEachEntry(Visit visit) const;

  const ParsedTemplate& t_;
  int total_ = 0;
  // The position of the first entry of each kind with phi at least p, for p = 0 .. 360.
  uint16_t firstAt_[2][kDegreesFull + 1];
  uint16_t id_[kMaxNeighbourEntries];  // owner << 6 | neighbour
  uint8_t distance_[kMaxNeighbourEntries + kLookedAtOnce];
  uint8_t halfRho_[kMaxNeighbourEntries + kLookedAtOnce];
};

// The same entries, each filed under every cell of (kind of its owner, phi, rho, distance) where a
// partner could lie, so that a neighbour f of a second template finds all its possible partners
// in the one cell that holds f. Larger than an EntryTable and slower to build, but a lookup is
// one cell: what a probe, built once for a whole gallery, holds.
class PartnerIndex {
 public:
  // An entry as filed: its number among t's entries, its fields, its owner and the owner's kind.
  struct Item {
    uint16_t position;
    int16_t phi, rho;
    uint8_t distance;
    uint8_t ownerAndKind;  // owner * 2 + kind of the entry's neighbour

    int Owner() const { return ownerAndKind >> 1; }
    Neighbour Entry() const { return {phi, rho, distance, ownerAndKind & 1}; }
  };
  // A lookup copies this many items whatever the cell holds, so that the copy needs no branch.
  static constexpr int kCopied = 4;

  explicit PartnerIndex(const ParsedTemplate& t);

  int Total() const { return total_; }

  // The items of the cell that holds f among the entries of owners of the kind `kind`: the
  // first kCopied slots of `out` receive the cell's first items (and what follows them), and the
  // count is returned; the cell's items are items[0 .. count).
  const Item* Cell(int kind, const Neighbour& f, int& count) const {
    const int cell =
        CellOf(kind, f.phi >> kPhiShift, f.rho >> kRhoShift, f.distance >> kDistanceShift);
    count = static_cast<int>(start_[cell + 1] - start_[cell]);
    return list_.data() + start_[cell];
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
  static void ForEachCell(int kind, const Item& e, Visit visit);

  int total_ = 0;
  std::vector<uint32_t> start_;
  std::vector<Item> list_;  // kCopied items more than the cells hold, for the last cell's copy
};

class Probe;

// The similarity of every a of A with every b of B of its kind.
void Similarities(const ParsedTemplate& A, const ParsedTemplate& B, SimilarityColumns& out);
void Similarities(const Probe& A, const ParsedTemplate& B, SimilarityColumns& out);

}  // namespace dactyl::matcher
