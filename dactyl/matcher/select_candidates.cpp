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

// The candidate list as it grows column by column: each minutia a of A keeps its best three
// minutiae of B, in taking order, which is the order B's minutiae arrive in on ties.
class CandidateLists final : public SimilarityColumns {
 public:
  CandidateLists(const ParsedTemplate& A, const ParsedTemplate& B) : A_(A), B_(B) {
    for (int a = 0; a < A.count; ++a) ofKind_[A.minutiae[a].kind] |= uint64_t{1} << a;
  }

  void Column(int b, const int16_t* value) override {
    for (uint64_t m = ofKind_[B_.minutiae[b].kind]; m != 0; m &= m - 1) {
      const int a = std::countr_zero(m);
      mine_[a].Offer({value[a], a, b});
    }
  }

  // The six best of the list (A's minutiae one after another, each with its best three), the
  // first in list order on ties; the last chosen again when fewer than six were listed.
  Candidates Select() const {
    TopList<kCandidates> best;
    int listed = 0;
    for (int a = 0; a < A_.count; ++a) {
      for (int k = 0; k < mine_[a].size(); ++k) best.Offer(mine_[a][k]);
      listed += mine_[a].size();
    }
    Candidates result{};
    if (listed == 0) return result;
    result.count = kCandidates;
    for (int k = 0; k < kCandidates; ++k) {
      result.pairs[k] = k < best.size() ? best[k] : best[best.size() - 1];
    }
    return result;
  }

 private:
  const ParsedTemplate& A_;
  const ParsedTemplate& B_;
  uint64_t ofKind_[2] = {};  // A's minutiae of each kind
  TopList<kBestPerMinutia> mine_[kMaxMinutiae];
};

}  // namespace

Candidates SelectCandidates(const ParsedTemplate& A, const ParsedTemplate& B) {
  CandidateLists lists(A, B);
  Similarities(A, B, lists);
  return lists.Select();
}

Candidates SelectCandidates(const Probe& A, const ParsedTemplate& B) {
  CandidateLists lists(A.Template(), B);
  Similarities(A, B, lists);
  return lists.Select();
}

}  // namespace dactyl::matcher
