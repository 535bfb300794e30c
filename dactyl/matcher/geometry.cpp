#include "dactyl/matcher/geometry.h"

#include <cmath>
#include <cstdlib>

namespace dactyl::matcher {
namespace {

// Vectors between two decoded positions (0..511) reach this far on each axis.
constexpr int kAngleTableSpan = 512;
// Squared distances up to the neighbour radius are what local structures ask for.
constexpr int kDistanceTableSize = kNeighbourRadiusSquared + 1;

int RoundedDegrees(int dy, int dx) {
  return static_cast<int>(std::round(std::atan(static_cast<double>(dy) / dx) * kDegreesPerRadian));
}

int NormaliseDegrees(int degrees) {
  if (degrees >= kDegreesFull) return degrees - kDegreesFull;
  if (degrees < 0) return degrees + kDegreesFull;
  return degrees;
}

int PointAngleByFormula(int dy, int dx) {
  if (dy == 0) return dx >= 0 ? 0 : kDegreesHalf;
  if (dx == 0) return dy > 0 ? kDegreesFull / 4 : 3 * kDegreesFull / 4;
  const int r = RoundedDegrees(dy, dx);
  if (dx > 0) return NormaliseDegrees(dy > 0 ? r : r + kDegreesFull);
  return NormaliseDegrees(r + kDegreesHalf);
}

int RoundDistanceByFormula(int d2) {
  return (static_cast<int>(std::sqrt(static_cast<double>(d2)) * kDistanceFraction) +
          kDistanceFraction / 2) /
         kDistanceFraction;
}

// The rounded first-quadrant angle of every vector with components 1..511, so a direction costs
// one load instead of an arctangent. The other quadrants follow by symmetry: the arctangent is odd
// and rounding halves away from zero is symmetric, which the tests confirm over the whole range.
class AngleTable {
 public:
  AngleTable() {
    for (int dy = 1; dy < kAngleTableSpan; ++dy) {
      for (int dx = 1; dx < kAngleTableSpan; ++dx) {
        degrees_[dy * kAngleTableSpan + dx] = static_cast<uint8_t>(RoundedDegrees(dy, dx));
      }
    }
  }
  int FirstQuadrant(int ady, int adx) const { return degrees_[ady * kAngleTableSpan + adx]; }

 private:
  uint8_t degrees_[kAngleTableSpan * kAngleTableSpan];
};

const AngleTable& Angles() {
  static const AngleTable table;
  return table;
}

class DistanceTable {
 public:
  DistanceTable() {
    for (int d2 = 0; d2 < kDistanceTableSize; ++d2) {
      distance_[d2] = static_cast<uint8_t>(RoundDistanceByFormula(d2));
    }
  }
  int operator[](int d2) const { return distance_[d2]; }

 private:
  uint8_t distance_[kDistanceTableSize];
};

const DistanceTable& Distances() {
  static const DistanceTable table;
  return table;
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
      // The rotation code this replaces never produced an exact 1.
      if (entry.c == 1.0) entry.c = kAlmostOne;
      if (entry.s == 1.0) entry.s = kAlmostOne;
    }
  }
  const CosSin& operator[](int gamma) const { return entries_[gamma + kDegreesHalf - 1]; }

 private:
  CosSin entries_[kDegreesFull];
};

const RotationTable& Rotations() {
  static const RotationTable table;
  return table;
}

}  // namespace

int PointAngle(int dy, int dx) {
  if (dy == 0) return dx >= 0 ? 0 : kDegreesHalf;
  if (dx == 0) return dy > 0 ? kDegreesFull / 4 : 3 * kDegreesFull / 4;
  const int ady = std::abs(dy), adx = std::abs(dx);
  if (ady >= kAngleTableSpan || adx >= kAngleTableSpan) return PointAngleByFormula(dy, dx);
  const int r = Angles().FirstQuadrant(ady, adx);
  if (dx > 0) return dy > 0 ? r : NormaliseDegrees(kDegreesFull - r);
  return dy < 0 ? r + kDegreesHalf : kDegreesHalf - r;
}

int RoundDistance(int d2) {
  if (d2 >= 0 && d2 < kDistanceTableSize) return Distances()[d2];
  return RoundDistanceByFormula(d2);
}

Transform::Transform(int originX, int originY, int targetX, int targetY, int gamma)
    : originX_(originX), originY_(originY), targetX_(targetX), targetY_(targetY), gamma_(gamma) {
  const CosSin& cs = Rotations()[gamma];
  c_ = cs.c;
  s_ = cs.s;
}

}  // namespace dactyl::matcher
