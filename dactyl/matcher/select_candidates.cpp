#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <iterator>

#include <emmintrin.h>

#include "dactyl/matcher/geometry.h"
#include "dactyl/matcher/matcher.h"

namespace dactyl::matcher {
namespace {

// Distances within a local structure reach at most the neighbour radius, so two entries whose
// distances differ by more than this never match.
constexpr int kMaxNeighbourDistance = 110;

// Whether neighbour f of one structure matches neighbour e of another at all, and how well: 30
// for a neighbour of the same kind, 20 for one of the other, 0 for none. The window a scan of f's
// structure for e covers is the caller's to check.
int Match(const Neighbour& e, const Neighbour& f) {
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

// How much neighbour e of one structure is matched by the other structure `theirs`, by scanning it
// from the first entry with phi >= e.phi - 10 (its last entry when there is none) up to the end,
// an entry with phi 0 (any neighbour lying exactly along the minutia, whatever its place when
// directions reach beyond a full turn) or an entry past e.phi + 10. A same-kind match ends it.
int Contribution(const Neighbour& e, const Neighbour* theirs, int theirCount) {
  const int low = e.phi - kWindowDegrees, high = e.phi + kWindowDegrees;
  int start = 0;
  while (start < theirCount && theirs[start].phi < low) ++start;
  if (start == theirCount) start = theirCount - 1;
  int contribution = 0;
  for (int f = start; f < theirCount; ++f) {
    if (theirs[f].phi == 0 || theirs[f].phi > high) break;
    contribution = std::max(contribution, Match(e, theirs[f]));
    if (contribution == kContributionSameKind) break;
  }
  return contribution;
}

// Every structure of B taken as written, one after another: what B holds when some direction
// reaches beyond a full turn.
void SimilaritiesByScanning(const ParsedTemplate& A, const ParsedTemplate& B,
                            SimilarityMatrix& out) {
  int first[kMaxMinutiae];
  for (int b = 0, at = 0; b < B.count; at += B.neighbourCount[b++]) first[b] = at;
  for (int k = 0; k < A.neighbourTotal; ++k) {
    const Neighbour& e = A.neighbours[k];
    const int kind = A.minutiae[e.owner].kind;
    for (int b = 0; b < B.count; ++b) {
      if (B.minutiae[b].kind != kind || B.neighbourCount[b] == 0) continue;
      out.value[e.owner][b] = static_cast<int16_t>(
          out.value[e.owner][b] + Contribution(e, B.neighbours + first[b], B.neighbourCount[b]));
    }
  }
}

// Where the partners of a neighbour at distance d can lie: the distances that pass the distance
// test, which form one run on either side of d since the test widens by a pixel per 64 of the
// sum, slower than the gap between the two grows; and the widest phi difference the angle test
// allows them, which narrows as the distances grow.
struct PartnerReach {
  uint8_t lowDistance, distanceSpan, phi;
};
constexpr auto kPartnerReach = [] {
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
    reach[d] = {static_cast<uint8_t>(low), static_cast<uint8_t>(high - low),
                static_cast<uint8_t>(phi)};
  }
  return reach;
}();

// Where one neighbour entry e of A looks for partners among B's buckets. A scan of structure b for
// e covers the entries with phi within e.phi - 10..e.phi + 10, except that a structure with a zero
// phi yields nothing when e.phi - 10 <= 0 (the scan starts on that entry) and that when no entry
// reaches e.phi - 10 the scan covers the last entry alone. Of the entries below the window only phi
// = e.phi - 11 can pass the angle test, and only in a structure's last entry. With every phi of B
// within 0..359 these are conditions on an entry and its own structure, and the contribution of e
// to b is the best match among b's entries. Partners lie within reach.phi of e.phi and, on the
// circle, within 12 of e.rho: in a run of rho bins, next to each other, in each of a few phi bins.
}  // namespace

PartnerQuery QueryFor(const Neighbour& e, int ownerKind) {
  const PartnerReach reach = kPartnerReach[e.distance];
  const int phiFrom = std::max(e.phi - reach.phi, 0);
  const int phiTo = std::min(e.phi + std::min<int>(reach.phi, kWindowDegrees), kDegreesFull - 1);
  constexpr int kSpread = kSimOrientationSameKind;
  const bool aroundZero = e.rho < kSpread || e.rho >= kDegreesFull - kSpread;
  const int rhoFrom = aroundZero ? 0 : (e.rho - kSpread) >> kRhoBinShift;
  const int phiBins = phiFrom > phiTo ? 0 : (phiTo >> kPhiBinShift) - (phiFrom >> kPhiBinShift) + 1;
  return {e,
          reach.lowDistance,
          reach.distanceSpan,
          e.phi > kWindowDegrees && reach.phi <= kWindowDegrees,
          aroundZero,
          static_cast<uint16_t>((ownerKind * kPhiBins + (phiFrom >> kPhiBinShift)) * kRhoBins +
                                rhoFrom),
          static_cast<uint8_t>(phiBins),
          static_cast<uint8_t>(((e.rho + kSpread) >> kRhoBinShift) - rhoFrom + 1)};
}

namespace {

// Adds the contributions of A's entries, through their queries, to their minutiae's similarities
// with B's.
class PartnerSearch {
 public:
  PartnerSearch(const ParsedTemplate& B, SimilarityMatrix& out) : B_(B), out_(out) {}

