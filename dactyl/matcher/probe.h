// What a comparison works out about its first template alone. A gallery search compares one
// probe with every template of the gallery, so it works this out once, in a Probe.
#pragma once

#include <cstdint>

#include "dactyl/matcher/constants.h"
#include "dactyl/matcher/overlay.h"
#include "dactyl/matcher/parsed_template.h"
#include "dactyl/matcher/similarity.h"

namespace dactyl::matcher {

// A minutia seen from a centre: the direction and the distance of the vector to it, with what
// pairing and the pair scores read.
struct Polar {
  int16_t dir, dist;
  int16_t x, y, theta;
  uint8_t quality, kind;
  int32_t distanceSquared;
};

// Every minutia of a first template seen from one of them, the centre of a candidate: the same
// for the three rotations of the candidate, and for every candidate with that centre.
struct CentreView {
  Polar polar[kMaxMinutiae];
  // Offsets from the centre, as the transform takes them; the slots behind the last hold 0.
  double u[kOverlaySlots], v[kOverlaySlots];
  uint64_t byDirection[kDirectionCells];
  uint64_t byDistance[kDistanceCells];
  uint64_t byTheta[kThetaCells];
};

void ViewFrom(const ParsedTemplate& t, int centre, CentreView& view);

// A template that will be the first of many comparisons, with what each comparison would
// otherwise work out about it again. Once built, any number of threads may compare with it at
// once, though each runs faster on a copy of its own (see Search).
class Probe {
 public:
  explicit Probe(const ParsedTemplate& t);

  const ParsedTemplate& Template() const { return t_; }
  // Empty for a template with a direction beyond a full turn.
  const PartnerIndex& Partners() const { return partners_; }
  const CentreView& View(int centre) const { return views_[centre]; }

 private:
  ParsedTemplate t_;
  PartnerIndex partners_;
  CentreView views_[kMaxMinutiae];
};

}  // namespace dactyl::matcher
