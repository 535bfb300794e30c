#include "dactyl/matcher/similarity.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>

#include "dactyl/matcher/geometry.h"
#include "dactyl/matcher/probe.h"

namespace dactyl::matcher {
namespace {

// Whether neighbour f of one structure matches neighbour e of another at all, and how well. The
// window a scan of f's structure for e covers is the caller's to check.
int MatchIgnoringWindow(const Neighbour& e, const Neighbour& f) {
  const int sum = e.distance + f.distance;
  if (std::abs(e.distance - f.distance) > kSimDistanceSlack + sum / kSimDistanceDivisor) return 0;
  if (std::abs(e.phi - f.phi) > kSimAngleSlack - (sum - kSimAngleOffset) / kSimAngleDivisor) {
    return 0;
  }
  const bool sameKind = e.kind == f.kind;
  const int orientationLimit = sameKind ? kSimOrientationSameKind : kSimOrientationOtherKind;
  if (CircularDifference(e.rho - f.rho) > orientationLimit) return 0;
  return sameKind ? kContributionSameKind : kContributionAnyKind;
}

// How much neighbour e of one structure is matched by the other structure `theirs` (ordered by
// phi, then index), scanning it from the first entry with phi >= e.phi - 10 (its last entry when
// there is none) up to the end, an entry with phi 0 or an entry past e.phi + 10. A same-kind
// match ends it.
int Contribution(const Neighbour& e, const Neighbour* theirs, int theirCount) {
  const int low = e.phi - kWindowDegrees, high = e.phi + kWindowDegrees;
  int start = 0;
  while (start < theirCount && theirs[start].phi < low) ++start;
  if (start == theirCount) start = theirCount - 1;
  int contribution = 0;
  for (int f = start; f < theirCount; ++f) {
    if (theirs[f].phi == 0 || theirs[f].phi > high) break;
    contribution = std::max(contribution, MatchIgnoringWindow(e, theirs[f]));
    if (contribution == kContributionSameKind) break;
  }
  return contribution;
}

// Minutia b's structure in its order: by phi, then by neighbour index.
int OrderedStructure(const ParsedTemplate& t, int b, Neighbour* out) {
  int count = 0;
  for (uint64_t m = t.neighbours[b]; m != 0; m &= m - 1) {
    const Neighbour entry = t.Entry(b, std::countr_zero(m));
    int slot = count++;
    // Neighbours arrive in index order, so an equal phi stays behind the earlier one.
    for (; slot > 0 && out[slot - 1].phi > entry.phi; --slot) out[slot] = out[slot - 1];
    out[slot] = entry;
  }
  return count;
}

// Each structure of B taken in its order and scanned as written: what a template needs when some
// direction reaches beyond a full turn, where phi and rho leave 0..359.
void SimilaritiesByScanning(const ParsedTemplate& A, const ParsedTemplate& B,
                            SimilarityMatrix& out) {
  Neighbour theirs[kMaxNeighbours];
  for (int b = 0; b < B.count; ++b) {
    const int theirCount = OrderedStructure(B, b, theirs);
    if (theirCount == 0) continue;
    for (int a = 0; a < A.count; ++a) {
      if (A.minutiae[a].kind != B.minutiae[b].kind) continue;
      int sum = 0;
      for (uint64_t m = A.neighbours[a]; m != 0; m &= m - 1) {
        sum += Contribution(A.Entry(a, std::countr_zero(m)), theirs, theirCount);
      }
      out.value[a][b] = static_cast<int16_t>(sum);
    }
  }
}

constexpr auto kReach = [] {
  std::array<PartnerReach, kMaxNeighbourDistance + 1> reach{};
  for (int d = 0; d <= kMaxNeighbourDistance; ++d) {
    int low = d, high = d;
    for (int f = 0; f <= kMaxNeighbourDistance; ++f) {
      const int gap = d > f ? d - f : f - d;
      if (gap > kSimDistanceSlack + (d + f) / kSimDistanceDivisor) continue;
      low = std::min(low, f);
      high = std::max(high, f);
    }
    const int phi = kSimAngleSlack - std::max(d + low - kSimAngleOffset, 0) / kSimAngleDivisor;
    reach[d] = {static_cast<uint8_t>(low), static_cast<uint8_t>(high), static_cast<uint8_t>(phi)};
  }
  return reach;
}();

// The contribution of an entry e of A to minutia b of B is the best of its matches among b's
// neighbours, so a second match of e within b counts only for what it adds.
class Tally {
 public:
  explicit Tally(int entries) { std::memset(mark_, 0, static_cast<size_t>(entries)); }

