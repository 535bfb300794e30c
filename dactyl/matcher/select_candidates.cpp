#include <algorithm>
#include <cstdlib>
#include <iterator>

#include "dactyl/matcher/geometry.h"
#include "dactyl/matcher/matcher.h"

namespace dactyl::matcher {
namespace {

// How much neighbour e of one structure is matched by the window of the other structure that
// starts at `start`. The window ends at the list's end, at a zero phi (the unused slots, and any
// neighbour lying exactly along the minutia) or past phi + 10; a same-kind match ends it early.
int Contribution(const NeighbourList& mine, int e, const NeighbourList& theirs, int start,
                 int theirCount) {
  const int phi = mine.phi[e], distance = mine.distance[e], rho = mine.rho[e], kind = mine.kind[e];
  int contribution = 0;
  for (int f = start; f < theirCount; ++f) {
    const int fPhi = theirs.phi[f];
    if (fPhi == 0 || fPhi > phi + kWindowDegrees) break;
    const int fDistance = theirs.distance[f];
    const int sum = distance + fDistance;
    if (std::abs(distance - fDistance) > kSimDistanceSlack + sum / kSimDistanceDivisor) continue;
    if (std::abs(phi - fPhi) > kSimAngleSlack - (sum - kSimAngleOffset) / kSimAngleDivisor)
      continue;
    const bool sameKind = kind == theirs.kind[f];
    const int orientationLimit = sameKind ? kSimOrientationSameKind : kSimOrientationOtherKind;
    if (CircularDifference(rho - theirs.rho[f]) > orientationLimit) continue;
    if (sameKind) return kContributionSameKind;
    contribution = kContributionAnyKind;
  }
  return contribution;
}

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

 private:
  CandidatePair entries_[N];
  int size_ = 0;
};

}  // namespace

int Similarity(const ParsedTemplate& A, int a, const ParsedTemplate& B, int b) {
  const int countA = A.neighbourCount[a], countB = B.neighbourCount[b];
  if (countA == 0 || countB == 0) return 0;
  const NeighbourList& mine = A.neighbours[a];
  const NeighbourList& theirs = B.neighbours[b];
  int similarity = 0;
  // Both lists ascend in phi, so the first entry at or above phi - 10 only moves forwards.
  int first = 0;
  for (int e = 0; e < countA; ++e) {
    const int low = mine.phi[e] - kWindowDegrees;
    while (first < countB && theirs.phi[first] < low) ++first;
    const int start = first < countB ? first : countB - 1;
    similarity += Contribution(mine, e, theirs, start, countB);
  }
  return similarity;
}

namespace {

// One neighbour entry e of a structure, looking for its partners in every structure of B whose
// minutia has the kind `ownerKind`. The scan of one list covers the entries from the first with
// phi >= e.phi - 10 up to phi <= e.phi + 10, but starts on a zero phi (and so finds nothing)
// when that first entry has phi 0, and falls back to the list's last entry when no entry reaches
// e.phi - 10; of that last entry only phi = e.phi - 11 can pass the angle test. With every phi in
// 0..359 these become conditions on the entry and its list alone, which the index can answer.
class ContributionSearch {
 public:
  ContributionSearch(const ParsedTemplate& B, int ownerKind, int (&similarity)[kMaxMinutiae])
      : B_(B), ownerKind_(ownerKind), similarity_(similarity) {}

  // Adds each structure's contribution for neighbour e to the similarities.
  void Add(const NeighbourList& mine, int e) {
    phi_ = mine.phi[e];
    distance_ = mine.distance[e];
    rho_ = mine.rho[e];
    kind_ = mine.kind[e];
    ++stamp_;
    const int low = phi_ - kWindowDegrees, high = phi_ + kWindowDegrees;
    const int phiFrom = std::max(low - 1, 0), phiTo = std::min(high, kDegreesFull - 1);
    const int rhoFrom = rho_ - kSimOrientationSameKind, rhoTo = rho_ + kSimOrientationSameKind;
    for (int phiBin = phiFrom >> kPhiBinShift; phiBin <= phiTo >> kPhiBinShift; ++phiBin) {
      if (rhoFrom < 0) {
        VisitBuckets(phiBin, 0, rhoTo, low, high);
        VisitBuckets(phiBin, rhoFrom + kDegreesFull, kDegreesFull - 1, low, high);
      } else if (rhoTo >= kDegreesFull) {
        VisitBuckets(phiBin, rhoFrom, kDegreesFull - 1, low, high);
        VisitBuckets(phiBin, 0, rhoTo - kDegreesFull, low, high);
      } else {
        VisitBuckets(phiBin, rhoFrom, rhoTo, low, high);
      }
    }
  }

