/*
 * Checks the integer geometry under the matcher: the angle of a vector, the rounding of a
 * distance, the folding of a direction difference and the mapping of points by a rotation and
 * shift. Hand-worked cases pin the edges where rounding or wrapping could go either way. Broad
 * sweeps then hold the angle, the distance and the mapping to the plain formulas of the reference
 * matcher.
 */
#include <gtest/gtest.h>

#include "dactyl/matcher/geometry.h"
#include "dactyl/matcher/tests/reference_matcher.h"

namespace dactyl::matcher {
namespace {

TEST(PointAngle, AxesQuadrantsAndTheWrapAtFullTurn) {
  struct Case {
    int dy, dx, degrees;
  } cases[] = {
      {0, 0, 0},
      {0, 7, 0},
      {0, -7, 180},
      {7, 0, 90},
      {-7, 0, 270},
      {1, 1, 45},
      {1, -1, 135},
      {-1, -1, 225},
      {-1, 1, 315},
      {1, 2, 27},
      {-1, 2, 333},
      {1, -2, 153},
      {-1, -2, 207},
      // So flat that it rounds to 0: below the axis it must come out 0, not 360.
      {1, 511, 0},
      {-1, 511, 0},
      {1, -511, 180},
      {-1, -511, 180},
      // Beyond the table the formula still answers.
      {900, 900, 45},
      {-600, 600, 315},
      {-5, 1000, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PointAngle(c.dy, c.dx), c.degrees) << "dy=" << c.dy << " dx=" << c.dx;
  }
}

// The sweep runs past the edge of the table on each side, so the table, the fallback formula and
// the step between them are all compared.
TEST(PointAngle, TableAgreesWithTheFormulaOverEveryReachableVector) {
  for (int dy = -620; dy <= 620; ++dy) {
    for (int dx = -620; dx <= 620; ++dx) {
      ASSERT_EQ(PointAngle(dy, dx), reference::PointAngle(dy, dx)) << "dy=" << dy << " dx=" << dx;
    }
  }
}

// The argument is the squared distance. No integer has a root of exactly n + 0.5, as its square is
// n * n + n + 0.25; so n * n + n is the last to round down to n, as 12210 is for 110.
TEST(RoundDistance, RoundsHalvesUpAndAgreesWithTheFormula) {
  EXPECT_EQ(RoundDistance(0), 0);
  EXPECT_EQ(RoundDistance(2), 1);  // 1.414
  EXPECT_EQ(RoundDistance(3), 2);  // 1.732
  EXPECT_EQ(RoundDistance(12100), 110);
  EXPECT_EQ(RoundDistance(12210), 110);  // 110.499
  EXPECT_EQ(RoundDistance(12211), 111);  // 110.503
  // Corner to corner of the decoded range: what tables indexed by a distance must hold.
  EXPECT_EQ(RoundDistance(2 * 511 * 511), kMaxDistance);
  for (int d2 = 0; d2 <= 2 * 1100 * 1100; ++d2) {
    ASSERT_EQ(RoundDistance(d2), reference::RoundDistance(d2)) << d2;
  }
}

// Beyond half a turn the result is 360 less the magnitude, so a difference over 360, which only a
// direction past a full turn can give, comes out negative: 360 - 511 = -151.
TEST(CircularDifference, FoldsAtHalfTurnAndTakesOutOfRangeDirectionsLiterally) {
  EXPECT_EQ(CircularDifference(0), 0);
  EXPECT_EQ(CircularDifference(-180), 180);
  EXPECT_EQ(CircularDifference(181), 179);
  EXPECT_EQ(CircularDifference(-350), 10);
  EXPECT_EQ(CircularDifference(511), -151);
}

TEST(Transform, NoRotationShiftsPointsRightOrBelowByOnePixel) {
  const Transform t(100, 100, 50, 60, 0);
  EXPECT_EQ(t.X(110, 100), 59);  // right of the origin: one pixel short
  EXPECT_EQ(t.Y(110, 100), 60);
  EXPECT_EQ(t.X(100, 110), 50);
  EXPECT_EQ(t.Y(100, 110), 69);  // below: one pixel short
  EXPECT_EQ(t.X(90, 80), 40);    // left and above: a pure shift
  EXPECT_EQ(t.Y(90, 80), 40);
  EXPECT_EQ(t.Theta(10), 10);
}

TEST(Transform, AgreesWithTheFormulaForEveryRotation) {
  // Each whole-degree rotation once: -180 is left out because it is the same turn as 180.
  for (int gamma = -179; gamma <= 180; ++gamma) {
    const Transform t(137, 151, 120, 160, gamma);
    for (int y = 0; y <= 511; y += 7) {
      for (int x = 0; x <= 511; x += 5) {
        int x2, y2, theta2;
        // x ^ y serves as a direction that varies with the point and, like both of them, stays
        // within 0..511.
        reference::Map(137, 151, 120, 160, gamma, x, y, x ^ y, x2, y2, theta2);
        ASSERT_EQ(t.X(x, y), x2) << gamma << " " << x << "," << y;
        ASSERT_EQ(t.Y(x, y), y2) << gamma << " " << x << "," << y;
        ASSERT_EQ(t.Theta(x ^ y), theta2) << gamma;
      }
    }
  }
}

// Theta subtracts the rotation and then corrects by one turn at most: 10 - 30 = -20 gives 340, and
// 511 + 179 = 690, the largest sum possible, gives 330.
TEST(Transform, DirectionsWrapOnceIntoOneTurn) {
  EXPECT_EQ(Transform(0, 0, 0, 0, 30).Theta(10), 340);
  EXPECT_EQ(Transform(0, 0, 0, 0, -30).Theta(350), 20);
  EXPECT_EQ(Transform(0, 0, 0, 0, -179).Theta(511), 330);
}

}  // namespace
}  // namespace dactyl::matcher
