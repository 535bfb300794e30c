#include <algorithm>
#include <bit>

#include "dactyl/matcher/matcher.h"

namespace dactyl::matcher {
namespace {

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
    int16_t rowBest = 0;
    for (int b = 0; b < B.count; ++b) rowBest = std::max(rowBest, row[b]);
    if (rowBest <= best.Bar()) continue;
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
