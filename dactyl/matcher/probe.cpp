#include "dactyl/matcher/probe.h"

#include <algorithm>
#include <bit>

namespace dactyl::matcher {

// The cells where a partner f of e could lie: f.phi within the window e.phi - 11 .. e.phi + 10
// (0 never passes) and as near as the angle test allows at the smallest distance sum, f.rho within
// 12 of e.rho on the circle, f.distance where the distance test lets it reach e's.
template <typename Visit>
void PartnerIndex::ForEachCell(int kind, const PartnerEntry& e, Visit visit) const {
  const PartnerReach reach = ReachOf(e.distance);
  const int phi = e.phi;
  const int phiFrom = std::max(phi - reach.phi, 1);
  const int phiTo = std::min<int>(phi + std::min<int>(reach.phi, kWindowDegrees), kDegreesFull - 1);
  constexpr int kSpread = kSimOrientationSameKind;
  const int rho = e.rho;
  int rhoCells[kRhoCells];
  int rhoCount = 0;
  // Cells of rho - 12 .. rho + 12 around the circle; the last cell ends at 359.
  for (int r = (rho - kSpread + kDegreesFull) >> kRhoShift;; ++r) {
    const int cell = r % kRhoCells;
    rhoCells[rhoCount++] = cell;
    if (cell == ((rho + kSpread) % kDegreesFull) >> kRhoShift) break;
  }
  for (int p = phiFrom >> kPhiShift; p <= phiTo >> kPhiShift; ++p) {
    for (int k = 0; k < rhoCount; ++k) {
      for (int d = reach.lowDistance >> kDistanceShift; d <= reach.highDistance >> kDistanceShift;
           ++d) {
        visit(CellOf(kind, p, rhoCells[k], d));
      }
    }
  }
}

PartnerIndex::PartnerIndex(const ParsedTemplate& t) {
  if (!t.withinTurn) return;
  for (int a = 0; a < t.count; ++a) {
    for (uint64_t m = t.neighbours[a]; m != 0; m &= m - 1) {
      entries_.push_back(Packed(t.Entry(a, std::countr_zero(m)), a));
    }
  }
  // Counts each cell's entries, then files each at the end of its cell's remaining room, which
  // leaves every start where its cell begins.
  start_.assign(kCells + 1, 0);
  auto kindOf = [&](const PartnerEntry& e) { return t.minutiae[e.owner].kind; };
  for (const PartnerEntry& e : entries_) ForEachCell(kindOf(e), e, [&](int c) { ++start_[c]; });
  for (int c = 1; c < kCells; ++c) start_[c] += start_[c - 1];
  start_[kCells] = start_[kCells - 1];
  list_.resize(start_[kCells]);
  for (size_t k = 0; k < entries_.size(); ++k) {
    ForEachCell(kindOf(entries_[k]), entries_[k],
                [&](int c) { list_[--start_[c]] = static_cast<uint16_t>(k); });
  }
}

Probe::Probe(const ParsedTemplate& t) : t_(t), partners_(t), views_(t.count) {
  for (int centre = 0; centre < t.count; ++centre) ViewFrom(t, centre, views_[centre]);
}

}  // namespace dactyl::matcher
