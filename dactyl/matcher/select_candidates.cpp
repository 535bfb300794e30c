#include <algorithm>
#include <bit>

#include "dactyl/matcher/built_twice.h"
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

// Each minutia a of A with its best three minutiae of B so far, rank by rank: their values and
// which minutiae they are.
struct BestThree {
  static constexpr int16_t kAbsent = -1;  // below every similarity
  int16_t value[kBestPerMinutia][kMaxMinutiae];
  int16_t b[kBestPerMinutia][kMaxMinutiae];
};

// x when `which`, else y, by masks: the loop over A's minutiae runs in vector lanes.
int16_t Pick(bool which, int16_t x, int16_t y) {
  const int16_t mask = static_cast<int16_t>(-static_cast<int16_t>(which));
  return static_cast<int16_t>((x & mask) | (y & ~mask));
}

// Offers minutia b of B, of kind `kind`, with its similarity value[a] to every a of A (kindOfA[a]
// being -1 beyond A's minutiae). Which entries rise into a minutia's three is a coin toss, so
// every a takes the value without a branch: a value of the other kind as absent, which never
// rises. A later arrival rises only above a strictly lower value, so ties keep B's order.
DACTYL_BUILT_TWICE void TakeColumn(const int16_t* kindOfA, int16_t kind, int16_t b,
                                   const int16_t* value, BestThree& best) {
  for (int a = 0; a < kMaxMinutiae; ++a) {
    const int16_t v = Pick(kindOfA[a] == kind, value[a], BestThree::kAbsent);
    const int16_t v0 = best.value[0][a], v1 = best.value[1][a], v2 = best.value[2][a];
    const int16_t b0 = best.b[0][a], b1 = best.b[1][a], b2 = best.b[2][a];
    const bool above0 = v > v0, above1 = v > v1, above2 = v > v2;
    best.value[2][a] = Pick(above1, v1, Pick(above2, v, v2));
    best.b[2][a] = Pick(above1, b1, Pick(above2, b, b2));
    best.value[1][a] = Pick(above0, v0, Pick(above1, v, v1));
    best.b[1][a] = Pick(above0, b0, Pick(above1, b, b1));
    best.value[0][a] = Pick(above0, v, v0);
    best.b[0][a] = Pick(above0, b, b0);
  }
}

// The candidate list as it grows column by column: each minutia a of A keeps its best three
// minutiae of B, in taking order, which is the order B's minutiae arrive in on ties.
class CandidateLists final : public SimilarityColumns {
 public:
  CandidateLists(const ParsedTemplate& A, const ParsedTemplate& B) : A_(A), B_(B) {
    for (int a = 0; a < kMaxMinutiae; ++a) {
      kind_[a] = static_cast<int16_t>(a < A.count ? A.minutiae[a].kind : -1);
      for (int rank = 0; rank < kBestPerMinutia; ++rank) {
        best_.value[rank][a] = BestThree::kAbsent;
        best_.b[rank][a] = 0;
      }
    }
  }

  void Column(int b, const int16_t* value) override {
    TakeColumn(kind_, B_.minutiae[b].kind, static_cast<int16_t>(b), value, best_);
  }

  // The six best of the list (A's minutiae one after another, each with its best three), the
  // first in list order on ties; the last chosen again when fewer than six were listed.
  Candidates Select() const {
    static_assert(kBestPerMinutia == 3);
    TopList<kCandidates> best;
    int listed = 0;
    for (int a = 0; a < A_.count; ++a) {
      for (int rank = 0; rank < kBestPerMinutia && best_.value[rank][a] != BestThree::kAbsent;
           ++rank) {
        best.Offer({best_.value[rank][a], a, best_.b[rank][a]});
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
  const ParsedTemplate& A_;
  const ParsedTemplate& B_;
  int16_t kind_[kMaxMinutiae];  // -1 beyond A's minutiae
  BestThree best_;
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
