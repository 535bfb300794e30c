// The numeric primitives every matching step shares: whole-degree directions of integer vectors,
// rounded distances, circular differences and the rigid transform between two templates' frames.
#pragma once

#include <cmath>
#include <cstdint>

#include "dactyl/matcher/constants.h"

namespace dactyl::matcher {

namespace detail {

// Vectors between two decoded positions (0..511) reach this far on each axis.
inline constexpr int kAngleTableSpan = 512;

// The rounded first-quadrant angle of every vector with components 0..511 (0 along the x axis,
// 90 along the y axis), computed once by the formula so that a direction costs one load instead
// of an arctangent. The other quadrants follow by symmetry: the arctangent is odd and rounding
// halves away from zero is symmetric, which the tests confirm over the whole range against the
// formula itself.
struct AngleTable {
  AngleTable();
  uint8_t firstQuadrant[kAngleTableSpan * kAngleTableSpan];
  uint8_t readAlong[3] = {};  // vector lanes read four bytes where they want one
};
extern const AngleTable kAngleTable;

int PointAngleByFormula(int dy, int dx);

inline int WithinTurn(int degrees) {
  if (degrees >= kDegreesFull) return degrees - kDegreesFull;
  if (degrees < 0) return degrees + kDegreesFull;
  return degrees;
}

}  // namespace detail

// Direction of the vector (dx, dy) in whole degrees, 0..359 (y grows downwards), for a vector
// whose components both lie within -511..511. The quadrant is worked in without branches, since
// the signs of the vectors a comparison measures are a coin toss: r, 360 - r, 180 - r or 180 + r
// for the first-quadrant angle r, 360 taken as 0.
inline int PointAngleWithinTable(int dy, int dx) {
  const int ady = dy < 0 ? -dy : dy, adx = dx < 0 ? -dx : dx;
  const int r = detail::kAngleTable.firstQuadrant[ady * detail::kAngleTableSpan + adx];
  const int left = dx < 0, below = dy < 0;  // below the x axis, as y grows downwards
  const int base = left ? kDegreesHalf : below * kDegreesFull;
  const int turned = left ^ below;
  const int angle = base + ((r ^ -turned) + turned);  // base - r when turned, else base + r
  return angle == kDegreesFull ? 0 : angle;
}

// Direction of any vector (dx, dy) in whole degrees, 0..359.
inline int PointAngle(int dy, int dx) {
  const int ady = dy < 0 ? -dy : dy, adx = dx < 0 ? -dx : dx;
  if (ady >= detail::kAngleTableSpan || adx >= detail::kAngleTableSpan) {
    return detail::PointAngleByFormula(dy, dx);
  }
  return PointAngleWithinTable(dy, dx);
}

// The longest distance RoundDistance gives between two decoded positions (0..511 on each axis).
inline constexpr int kMaxDistance = 723;

// The distance for a squared distance, rounded to the nearest pixel with halves upwards.
inline int RoundDistance(int d2) {
  return (static_cast<int>(std::sqrt(static_cast<double>(d2)) * kDistanceFraction) +
          kDistanceFraction / 2) /
         kDistanceFraction;
}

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

  int X(int x, int y) const { return XOfOffset(x - originX_, y - originY_); }
  int Y(int x, int y) const { return YOfOffset(x - originX_, y - originY_); }
  // The image of a point given as its offset from the origin, one coordinate at a time.
  int XOfOffset(double u, double v) const { return targetX_ + Floorish(u * c_) + Floorish(v * s_); }
  int YOfOffset(double u, double v) const { return targetY_ + Floorish(v * c_) - Floorish(u * s_); }
  int Gamma() const { return gamma_; }
  double Cos() const { return c_; }
  double Sin() const { return s_; }
  int TargetX() const { return targetX_; }
  int TargetY() const { return targetY_; }
  // Which way a direction wraps is a coin toss: wrapped without a branch.
  int Theta(int theta) const {
    int t = theta - gamma_;
    t += kDegreesFull & -static_cast<int>(t < 0);
    t -= kDegreesFull & -static_cast<int>(t >= kDegreesFull);
    return t;
  }

 private:
  // r - 1 is taken as r + (-1), the same rounding, so a loop of these runs in vector lanes.
  static int Floorish(double r) { return static_cast<int>(r + (r < 0 ? -1.0 : 0.0)); }

  int originX_, originY_, targetX_, targetY_, gamma_;
  double c_, s_;
};

}  // namespace dactyl::matcher