  void Add(const PartnerQuery& q) {
    ++stamp_;
    int16_t* row = out_.value[q.entry.owner];
    const uint16_t* bucket = B_.bucketStart + q.firstBucket;
    if (!q.aroundZero) {
      for (int p = 0; p < q.phiBins; ++p, bucket += kRhoBins)
        Visit(q, bucket[0], bucket[q.rhoBins], row);
      return;
    }
    // Beyond 0..359 (directions up to 511) the circular difference turns negative past a full
    // turn and passes as well, which the ranges beyond a full turn either way cover.
    constexpr int kSpread = kSimOrientationSameKind;
    const int rho = q.entry.rho;
    const int ranges[][2] = {{rho - kSpread, rho + kSpread},
                             {0, rho - (kDegreesFull - kSpread)},
                             {rho + (kDegreesFull - kSpread), kDegreesFull - 1}};
    for (const auto& range : ranges) {
      const int from = std::max(range[0], 0), to = std::min(range[1], kDegreesFull - 1);
      if (from > to) continue;
      const uint16_t* first = bucket + (from >> kRhoBinShift);
      const int bins = (to >> kRhoBinShift) - (from >> kRhoBinShift) + 1;
      for (int p = 0; p < q.phiBins; ++p, first += kRhoBins) Visit(q, first[0], first[bins], row);
    }
  }

 private:
  // Most entries lie at another distance; sixteen distances are held to the passing ones at once,
  // and only those that pass are looked at further.
  void Visit(const PartnerQuery& q, int from, int to, int16_t* row) {
    const __m128i low = _mm_set1_epi8(static_cast<char>(q.lowDistance));
    const __m128i high = _mm_set1_epi8(static_cast<char>(q.lowDistance + q.distanceSpan));
    for (int block = from; block < to; block += kDistanceLanes) {
      const __m128i d =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(B_.neighbourDistance + block));
      const __m128i fits = _mm_cmpeq_epi8(_mm_min_epu8(_mm_max_epu8(d, low), high), d);
      unsigned passing = static_cast<unsigned>(_mm_movemask_epi8(fits));
      if (to - block < kDistanceLanes) passing &= (1u << (to - block)) - 1;
      for (; passing != 0; passing &= passing - 1) {
        const Neighbour& f = B_.neighbours[block + std::countr_zero(passing)];
        const int value = MatchAtPassingDistance(q.entry, f);
        if (value != 0 && (q.plainWindow || InWindow(q.entry, f))) Record(f.owner, value, row);
      }
    }
  }

  static int MatchAtPassingDistance(const Neighbour& e, const Neighbour& f) {
    const int sum = e.distance + f.distance;
    // (sum - 20) / 32 truncates toward zero, so sums below 20 take nothing off.
    const int angleLimit =
        kSimAngleSlack -
        static_cast<int>(static_cast<unsigned>(std::max(sum - kSimAngleOffset, 0)) /
                         kSimAngleDivisor);
    if (std::abs(e.phi - f.phi) > angleLimit) return 0;
    const bool sameKind = e.kind == f.kind;
    const int orientationLimit = sameKind ? kSimOrientationSameKind : kSimOrientationOtherKind;
    if (CircularDifference(e.rho - f.rho) > orientationLimit) return 0;
    return sameKind ? kContributionSameKind : kContributionAnyKind;
  }

  bool InWindow(const Neighbour& e, const Neighbour& f) const {
    const int low = e.phi - kWindowDegrees, high = e.phi + kWindowDegrees;
    return f.phi != 0 && f.phi <= high &&
           ((f.phi >= low && !(low <= 0 && B_.phiZeroPresent[f.owner])) ||
            (f.phi == low - 1 && f.last));
  }

  // The contribution of e to a structure is the best of its matches.
  void Record(int owner, int value, int16_t* row) {
    if (stampOf_[owner] != stamp_) {
      stampOf_[owner] = stamp_;
      best_[owner] = static_cast<uint8_t>(value);
      row[owner] = static_cast<int16_t>(row[owner] + value);
    } else if (value > best_[owner]) {
      row[owner] = static_cast<int16_t>(row[owner] + value - best_[owner]);
      best_[owner] = static_cast<uint8_t>(value);
    }
  }