  void Record(int position, int owner, int b, int value, SimilarityMatrix& out) {
    const int seen = (b + 1) << 1;
    const int sameKind = value == kContributionSameKind;
    uint8_t& mark = mark_[position];
    if ((mark & ~1) != seen) {
      mark = static_cast<uint8_t>(seen | sameKind);
      out.value[owner][b] = static_cast<int16_t>(out.value[owner][b] + value);
    } else if (sameKind > (mark & 1)) {
      mark |= 1;
      out.value[owner][b] =
          static_cast<int16_t>(out.value[owner][b] + kContributionSameKind - kContributionAnyKind);
    }
  }

 private:
  uint8_t mark_[kMaxNeighbourEntries];  // (b + 1) * 2, plus 1 once a same-kind match was seen
};

// B's entries, minutia by minutia, each looking up its partners among A's through `partners`.
template <typename Partners>
void SimilaritiesByPartners(const Partners& partners, int entries, const ParsedTemplate& B,
                            SimilarityMatrix& out) {
  Tally tally(entries);
  for (int b = 0; b < B.count; ++b) {
    const int kind = B.minutiae[b].kind;
    const bool zeroPhi = B.phiZero >> b & 1;
    const int last = B.lastNeighbour[b];
    for (uint64_t m = B.neighbours[b]; m != 0; m &= m - 1) {
      const int j = std::countr_zero(m);
      const Neighbour f = B.Entry(b, j);
      partners.ForEach(kind, f, [&](int position, const PartnerEntry& e) {
        const int value = Match(e, f, zeroPhi, j == last);
        if (value != 0) tally.Record(position, e.owner, b, value, out);
      });
    }
  }
}

// A's entries sorted into coarse cells, each entry once: what a single comparison can afford to
// build. A search visits the few cells around what it looks for, each cell's distances in one run.
class EntryCells {
 public:
  // Counts the entries of each cell, then places each at the end of its cell's remaining room,
  // which leaves every start where its cell begins.
  explicit EntryCells(const ParsedTemplate& A) {
    std::fill(start_, start_ + kCells + 1, 0);
    ForEachEntry(A, [&](int cell, const PartnerEntry&) { ++start_[cell]; });
    for (int c = 1; c < kCells; ++c) start_[c] = static_cast<uint16_t>(start_[c] + start_[c - 1]);
    total_ = start_[kCells - 1];
    start_[kCells] = static_cast<uint16_t>(total_);
    ForEachEntry(A, [&](int cell, const PartnerEntry& e) { entries_[--start_[cell]] = e; });
  }

  int Total() const { return total_; }

  // Every entry e that could take f as a partner: e.phi within f.phi - 10 .. f.phi + 11, e.rho
  // within 12 of f.rho on the circle, e.distance where the distance test lets it reach f's.
  template <typename Visit>
  void ForEach(int kind, const Neighbour& f, Visit visit) const {
    const PartnerReach reach = kReach[f.distance];
    const int phiFirst = std::max(f.phi - kWindowDegrees, 0) >> kShift;
    const int phiLast = std::min(f.phi + kWindowDegrees + 1, kDegreesFull - 1) >> kShift;
    const int distanceFirst = reach.lowDistance >> kShift,
              distanceLast = reach.highDistance >> kShift;
    constexpr int kSpread = kSimOrientationSameKind;
    int ranges[2][2] = {{f.rho - kSpread, f.rho + kSpread}, {1, 0}};
    if (ranges[0][0] < 0) {
      ranges[1][0] = ranges[0][0] + kDegreesFull;
      ranges[1][1] = kDegreesFull - 1;
      ranges[0][0] = 0;
    } else if (ranges[0][1] >= kDegreesFull) {
      ranges[1][0] = 0;
      ranges[1][1] = ranges[0][1] - kDegreesFull;
      ranges[0][1] = kDegreesFull - 1;
    }
    for (int p = phiFirst; p <= phiLast; ++p) {
      for (const auto& range : ranges) {
        for (int r = range[0] >> kShift; range[0] <= range[1] && r <= range[1] >> kShift; ++r) {
          const int to = start_[CellOf(kind, p, r, distanceLast) + 1];
          for (int k = start_[CellOf(kind, p, r, distanceFirst)]; k < to; ++k)
            visit(k, entries_[k]);
        }
      }
    }
  }

