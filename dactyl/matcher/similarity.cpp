#include "dactyl/matcher/similarity.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "dactyl/matcher/built_twice.h"
#include "dactyl/matcher/geometry.h"
#include "dactyl/matcher/probe.h"

namespace dactyl::matcher {
namespace {

// Whether neighbour f of one structure matches neighbour e of another at all, and how well: 30
// for a neighbour of the same kind, 20 for one of the other, 0 for none. The window a scan of f's
// structure for e covers is the caller's to check.
inline int MatchIgnoringWindow(const Neighbour& e, const Neighbour& f) {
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

// Each structure of B taken in its order and scanned as written: what a comparison needs when
// some direction reaches beyond a full turn, where phi and rho leave 0..359.
void SimilaritiesByScanning(const ParsedTemplate& A, const ParsedTemplate& B,
                            SimilarityColumns& out) {
  Neighbour theirs[kMaxNeighbours];
  int16_t column[kMaxMinutiae] = {};
  for (int b = 0; b < B.count; ++b) {
    const int theirCount = OrderedStructure(B, b, theirs);
    for (int a = 0; a < A.count; ++a) {
      int sum = 0;
      if (A.minutiae[a].kind == B.minutiae[b].kind && theirCount > 0) {
        for (uint64_t m = A.neighbours[a]; m != 0; m &= m - 1) {
          sum += Contribution(A.Entry(a, std::countr_zero(m)), theirs, theirCount);
        }
      }
      column[a] = static_cast<int16_t>(sum);
    }
    out.Column(b, column);
  }
}

// The distances the distance test lets a partner of an entry at distance d have, and how far the
// partner's phi may then lie from the entry's at most (the angle test narrows as the distances
// grow). The test is symmetric, so the same holds from the partner's side.
struct PartnerReach {
  uint8_t lowDistance, highDistance, phi;
};
constexpr auto kReach = [] {
  std::array<PartnerReach, kMaxNeighbourDistance + 1> reach{};
  for (int d = 0; d <= kMaxNeighbourDistance; ++d) {
    auto passes = [d](int f) {
      const int gap = d > f ? d - f : f - d;
      return gap <= kSimDistanceSlack + (d + f) / kSimDistanceDivisor;
    };
    int low = d, high = d;
    while (low > 0 && passes(low - 1)) --low;
    while (high < kMaxNeighbourDistance && passes(high + 1)) ++high;
    // The test widens by a pixel per 64 of the sum, slower than the gap grows: one run.
    for (int f = 0; f <= kMaxNeighbourDistance; ++f) {
      if (passes(f) != (f >= low && f <= high)) throw "the distances that pass are not one run";
    }
    const int phi = kSimAngleSlack - std::max(d + low - kSimAngleOffset, 0) / kSimAngleDivisor;
    reach[d] = {static_cast<uint8_t>(low), static_cast<uint8_t>(high), static_cast<uint8_t>(phi)};
  }
  return reach;
}();

// The angle test's limit for every distance sum: (sum - 20) / 32 truncates toward zero, so sums
// below 20 take nothing off.
constexpr auto kAngleLimit = [] {
  std::array<uint8_t, 2 * kMaxNeighbourDistance + 1> limit{};
  for (int sum = 0; sum <= 2 * kMaxNeighbourDistance; ++sum) {
    limit[sum] = static_cast<uint8_t>(kSimAngleSlack - (sum - kSimAngleOffset) / kSimAngleDivisor);
  }
  return limit;
}();

// With every phi of both templates within 0..359, a scan of b's structure for e covers the entries
// with phi within e.phi - 10..e.phi + 10, except that a structure with a zero phi yields nothing
// when e.phi - 10 <= 0 (the scan starts on that entry, which comes first) and that when no entry
// reaches e.phi - 10 the scan covers the last entry alone. Of the entries below the window only
// phi = e.phi - 11 can pass the angle test, and only as a structure's last entry. So the
// contribution of e to b is the best match among b's entries that these conditions admit. An f
// with phi 0 ends every scan before it is tested; callers leave it out.
inline int MatchInWindow(const Neighbour& e, const Neighbour& f, bool zeroPhi, bool lastOfB) {
  // Whether a candidate passes is a coin toss, so the tests are combined without branches.
  const int dPhi = f.phi - e.phi;
  const int sameKind = e.kind == f.kind;
  const PartnerReach& reach = kReach[e.distance];
  const int nearDistance = static_cast<unsigned>(f.distance - reach.lowDistance) <=
                           static_cast<unsigned>(reach.highDistance - reach.lowDistance);
  const int nearPhi = std::abs(dPhi) <= kAngleLimit[e.distance + f.distance];
  const int notAbove = dPhi <= kWindowDegrees;
  const int startsOnZero = (e.phi <= kWindowDegrees) & static_cast<int>(zeroPhi);
  const int scanned = dPhi == -kWindowDegrees - 1 ? static_cast<int>(lastOfB) : !startsOnZero;
  const int nearRho =
      CircularDifference(e.rho - f.rho) <=
      kSimOrientationOtherKind + sameKind * (kSimOrientationSameKind - kSimOrientationOtherKind);
  const int passes = nearDistance & nearPhi & notAbove & scanned & nearRho;
  return passes *
         (kContributionAnyKind + sameKind * (kContributionSameKind - kContributionAnyKind));
}

// The contribution of an entry e of A to minutia b of B is the best of its matches among b's
// neighbours, so a second match of e within b counts only for what it adds.
class Tally {
 public:
  // For positions below `entries`.
  explicit Tally(int entries) : words_((entries + kWordBits - 1) / kWordBits) {}

  // Starts the similarities of minutia b. It runs for every b of every comparison, so it clears
  // only the words that positions use: a template fills a third of them or so.
  void Begin(int b) {
    b_ = b;
    std::memset(column_, 0, sizeof column_);
    std::memset(matched_, 0, words_ * sizeof matched_[0]);
    std::memset(sameKind_, 0, words_ * sizeof sameKind_[0]);
  }
  // Whether an entry matches is a coin toss, so a value of 0 goes through as well and changes
  // nothing; no branch depends on it.
  void Record(int position, int owner, int value) {
    const unsigned word = static_cast<unsigned>(position) / kWordBits;
    const uint64_t bit = uint64_t{1} << (static_cast<unsigned>(position) % kWordBits);
    const int first = (matched_[word] & bit) == 0;
    const int had = (sameKind_[word] & bit) != 0;  // a same-kind match within b already counted
    const int sameKind = value == kContributionSameKind;
    const int add =
        first ? value : (sameKind & !had) * (kContributionSameKind - kContributionAnyKind);
    matched_[word] |= bit & -static_cast<uint64_t>(value != 0);
    sameKind_[word] |= bit & -static_cast<uint64_t>(sameKind);
    column_[owner] = static_cast<int16_t>(column_[owner] + add);
  }
  void End(SimilarityColumns& out) { out.Column(b_, column_); }

 private:
  static constexpr int kWordBits = 64;
  static constexpr int kWords = (kMaxNeighbourEntries + kWordBits - 1) / kWordBits;

  const std::size_t words_;
  int b_ = 0;
  int16_t column_[kMaxMinutiae];
  // The entries of A that matched some neighbour of b, and those that matched one of their kind.
  uint64_t matched_[kWords], sameKind_[kWords];
};

// B's entries, minutia by minutia, each looking up its partners among A's in `table`.
void SimilaritiesByPartners(const EntryTable& table, const ParsedTemplate& B,
                            SimilarityColumns& out) {
  struct Candidate {
    uint16_t position;
    uint8_t neighbour;  // which of b's neighbours it is a candidate for
  };
  struct Looking {
    int16_t phi, rho;
    uint8_t distance, kind;
    bool last;
  };
  constexpr int kRoom = 96;
  Tally tally(table.Total());
  Candidate found[kRoom + kLanes];
  Looking neighbours[kMaxNeighbours];
  for (int b = 0; b < B.count; ++b) {
    tally.Begin(b);
    const int kind = B.minutiae[b].kind;
    const bool zeroPhi = B.phiZero >> b & 1;
    int count = 0, looking = 0;
    auto test = [&] {
      for (int k = 0; k < count; ++k) {
        const Candidate& c = found[k];
        const Looking& n = neighbours[c.neighbour];
        int owner;
        const Neighbour e = table.EntryAt(c.position, owner);
        const Neighbour f{n.phi, n.rho, n.distance, n.kind};
        tally.Record(c.position, owner, MatchInWindow(e, f, zeroPhi, n.last));
      }
      count = 0;
    };
    for (uint64_t m = B.neighbours[b]; m != 0; m &= m - 1) {
      const int j = std::countr_zero(m);
      const Neighbour f = B.EntryWithinTurn(b, j);
      if (f.phi == 0) continue;  // a scan ends on it before testing it
      neighbours[looking] = {static_cast<int16_t>(f.phi), static_cast<int16_t>(f.rho),
                             static_cast<uint8_t>(f.distance), static_cast<uint8_t>(f.kind),
                             j == B.lastNeighbour[b]};
      const EntryTable::Window window = table.WindowOf(kind, f);
      // How many entries of a window lie near is a coin toss, mostly one or none: the first two
      // are written down without a branch, any more one by one. Most windows are shorter than
      // what is looked at at once.
      for (int from = window.first; from < window.last; from += kLookedAtOnce) {
        const uint64_t near = table.Near(from, window.last, f);
        const uint64_t second = near & (near - 1);
        // With no bit left the note is written but not counted; the top bit keeps the count of
        // trailing zeros from branching on that.
        auto note = [&](uint64_t bits) {
          found[count] = {static_cast<uint16_t>(from + std::countr_zero(bits | uint64_t{1} << 63)),
                          static_cast<uint8_t>(looking)};
        };
        note(near);
        count += near != 0;
        note(second);
        count += second != 0;
        for (uint64_t rest = second & (second - 1); rest != 0; rest &= rest - 1) {
          note(rest);
          ++count;
          if (count == kRoom + kLanes) test();
        }
        if (count > kRoom) test();
      }
      ++looking;
    }
    test();
    tally.End(out);
  }
}

// The same through an index. How many candidates a cell holds is a coin toss, so each neighbour
// of b copies a fixed number of items from its cell into a list of pending candidates, of which
// only those that belong to it count; then the list is tested in one run. A search runs this for
// every record, so it is built twice.
DACTYL_BUILT_TWICE void SimilaritiesByPartners(const PartnerIndex& index, const ParsedTemplate& B,
                                               SimilarityColumns& out) {
  using Item = PartnerIndex::Item;
  constexpr int kCopied = PartnerIndex::kCopied;
  struct Pending {
    Neighbour f;
    bool last;
  };
  Tally tally(index.Total());
  Item candidates[kMaxNeighbours * kCopied + kCopied];
  uint8_t ofNeighbour[kMaxNeighbours * kCopied + kCopied];
  Pending neighbours[kMaxNeighbours];
  for (int b = 0; b < B.count; ++b) {
    tally.Begin(b);
    const int kind = B.minutiae[b].kind;
    const bool zeroPhi = B.phiZero >> b & 1;
    auto test = [&](const Item& e, const Pending& p) {
      tally.Record(e.position, e.Owner(), MatchInWindow(e.Entry(), p.f, zeroPhi, p.last));
    };
    int pending = 0, count = 0;
    for (uint64_t m = B.neighbours[b]; m != 0; m &= m - 1) {
      const int j = std::countr_zero(m);
      const Neighbour f = B.EntryWithinTurn(b, j);
      if (f.phi == 0) continue;  // a scan ends on it before testing it
      neighbours[count] = {f, j == B.lastNeighbour[b]};
      int inCell;
      const Item* items = index.Cell(kind, f, inCell);
      std::copy(items, items + kCopied, candidates + pending);
      static_assert(kCopied == sizeof(uint32_t));
      const uint32_t sameNeighbour = 0x01010101u * static_cast<uint32_t>(count);
      std::memcpy(ofNeighbour + pending, &sameNeighbour, sizeof sameNeighbour);
      pending += std::min(inCell, kCopied);
      for (int k = kCopied; k < inCell; ++k) test(items[k], neighbours[count]);
      ++count;
    }
    for (int k = 0; k < pending; ++k) test(candidates[k], neighbours[ofNeighbour[k]]);
    tally.End(out);
  }
}

}  // namespace

namespace detail {

uint32_t NearLanesPortable(const uint8_t* distance, const uint8_t* halfRho, int fDistance,
                           int fHalfRho) {
  uint32_t near = 0;
  for (int k = 0; k < kLanes; ++k) {
    const int dDistance = std::abs(distance[k] - fDistance);
    const int dHalfRho = std::abs(halfRho[k] - fHalfRho);
    const bool close =
        dDistance <= kPairDistanceCap && (dHalfRho <= kNearHalfRho || dHalfRho >= kFarHalfRho);
    near |= static_cast<uint32_t>(close) << k;
  }
  return near;
}

#if defined(__SSE2__)
uint32_t NearLanes(const uint8_t* distance, const uint8_t* halfRho, int fDistance, int fHalfRho) {
  const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(distance));
  const __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i*>(halfRho));
  const __m128i fd = _mm_set1_epi8(static_cast<char>(fDistance));
  const __m128i fh = _mm_set1_epi8(static_cast<char>(fHalfRho));
  // |x - y| of unsigned bytes, and x <= k or x >= k as x == min(x, k) or x == max(x, k).
  const __m128i dd = _mm_or_si128(_mm_subs_epu8(d, fd), _mm_subs_epu8(fd, d));
  const __m128i dh = _mm_or_si128(_mm_subs_epu8(h, fh), _mm_subs_epu8(fh, h));
  const __m128i closeDistance =
      _mm_cmpeq_epi8(_mm_min_epu8(dd, _mm_set1_epi8(kPairDistanceCap)), dd);
  const __m128i nearRho = _mm_cmpeq_epi8(_mm_min_epu8(dh, _mm_set1_epi8(kNearHalfRho)), dh);
  const __m128i acrossWrap =
      _mm_cmpeq_epi8(_mm_max_epu8(dh, _mm_set1_epi8(static_cast<char>(kFarHalfRho))), dh);
  return static_cast<uint32_t>(
      _mm_movemask_epi8(_mm_and_si128(closeDistance, _mm_or_si128(nearRho, acrossWrap))));
}
#else
uint32_t NearLanes(const uint8_t* distance, const uint8_t* halfRho, int fDistance, int fHalfRho) {
  return NearLanesPortable(distance, halfRho, fDistance, fHalfRho);
}
#endif

}  // namespace detail