  const ParsedTemplate& B_;
  SimilarityMatrix& out_;
  int stamp_ = 0;
  int stampOf_[kMaxMinutiae] = {};
  uint8_t best_[kMaxMinutiae] = {};
};

// Keeps the best few entries in taking order: highest value first, earlier arrivals first on
// ties, exactly what repeatedly taking the highest not yet taken would give.
template <int N>
class TopList {
 public:
  void Offer(const CandidatePair& entry) {
    int slot = size_ < N ? size_ : N;
    while (slot > 0 && entries_[slot - 1].similarity < entry.similarity) {
      if (slot < N) entries_[slot] = entries_[slot - 1];
      --slot;
    }
    if (slot < N) {
      entries_[slot] = entry;
      if (size_ < N) ++size_;
    }
  }
  int size() const { return size_; }
  const CandidatePair& operator[](int k) const { return entries_[k]; }
  // An entry offered from now on takes a place only above this value: ties go to those already
  // in.
  int Bar() const { return size_ < N ? -1 : entries_[N - 1].similarity; }

 private:
  CandidatePair entries_[N];
  int size_ = 0;
};

}  // namespace

namespace {

// With B's structures stored in their order, entry by entry; otherwise through A's queries,
// which `queries(from, to, out)` writes for A's entries from..to - 1 and returns.
template <typename Queries>
void FillSimilarities(const ParsedTemplate& A, const ParsedTemplate& B, Queries queries,
                      SimilarityMatrix& out) {
  for (int a = 0; a < A.count; ++a) std::fill(std::begin(out.value[a]), std::end(out.value[a]), 0);
  if (B.order != NeighbourOrder::kBuckets) {
    SimilaritiesByScanning(A, B, out);
    return;
  }
  PartnerSearch search(B, out);
  constexpr int kChunk = 64;
  PartnerQuery scratch[kChunk];
  for (int from = 0; from < A.neighbourTotal; from += kChunk) {
    const int to = std::min(from + kChunk, A.neighbourTotal);
    const PartnerQuery* chunk = queries(from, to, scratch);
    for (int k = 0; k < to - from; ++k) search.Add(chunk[k]);
  }
}

}  // namespace

void Similarities(const ParsedTemplate& A, const ParsedTemplate& B, SimilarityMatrix& out) {
  FillSimilarities(
      A, B,
      [&](int from, int to, PartnerQuery* scratch) {
        for (int k = from; k < to; ++k) {
          const Neighbour& e = A.neighbours[k];
          scratch[k - from] = QueryFor(e, A.minutiae[e.owner].kind);
        }
        return scratch;
      },
      out);
}

void Similarities(const Probe& A, const ParsedTemplate& B, SimilarityMatrix& out) {
  FillSimilarities(
      A.Template(), B, [&](int from, int, PartnerQuery*) { return A.Queries() + from; }, out);
}

Candidates SelectCandidates(const SimilarityMatrix& similarity, const ParsedTemplate& A,
                            const ParsedTemplate& B) {
  // The candidate list is only ever read for its six best entries in list order, so those are
  // kept as the list grows instead of the whole list.
  TopList<kCandidates> best;
  int listed = 0;
  // B's minutiae of each kind, as sets in index order.
  uint64_t ofKind[2] = {};
  for (int b = 0; b < B.count; ++b) ofKind[B.minutiae[b].kind] |= uint64_t{1} << b;
  for (int a = 0; a < A.count; ++a) {
    // Similarities are never negative, so the other kind's zeros never clear the bar.
    const int16_t* row = similarity.value[a];
    if (*std::max_element(row, row + B.count) <= best.Bar()) continue;
    TopList<kBestPerMinutia> mine;
    for (uint64_t m = ofKind[A.minutiae[a].kind]; m != 0; m &= m - 1) {
      const int b = std::countr_zero(m);
      mine.Offer({row[b], a, b});
    }
    for (int k = 0; k < mine.size(); ++k) {
      best.Offer(mine[k]);
      ++listed;
    }
  }
  Candidates result{};
  if (listed == 0) return result;
  result.count = kCandidates;
  for (int k = 0; k < kCandidates; ++k) {
    result.pairs[k] = k < best.size() ? best[k] : best[best.size() - 1];
  }
  return result;
}

Candidates SelectCandidates(const ParsedTemplate& A, const ParsedTemplate& B) {
  SimilarityMatrix similarity;
  Similarities(A, B, similarity);
  return SelectCandidates(similarity, A, B);
}

}  // namespace dactyl::matcher