 private:
  static constexpr int kShift = 5;
  static constexpr int kPhiCells = ((kDegreesFull - 1) >> kShift) + 1;
  static constexpr int kDistanceCells = (kMaxNeighbourDistance >> kShift) + 1;
  static constexpr int kCells = 2 * kPhiCells * kPhiCells * kDistanceCells;

  static int CellOf(int kind, int phi, int rho, int distance) {
    return ((kind * kPhiCells + phi) * kPhiCells + rho) * kDistanceCells + distance;
  }

  template <typename Visit>
  static void ForEachEntry(const ParsedTemplate& A, Visit visit) {
    for (int a = 0; a < A.count; ++a) {
      const int kind = A.minutiae[a].kind;
      for (uint64_t m = A.neighbours[a]; m != 0; m &= m - 1) {
        const PartnerEntry e = Packed(A.Entry(a, std::countr_zero(m)), a);
        visit(CellOf(kind, e.phi >> kShift, e.rho >> kShift, e.distance >> kShift), e);
      }
    }
  }

  int total_;
  uint16_t start_[kCells + 1];
  PartnerEntry entries_[kMaxNeighbourEntries];
};

void ClearRows(int rows, SimilarityMatrix& out) {
  std::memset(out.value, 0, sizeof out.value[0] * static_cast<size_t>(rows));
}

}  // namespace

PartnerReach ReachOf(int distance) { return kReach[distance]; }

PartnerEntry Packed(const Neighbour& n, int owner) {
  return {static_cast<uint32_t>(n.phi), static_cast<uint32_t>(n.rho),
          static_cast<uint32_t>(n.distance), static_cast<uint32_t>(n.kind),
          static_cast<uint32_t>(owner)};
}

// With every phi of both templates within 0..359, a scan of b's structure for e covers the entries
// with phi within e.phi - 10..e.phi + 10, except that a structure with a zero phi yields nothing
// when e.phi - 10 <= 0 (the scan starts on that entry, which comes first) and that when no entry
// reaches e.phi - 10 the scan covers the last entry alone. Of the entries below the window only
// phi = e.phi - 11 can pass the angle test, and only as a structure's last entry. So the
// contribution of e to b is the best match among b's entries that these conditions admit.
int Match(const PartnerEntry& e, const Neighbour& f, bool zeroPhi, bool lastOfB) {
  const int ePhi = e.phi, eDistance = e.distance;
  const int sum = eDistance + f.distance;
  if (std::abs(eDistance - f.distance) > kSimDistanceSlack + sum / kSimDistanceDivisor) return 0;
  // (sum - 20) / 32 truncates toward zero, so sums below 20 take nothing off.
  const int angleLimit = kSimAngleSlack - std::max(sum - kSimAngleOffset, 0) / kSimAngleDivisor;
  if (std::abs(ePhi - f.phi) > angleLimit) return 0;
  const bool sameKind = static_cast<int>(e.kind) == f.kind;
  const int orientationLimit = sameKind ? kSimOrientationSameKind : kSimOrientationOtherKind;
  if (CircularDifference(static_cast<int>(e.rho) - f.rho) > orientationLimit) return 0;
  const int low = ePhi - kWindowDegrees;
  const bool inWindow = f.phi != 0 && f.phi <= ePhi + kWindowDegrees &&
                        ((f.phi >= low && !(low <= 0 && zeroPhi)) || (f.phi == low - 1 && lastOfB));
  if (!inWindow) return 0;
  return sameKind ? kContributionSameKind : kContributionAnyKind;
}

void Similarities(const ParsedTemplate& A, const ParsedTemplate& B, SimilarityMatrix& out) {
  ClearRows(A.count, out);
  if (!A.withinTurn || !B.withinTurn) {
    SimilaritiesByScanning(A, B, out);
    return;
  }
  const EntryCells cells(A);
  SimilaritiesByPartners(cells, cells.Total(), B, out);
}

void Similarities(const Probe& A, const ParsedTemplate& B, SimilarityMatrix& out) {
  const ParsedTemplate& t = A.Template();
  ClearRows(t.count, out);
  if (!t.withinTurn || !B.withinTurn) {
    SimilaritiesByScanning(t, B, out);
    return;
  }
  SimilaritiesByPartners(A.Partners(), A.Partners().Total(), B, out);
}

}  // namespace dactyl::matcher