 private:
  // Buckets of one phi bin over a run of rho bins lie next to each other.
  void VisitBuckets(int phiBin, int rhoFrom, int rhoTo, int low, int high) {
    const int row = (ownerKind_ * kPhiBins + phiBin) * kRhoBins;
    const int first = B_.index.start[row + (rhoFrom >> kRhoBinShift)];
    const int last = B_.index.start[row + (rhoTo >> kRhoBinShift) + 1];
    for (int k = first; k < last; ++k) Consider(B_.index.entries[k], low, high);
  }

  // Most entries a bucket run offers lie at another distance; that test goes first and alone.
  // The others are written without branches: whether an entry passes them is a coin toss.
  void Consider(const IndexedNeighbour& f, int low, int high) {
    const int distance = f.distance;
    const unsigned sum =
        static_cast<unsigned>(distance_ + distance);  // distances are never negative
    if (std::abs(distance_ - distance) >
        kSimDistanceSlack + static_cast<int>(sum / kSimDistanceDivisor)) {
      return;
    }
    const int phi = f.phi;
    const bool inRange = (phi >= low) & (phi <= high) & !((low <= 0) & B_.phiZeroPresent[f.owner]);
    const bool lastReached = (phi == low - 1) & (f.last != 0);
    const bool inWindow = (phi != 0) & (inRange | lastReached);
    // (sum - 20) / 32 truncates toward zero, so sums below 20 take nothing off.
    const int beyond = std::max(static_cast<int>(sum) - kSimAngleOffset, 0);
    const bool angleFits =
        std::abs(phi_ - phi) <=
        kSimAngleSlack - static_cast<int>(static_cast<unsigned>(beyond) / kSimAngleDivisor);
    const bool sameKind = kind_ == f.kind;
    const bool orientationFits = CircularDifference(rho_ - f.rho) <=
                                 (sameKind ? kSimOrientationSameKind : kSimOrientationOtherKind);
    const bool passes = inWindow & angleFits & orientationFits;
    const int value = passes ? (sameKind ? kContributionSameKind : kContributionAnyKind) : 0;
    // The contribution of e to a structure is the best of its passing entries.
    const int owner = f.owner;
    const int before = stampOf_[owner] == stamp_ ? best_[owner] : 0;
    const int after = std::max(before, value);
    similarity_[owner] += after - before;
    best_[owner] = static_cast<uint8_t>(after);
    stampOf_[owner] = stamp_;
  }

  const ParsedTemplate& B_;
  const int ownerKind_;
  int (&similarity_)[kMaxMinutiae];
  int phi_ = 0, distance_ = 0, rho_ = 0, kind_ = 0;
  int stamp_ = 0;
  int stampOf_[kMaxMinutiae] = {};
  uint8_t best_[kMaxMinutiae] = {};
};

}  // namespace

void Similarities(const ParsedTemplate& A, int a, const ParsedTemplate& B,
                  int (&similarity)[kMaxMinutiae]) {
  const int kind = A.minutiae[a].kind;
  if (!A.indexed || !B.indexed) {
    for (int b = 0; b < B.count; ++b) {
      similarity[b] = B.minutiae[b].kind == kind ? Similarity(A, a, B, b) : 0;
    }
    return;
  }
  std::fill(std::begin(similarity), std::end(similarity), 0);
  ContributionSearch search(B, kind, similarity);
  for (int e = 0; e < A.neighbourCount[a]; ++e) search.Add(A.neighbours[a], e);
}

Candidates SelectCandidates(const ParsedTemplate& A, const ParsedTemplate& B) {
  // The candidate list is only ever read for its six best entries in list order, so those are
  // kept as the list grows instead of the whole list.
  TopList<kCandidates> best;
  int listed = 0;
  int similarity[kMaxMinutiae];
  for (int a = 0; a < A.count; ++a) {
    Similarities(A, a, B, similarity);
    TopList<kBestPerMinutia> mine;
    for (int b = 0; b < B.count; ++b) {
      if (B.minutiae[b].kind == A.minutiae[a].kind) mine.Offer({similarity[b], a, b});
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

}  // namespace dactyl::matcher
