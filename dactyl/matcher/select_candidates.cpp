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
// minutiae of B, in taking order, which is the order B's minutiae arrive in on ties. Which entries
// rise into a minutia's three is a coin toss, so every minutia of A takes each column's value
// without a branch: a value of the other kind as -1, which never rises.
class CandidateLists final : public SimilarityColumns {
 public:
  CandidateLists(const ParsedTemplate& A, const ParsedTemplate& B) : A_(A), B_(B) {
    for (int a = 0; a < kMaxMinutiae; ++a) {
      kind_[a] = static_cast<int16_t>(a < A.count ? A.minutiae[a].kind : -1);
      for (int rank = 0; rank < kBestPerMinutia; ++rank) {
        value_[rank][a] = kAbsent;
        b_[rank][a] = 0;
      }
    }
  }

  void Column(int b, const int16_t* value) override {
    const int16_t kind = B_.minutiae[b].kind, bb = static_cast<int16_t>(b);
    for (int a = 0; a < kMaxMinutiae; ++a) {
      const int16_t v = Pick(kind_[a] == kind, value[a], kAbsent);
      const int16_t v0 = value_[0][a], v1 = value_[1][a], v2 = value_[2][a];
      const int16_t b0 = b_[0][a], b1 = b_[1][a], b2 = b_[2][a];
      const bool above0 = v > v0, above1 = v > v1, above2 = v > v2;
      value_[2][a] = Pick(above1, v1, Pick(above2, v, v2));
      b_[2][a] = Pick(above1, b1, Pick(above2, bb, b2));
      value_[1][a] = Pick(above0, v0, Pick(above1, v, v1));
      b_[1][a] = Pick(above0, b0, Pick(above1, bb, b1));
      value_[0][a] = Pick(above0, v, v0);
      b_[0][a] = Pick(above0, bb, b0);
    }
  }

  // The six best of the list (A's minutiae one after another, each with its best three), the
  // first in list order on ties; the last chosen again when fewer than six were listed.
  Candidates Select() const {
    static_assert(kBestPerMinutia == 3);
    TopList<kCandidates> best;
    int listed = 0;
    for (int a = 0; a < A_.count; ++a) {
      for (int rank = 0; rank < kBestPerMinutia && value_[rank][a] != kAbsent; ++rank) {
        best.Offer({value_[rank][a], a, b_[rank][a]});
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

 private:
  static constexpr int16_t kAbsent = -1;  // below every similarity

  // x when `which`, else y, by masks: the loop over A's minutiae runs in vector lanes.
  static int16_t Pick(bool which, int16_t x, int16_t y) {
    const int16_t mask = static_cast<int16_t>(-static_cast<int16_t>(which));
    return static_cast<int16_t>((x & mask) | (y & ~mask));
  }

  const ParsedTemplate& A_;
  const ParsedTemplate& B_;
  int16_t kind_[kMaxMinutiae];  // -1 beyond A's minutiae
  // Rank by rank, minutia by minutia of A: the values and the minutiae of B.
  int16_t value_[kBestPerMinutia][kMaxMinutiae];
  int16_t b_[kBestPerMinutia][kMaxMinutiae];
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
