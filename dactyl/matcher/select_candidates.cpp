#include <cstdlib>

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

Candidates SelectCandidates(const ParsedTemplate& A, const ParsedTemplate& B) {
  // The candidate list is only ever read for its six best entries in list order, so those are
  // kept as the list grows instead of the whole list.
  TopList<kCandidates> best;
  int listed = 0;
  for (int a = 0; a < A.count; ++a) {
    TopList<kBestPerMinutia> mine;
    for (int b = 0; b < B.count; ++b) {
      if (B.minutiae[b].kind != A.minutiae[a].kind) continue;
      mine.Offer({Similarity(A, a, B, b), a, b});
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