template <typename Visit>
void EntryTable::ForEachEntry(Visit visit) const {
  for (int a = 0; a < t_.count; ++a) {
    const int kind = t_.minutiae[a].kind;
    for (uint64_t m = t_.neighbours[a]; m != 0; m &= m - 1) {
      const int j = std::countr_zero(m);
      visit(kind * (kDegreesFull + 1) + t_.EntryWithinTurn(a, j).phi, a, j);
    }
  }
}

// Counts the entries of each kind and phi, then places each at the end of its remaining room,
// which leaves every start where its kind and phi begin.
EntryTable::EntryTable(const ParsedTemplate& t) : t_(t) {
  uint16_t* start = &firstAt_[0][0];
  constexpr int kKeys = 2 * (kDegreesFull + 1);
  std::fill(start, start + kKeys, 0);
  if (!t.withinTurn) return;  // such a template's structures are scanned as written instead
  ForEachEntry([&](int key, int, int) { ++start[key]; });
  for (int k = 1; k < kKeys; ++k) start[k] = static_cast<uint16_t>(start[k] + start[k - 1]);
  total_ = start[kKeys - 1];
  ForEachEntry([&](int key, int a, int j) {
    const int position = --start[key];
    const Neighbour e = t_.EntryWithinTurn(a, j);
    id_[position] = static_cast<uint16_t>(a << kIdShift | j);
    distance_[position] = static_cast<uint8_t>(e.distance);
    halfRho_[position] = static_cast<uint8_t>(e.rho >> 1);
  });
  std::fill(distance_ + total_, distance_ + total_ + kLookedAtOnce, 0);
  std::fill(halfRho_ + total_, halfRho_ + total_ + kLookedAtOnce, 0);
}

