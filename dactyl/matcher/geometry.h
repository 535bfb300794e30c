// The numeric primitives every matching step shares: whole-degree directions of integer vectors,
// rounded distances, circular differences and the rigid transform between two templates' frames.
#pragma once

#include <cstdint>

#include "dactyl/matcher/constants.h"

namespace dactyl::matcher {

// Direction of the vector (dx, dy) in whole degrees, 0..359 (y grows downwards).
int PointAngle(int dy, int dx);

// The distance for a squared distance, rounded to the nearest pixel with halves upwards.
int RoundDistance(int d2);

// Circular difference of two directions given as their plain difference. Directions outside
// 0..359 (a hostile template can hold up to 511) go through the same formula unchanged.
inline int CircularDifference(int d) {
  const int magnitude = d < 0 ? -d : d;
  return magnitude <= kDegreesHalf ? magnitude : kDegreesFull - magnitude;
}

// Brings an angle difference into -179..180 with one correction, enough for any difference of
// two decoded 9-bit directions.
inline int WrapHalfTurn(int d) {
  if (d > kDegreesHalf) return d - kDegreesFull;
  if (d <= -kDegreesHalf) return d + kDegreesFull;
  return d;
}

// Maps points of one template's frame into the other's: shift by the origin, rotate by gamma
// degrees, shift onto the target. The products are rounded down with a one-pixel bias for
// negative values, so a shift alone still moves points left and up by one.
class Transform {
 public:
  Transform(int originX, int originY, int targetX, int targetY, int gamma);

  int X(int x, int y) const {
    return targetX_ + Floorish((x - originX_) * c_) + Floorish((y - originY_) * s_);
  }
  int Y(int x, int y) const {
    return targetY_ + Floorish((y - originY_) * c_) - Floorish((x - originX_) * s_);
  }
  int Theta(int theta) const {
    int t = theta - gamma_;
    if (t < 0) t += kDegreesFull;
    if (t >= kDegreesFull) t -= kDegreesFull;
    return t;
  }

 private:
  static int Floorish(double r) { return r >= 0 ? static_cast<int>(r) : static_cast<int>(r - 1); }

  int originX_, originY_, targetX_, targetY_, gamma_;
  double c_, s_;
};

}  // namespace dactyl::matcher
