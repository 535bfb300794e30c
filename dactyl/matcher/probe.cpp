/*
 * Copies a template and precomputes each minutia's view.
 */
#include "dactyl/matcher/probe.h"

namespace dactyl::matcher {

// t_ must stay declared before partners_.
Probe::Probe(const ParsedTemplate& t) : t_(t), partners_(t_) {
  for (int centre = 0; centre < t_.count; ++centre) ViewFrom(t_, centre, views_[centre]);
}

}  // namespace dactyl::matcher
