// The minutiae matcher: parse two 256-byte templates, choose six promising minutia pairs by their
// local neighbourhoods, lay one template over the other around each pair and score what
// coincides. Allocation-free and stateless; any number of threads may compare at once.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "dactyl/matcher/constants.h"
#include "dactyl/matcher/geometry.h"
#include "dactyl/matcher/parsed_template.h"
#include "dactyl/matcher/probe.h"
#include "dactyl/matcher/similarity.h"

namespace dactyl::matcher {

struct CandidatePair {
  int similarity;
  int a, b;  // minutia indices in the first and the second template
};

struct Candidates {
  int count;  // 0 when no two minutiae of equal kind exist, else kCandidates
  CandidatePair pairs[kCandidates];
};

struct CandidateResult {
  int score;
  int pairs;
};

// The six candidates by the similarities of A's minutiae with B's.
Candidates SelectCandidates(const ParsedTemplate& A, const ParsedTemplate& B);
Candidates SelectCandidates(const Probe& A, const ParsedTemplate& B);

// The best of the three rotations around the candidate's own direction difference; `view` is A
// seen from the candidate's minutia of A.
CandidateResult ScoreCandidate(const ParsedTemplate& A, const ParsedTemplate& B,
                               const CandidatePair& candidate);
CandidateResult ScoreCandidate(const ParsedTemplate& A, const CentreView& view,
                               const ParsedTemplate& B, const CandidatePair& candidate);

// One rotation: A laid over B turned by alpha degrees (-179..180) around the candidate pair.
CandidateResult ScoreRotation(const ParsedTemplate& A, const ParsedTemplate& B,
                              const CandidatePair& candidate, int alpha);

// A rotation's score from the paired total T, its inner part I, the unmatched penalties U and
// Ui (both at least 10) and the number of pairs P.
int RotationScore(int all, int inner, int unmatched, int unmatchedInner, int pairs);

// What the reference points cost a rotation: forward maps A into B's frame, backward B into A's.
int ReferencePenalty(const ParsedTemplate& A, const ParsedTemplate& B, const Transform& forward,
                     const Transform& backward);

// The final score from the six candidates' scores: the best, averaged with the next best whose
// minutiae lie consistently with the best's (0 when none within five tries).
int CombineCandidates(const int (&scores)[kCandidates], const Candidates& candidates,
                      const ParsedTemplate& A, const ParsedTemplate& B);

// The score of two parsed templates (0 or more); what a gallery search calls, with the probe
// prepared once.
int CompareParsed(const ParsedTemplate& A, const ParsedTemplate& B);
int CompareParsed(const Probe& A, const ParsedTemplate& B);

// Parses both records and compares them; nullopt when either record cannot be parsed.
std::optional<int> CompareTemplates(std::span<const uint8_t, kTemplateBytes> first,
                                    std::span<const uint8_t, kTemplateBytes> second);

// The security level as the caller meant it, clamped to the levels that exist.
int ClampLevel(int level);
int LevelThreshold(int level);
bool MatchesAtLevel(int score, int level);

}  // namespace dactyl::matcher