// The cells where a partner f of e could lie: f.phi within the window e.phi - 11 .. e.phi + 10
// (0 never passes) and as near as the angle test allows at the smallest distance sum, f.rho within
// 12 of e.rho on the circle, f.distance where the distance test lets it reach e's.
template <typename Visit>
void PartnerIndex::ForEachCell(int kind, const Item& e, Visit visit) {
  const PartnerReach reach = kReach[e.distance];
  const int phiFrom = std::max(e.phi - reach.phi, 1);
  const int phiTo = std::min(e.phi + std::min<int>(reach.phi, kWindowDegrees), kDegreesFull - 1);
  constexpr int kSpread = kSimOrientationSameKind;
  int rhoCells[kRhoCells];
  int rhoCount = 0;
  // The cells of rho - 12 .. rho + 12 around the circle.
  for (int r = (e.rho - kSpread + kDegreesFull) >> kRhoShift;; ++r) {
    const int cell = r % kRhoCells;
    rhoCells[rhoCount++] = cell;
    if (cell == ((e.rho + kSpread) % kDegreesFull) >> kRhoShift) break;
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
  start_.assign(kCells + 1, 0);
  std::vector<Item> entries;
  if (t.withinTurn) {  // else the structures are scanned as written instead
    for (int a = 0; a < t.count; ++a) {
      for (uint64_t m = t.neighbours[a]; m != 0; m &= m - 1) {
        const Neighbour n = t.EntryWithinTurn(a, std::countr_zero(m));
        entries.push_back({static_cast<uint16_t>(entries.size()), static_cast<int16_t>(n.phi),
                           static_cast<int16_t>(n.rho), static_cast<uint8_t>(n.distance),
                           static_cast<uint8_t>(a << 1 | n.kind)});
      }
    }
  }
  total_ = static_cast<int>(entries.size());
  // Counts each cell's entries, then files each at the end of its cell's remaining room, which
  // leaves every start where its cell begins.
  auto kindOf = [&](const Item& e) { return t.minutiae[e.Owner()].kind; };
  for (const Item& e : entries) ForEachCell(kindOf(e), e, [&](int c) { ++start_[c]; });
  for (int c = 1; c <= kCells; ++c) start_[c] += start_[c - 1];
  list_.resize(start_[kCells] + kCopied);
  for (const Item& e : entries) {
    ForEachCell(kindOf(e), e, [&](int c) { list_[--start_[c]] = e; });
  }
}

void Similarities(const ParsedTemplate& A, const ParsedTemplate& B, SimilarityColumns& out) {
  if (!A.withinTurn || !B.withinTurn) {
    SimilaritiesByScanning(A, B, out);
    return;
  }
  const EntryTable table(A);
  SimilaritiesByPartners(table, B, out);
}

void Similarities(const Probe& A, const ParsedTemplate& B, SimilarityColumns& out) {
  const ParsedTemplate& t = A.Template();
  if (!t.withinTurn || !B.withinTurn) {
    SimilaritiesByScanning(t, B, out);
    return;
  }
  SimilaritiesByPartners(A.Partners(), B, out);
}

}  // namespace dactyl::matcher
