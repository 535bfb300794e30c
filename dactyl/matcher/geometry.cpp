#include "dactyl/matcher/geometry.h"

#include <cmath>
#include <cstdlib>

namespace dactyl::matcher {
namespace {

int RoundedDegrees(int dy, int dx) {
  return static_cast<int>(std::round(std::atan(static_cast<double>(dy) / dx) * kDegreesPerRadian));
}

struct CosSin {
  double c, s;
};

// cos and sin of every whole rotation a comparison can ask for (-179..180 degrees).
class RotationTable {
 public:
  RotationTable() {
    for (int gamma = -kDegreesHalf + 1; gamma <= kDegreesHalf; ++gamma) {
      CosSin& entry = entries_[gamma + kDegreesHalf - 1];
      entry.c = std::cos(gamma * kPi / kDegreesHalf);
      entry.s = std::sin(gamma * kPi / kDegreesHalf);
      // A turn is never quite exact: with cos 0 taken as just below 1, a zero turn moves points
      // right of or below the origin one pixel back.
      if (entry.c == 1.0) entry.c = kAlmostOne;
      if (entry.s == 1.0) entry.s = kAlmostOne;
    }
  }
  const CosSin& operator[](int gamma) const { return entries_[gamma + kDegreesHalf - 1]; }

 private:
  CosSin entries_[kDegreesFull];
};

const RotationTable kTurns;

}  // namespace

namespace detail {

int PointAngleByFormula(int dy, int dx) {
  if (dy == 0) return dx >= 0 ? 0 : kDegreesHalf;
  if (dx == 0) return dy > 0 ? kDegreesFull / 4 : 3 * kDegreesFull / 4;
  const int r = RoundedDegrees(dy, dx);
  if (dx > 0) return WithinTurn(dy > 0 ? r : r + kDegreesFull);
  return WithinTurn(r + kDegreesHalf);
}

AngleTable::AngleTable() {
  for (int dy = 0; dy < kAngleTableSpan; ++dy) {
    for (int dx = 0; dx < kAngleTableSpan; ++dx) {
      firstQuadrant[dy * kAngleTableSpan + dx] = static_cast<uint8_t>(PointAngleByFormula(dy, dx));
    }
  }
}

const AngleTable kAngleTable;

}  // namespace detail

Transform::Transform(int originX, int originY, int targetX, int targetY, int gamma)
    : originX_(originX), originY_(originY), targetX_(targetX), targetY_(targetY), gamma_(gamma) {
  const CosSin& cs = kTurns[gamma];
  c_ = cs.c;
  s_ = cs.s;
}

}  // namespace dactyl::matcher
