#include "dactyl/matcher/probe.h"

namespace dactyl::matcher {

Probe::Probe(const ParsedTemplate& t) : t_(t) {
  for (int k = 0; k < t.neighbourTotal; ++k) {
    const Neighbour& e = t.neighbours[k];
    queries_[k] = QueryFor(e, t.minutiae[e.owner].kind);
  }
  for (int centre = 0; centre < t.count; ++centre) ViewFrom(t, centre, views_[centre]);
}

}  // namespace dactyl::matcher
