#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>

#include "dactyl/matcher/geometry.h"
#include "dactyl/matcher/matcher.h"

namespace dactyl::matcher {
namespace {

int FirstLargest(const int (&scores)[kCandidates]) {
  int best = 0;
  for (int i = 1; i < kCandidates; ++i) {
    if (scores[i] > scores[best]) best = i;
  }
  return best;
}

int TruncatedDistance(const Minutia& p, const Minutia& q) {
  const int dx = p.x - q.x, dy = p.y - q.y;
  return static_cast<int>(std::sqrt(static_cast<double>(dx * dx + dy * dy)));
}

// Two candidates agree when their minutiae lie about as far apart in both templates.
bool Consistent(const ParsedTemplate& A, const ParsedTemplate& B, const CandidatePair& first,
                const CandidatePair& second) {
  const int inA = TruncatedDistance(A.minutiae[first.a], A.minutiae[second.a]);
  const int inB = TruncatedDistance(B.minutiae[first.b], B.minutiae[second.b]);
  return std::abs(inA - inB) <= kConsistencyTolerance;
}

}  // namespace

int CombineCandidates(const int (&candidateScores)[kCandidates], const Candidates& candidates,
                      const ParsedTemplate& A, const ParsedTemplate& B) {
  int scores[kCandidates];
  std::copy(std::begin(candidateScores), std::end(candidateScores), scores);
  const int best = FirstLargest(scores);
  const int first = scores[best];
  scores[best] = 0;
  int second = 0;
  for (int attempt = 0; attempt < kConsistencyTries; ++attempt) {
    const int j = FirstLargest(scores);
    second = scores[j];
    scores[j] = 0;
    if (Consistent(A, B, candidates.pairs[best], candidates.pairs[j])) break;
    second = 0;
  }
  return (first + second) / 2;
}

namespace {

// The final score of the candidates; `viewFrom(a)` gives A seen from its minutia a.
template <typename ViewFrom>
int ScoreCandidates(const Candidates& candidates, const ParsedTemplate& A, ViewFrom viewFrom,
                    const ParsedTemplate& B) {
  if (candidates.count == 0) return 0;
  int scores[kCandidates];
  for (int i = 0; i < kCandidates; ++i) {
    const CandidatePair& c = candidates.pairs[i];
    // Candidates repeat when fewer than six were found; the same pair scores the same.
    const bool repeat =
        i > 0 && c.a == candidates.pairs[i - 1].a && c.b == candidates.pairs[i - 1].b;
    scores[i] = repeat ? scores[i - 1] : ScoreCandidate(A, viewFrom(c.a), B, c).score;
  }
  return CombineCandidates(scores, candidates, A, B);
}

// The scoring's views are needed only after the similarity pass, whose frames need far more room;
// kept apart, the two never take stack at once.
[[gnu::noinline]] int ScoreCandidatesFrom(const Candidates& candidates, const ParsedTemplate& A,
                                          const ParsedTemplate& B) {
  CentreView view;
  return ScoreCandidates(
      candidates, A,
      [&](int a) -> const CentreView& {
        ViewFrom(A, a, view);
        return view;
      },
      B);
}

}  // namespace

int CompareParsed(const ParsedTemplate& A, const ParsedTemplate& B) {
  return ScoreCandidatesFrom(SelectCandidates(A, B), A, B);
}

int CompareParsed(const Probe& A, const ParsedTemplate& B) {
  const ParsedTemplate& t = A.Template();
  return ScoreCandidates(
      SelectCandidates(A, B), t, [&](int a) -> const CentreView& { return A.View(a); }, B);
}

std::optional<int> CompareTemplates(std::span<const uint8_t, kTemplateBytes> first,
                                    std::span<const uint8_t, kTemplateBytes> second) {
  ParsedTemplate A, B;
  if (!ParseTemplate(first, A) || !ParseTemplate(second, B)) return std::nullopt;
  return CompareParsed(A, B);
}

int ClampLevel(int level) {
  return level < kMinLevel ? kMinLevel : level > kMaxLevel ? kMaxLevel : level;
}

int LevelThreshold(int level) { return kLevelThresholds[ClampLevel(level) - kMinLevel]; }

bool MatchesAtLevel(int score, int level) { return score >= LevelThreshold(level); }

}  // namespace dactyl::matcher
