// The similarity of local structures: how many neighbours of a minutia a of the first template
// find a partner among the neighbours of a minutia b of the second, for every a and b of one
// kind. The second template's neighbour entries look up the first's partners in an index of them.
#pragma once

#include <cstdint>

#include "dactyl/matcher/constants.h"
#include "dactyl/matcher/parsed_template.h"

namespace dactyl::matcher {

struct SimilarityMatrix {
  int16_t value[kMaxMinutiae][kMaxMinutiae];
};

inline constexpr int kMaxNeighbourEntries = kMaxMinutiae * kMaxNeighbours;

// A neighbour entry of a first template whose directions all lie below a full turn, packed: its
// owner is the minutia whose structure holds it.
struct PartnerEntry {
  uint32_t phi : 9, rho : 9, distance : 7, kind : 1, owner : 6;
};

// Entry n of the structure of minutia `owner`, packed; every direction must lie below a full turn.
PartnerEntry Packed(const Neighbour& n, int owner);

// The distances a partner of an entry at distance d may have (the distance test is symmetric,
// so the same holds for the entries a partner may have), and how far its phi may then lie from
// the entry's at most.
struct PartnerReach {
  uint8_t lowDistance, highDistance, phi;
};
PartnerReach ReachOf(int distance);

// Whether neighbour f (of minutia b of the second template) matches entry e of the first, and
// how well: 30 for a neighbour of the same kind, 20 for one of the other, 0 for none. `zeroPhi`:
// b has a neighbour lying exactly along it; `lastOfB`: f is the last entry of b's structure.
int Match(const PartnerEntry& e, const Neighbour& f, bool zeroPhi, bool lastOfB);

class Probe;

// Fills value[a][b] for every a of A and b of B of one kind; the rest of the first A.count rows
// is 0.
void Similarities(const ParsedTemplate& A, const ParsedTemplate& B, SimilarityMatrix& out);
void Similarities(const Probe& A, const ParsedTemplate& B, SimilarityMatrix& out);

}  // namespace dactyl::matcher
