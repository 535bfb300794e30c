// What a comparison works out about its first template alone. A gallery search compares one
// probe with every template of the gallery, so it works this out once, in a Probe.
#pragma once

#include <cstdint>

#include "dactyl/matcher/constants.h"
#include "dactyl/matcher/parsed_template.h"

namespace dactyl::matcher {

// Where one neighbour entry of a first template looks for partners among a second template's
// buckets, with what the tests read of it.
struct PartnerQuery {
  Neighbour entry;
  uint8_t lowDistance, distanceSpan;  // the distances that pass the distance test
  bool plainWindow;      // whatever passes the angle test lies within the scan's window
  bool aroundZero;       // rho within 12 of 0 on the circle, or beyond 0..359: several rho runs
  uint16_t firstBucket;  // the first phi bin's first rho bin (rho bin 0 around zero)
  uint8_t phiBins;       // 0: the window lies below every phi
  uint8_t rhoBins;
};

// The query of entry e of a minutia of the kind `ownerKind`.
PartnerQuery QueryFor(const Neighbour& e, int ownerKind);

// A minutia seen from a centre: the direction and the distance of the vector to it, with what
// pairing and the pair scores read.
struct Polar {
  int16_t dir, dist;
  int16_t x, y, theta;
  uint8_t quality, kind;
};

// Where the pairing looks for the partners of a minutia seen from the centre.
struct ContenderKey {
  uint8_t span, nearBand, farBand;
};

// Every minutia of a first template seen from one of them, the centre of a candidate: the same
// for the three rotations of the candidate, and for every candidate with that centre.
struct CentreView {
  Polar polar[kMaxMinutiae];
  ContenderKey key[kMaxMinutiae];
  int distanceSquared[kMaxMinutiae];
};

void ViewFrom(const ParsedTemplate& t, int centre, CentreView& view);

// A template that will be the first of many comparisons, with what each comparison would
// otherwise work out about it again. It refers to the template, which must outlive it; once
// built, any number of threads may compare with it at once.
class Probe {
 public:
  explicit Probe(const ParsedTemplate& t);
  const ParsedTemplate& Template() const { return t_; }
  const PartnerQuery* Queries() const { return queries_; }
  const CentreView& View(int centre) const { return views_[centre]; }

 private:
  const ParsedTemplate& t_;
  PartnerQuery queries_[kMaxNeighbourEntries];
  CentreView views_[kMaxMinutiae];
};

}  // namespace dactyl::matcher
