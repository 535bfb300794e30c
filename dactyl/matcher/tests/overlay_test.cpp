/*
 * Holds the AVX2 code that lays minutiae over another template to the plain portable code and to
 * known answers. A table of hand-chosen points pins down which positions are usable; random inputs
 * then go through both ways at every turn, and the outputs must match entry by entry. The pairing
 * test also checks directions and turned angles against the single-point functions, since two ways
 * that agree could share a mistake. The seeds are fixed, so the same build draws the same inputs
 * on each run.
 */
#include "dactyl/matcher/overlay.h"

#include <gtest/gtest.h>

#include <bit>
#include <random>

#include "dactyl/matcher/tests/fixtures.h"

namespace dactyl::matcher {
namespace {

using namespace testing;

// Bit i of usable speaks for the point in x[i], y[i].
struct Laid {
  int x[kOverlaySlots], y[kOverlaySlots];
  uint64_t usable;
};

Laid LayOverWith(decltype(&LayOver) way, const Transform& t, const double* u, const double* v,
                 int count, const ParsedTemplate& to) {
  // Zeroed so that slots the call leaves alone hold a known value.
  Laid laid{};
  laid.usable = way(t, u, v, count, to.block, laid.x, laid.y);
  return laid;
}

// Points one pixel inside and on each edge of 0 < x < 256, 0 < y < 300, and on a masked block.
TEST(LayOver, KeepsWhatLandsInsideTheImageOnUnmaskedBlocks) {
  TemplateFields fields = Lattice(1);
  // Bit 15 is the leftmost block, so bit 8 is column 7 and starts at 7 * 16 = 112; row 5 starts at
  // 5 * 16 = 80.
  fields.maskRows[5] = 0x0100;  // the block of pixels x 112..127, y 80..95
  const ParsedTemplate to = Parse(fields);
  const struct {
    int x, y;
    bool usable;
  } cases[] = {{1, 1, true},     {0, 100, false},   {255, 100, true}, {256, 100, false},
               {100, 299, true}, {100, 300, false}, {100, 0, false},  {-5, -5, false},
               {112, 80, false}, {127, 95, false},  {128, 95, true},  {600, 200, false}};
  // No turn and an origin beyond every point: each maps to itself.
  const Transform same(700, 700, 700, 700, 0);
  double u[kOverlaySlots] = {}, v[kOverlaySlots] = {};
  const int count = static_cast<int>(std::size(cases));
  for (int i = 0; i < count; ++i) {
    // Offsets are taken from the transform's origin: x = 1 goes in as -699 and comes back as 700 -
    // 699 = 1.
    u[i] = cases[i].x - 700;
    v[i] = cases[i].y - 700;
  }
  for (auto way : {&LayOver, &detail::LayOverPortable}) {
    const Laid laid = LayOverWith(way, same, u, v, count, to);
    for (int i = 0; i < count; ++i) {
      EXPECT_EQ(laid.x[i], cases[i].x);
      EXPECT_EQ(laid.y[i], cases[i].y);
      EXPECT_EQ((laid.usable >> i & 1) != 0, cases[i].usable) << cases[i].x << "," << cases[i].y;
    }
    // Bits from count upwards stand for no point and must stay clear.
    EXPECT_EQ(laid.usable >> count, 0u);
  }
}

TEST(LayOver, WideLanesGiveWhatThePlainCodeGivesForEveryTurn) {
  // Running AVX2 instructions on a processor without them would end the whole test program.
  if (!detail::HaveWideLanes()) GTEST_SKIP() << "this processor has no AVX2";
  std::mt19937 random(5);
  auto uniform = [&](int low, int high) {
    return std::uniform_int_distribution(low, high)(random);
  };
  TemplateFields fields = Lattice(1);
  for (auto& row : fields.maskRows) row = static_cast<uint16_t>(uniform(0, 0xFFFF));
  const ParsedTemplate to = Parse(fields);
  // Starts one above -kDegreesHalf because that turn is the same as +kDegreesHalf.
  for (int gamma = -kDegreesHalf + 1; gamma <= kDegreesHalf; ++gamma) {
    for (int round = 0; round < 20; ++round) {
      const int count = uniform(1, kMaxMinutiae);
      double u[kOverlaySlots] = {}, v[kOverlaySlots] = {};
      for (int i = 0; i < count; ++i) {
        // 511 is the largest gap between two nine-bit coordinates.
        u[i] = uniform(-511, 511);
        v[i] = uniform(-511, 511);
      }
      const Transform t(uniform(0, 511), uniform(0, 511), uniform(0, 300), uniform(0, 300), gamma);
      const Laid plain = LayOverWith(&detail::LayOverPortable, t, u, v, count, to);
      const Laid wide = LayOverWith(&detail::LayOverWide, t, u, v, count, to);
      ASSERT_EQ(wide.usable, plain.usable) << gamma;
      for (int i = 0; i < count; ++i) {
        ASSERT_EQ(wide.x[i], plain.x[i]) << gamma << " " << i;
        ASSERT_EQ(wide.y[i], plain.y[i]) << gamma << " " << i;
      }
    }
  }
}

// Images anywhere inside the image, centres anywhere a minutia can be, every turn, sets with
// random bits: the two ways give the same directions, distances, turned directions and
// candidates, and they agree with the primitives themselves.
TEST(SeeKept, WideLanesGiveWhatThePlainCodeGivesForEveryTurn) {
  if (!detail::HaveWideLanes()) GTEST_SKIP() << "this processor has no AVX2";
  std::mt19937_64 random(9);
  auto uniform = [&](int low, int high) {
    return std::uniform_int_distribution(low, high)(random);
  };
  uint64_t byDirection[kDirectionCells], byDistance[kDistanceCells], byTheta[kThetaCells];
  // With random sets, a lookup in the wrong cell almost surely shows up as different candidates.
  for (uint64_t& set : byDirection) set = random();
  for (uint64_t& set : byDistance) set = random();
  for (uint64_t& set : byTheta) set = random();
  const PairingSets sets{byDirection, byDistance, byTheta};
  for (int gamma = -kDegreesHalf + 1; gamma <= kDegreesHalf; ++gamma) {
    // Only the turn matters here: x and y are drawn as already mapped positions, so origin and
    // target can be zero.
    const Transform backward(0, 0, 0, 0, gamma);
    Minutia minutiae[kMaxMinutiae];
    int x[kOverlaySlots], y[kOverlaySlots];
    for (int j = 0; j < kMaxMinutiae; ++j) {
      // A nine-bit direction can hold up to 511, more than a full turn, so such values are drawn
      // too.
      minutiae[j] = {0, 0, static_cast<int16_t>(uniform(0, 511)), 0, 0};
      x[j] = uniform(1, kImageWidth - 1);
      y[j] = uniform(1, kImageHeight - 1);
    }
    // One bit per minutia; the mask clears the bits that would index past the arrays.
    const uint64_t kept = random() & ((uint64_t{1} << kMaxMinutiae) - 1), keptA = random();
    const int cx = uniform(0, 511), cy = uniform(0, 511);
    KeptSeen plain, wide;
    const int count =
        detail::SeeKeptPortable(kept, x, y, minutiae, backward, cx, cy, sets, keptA, plain);
    ASSERT_EQ(detail::SeeKeptWide(kept, x, y, minutiae, backward, cx, cy, sets, keptA, wide),
              count);
    ASSERT_EQ(count, std::popcount(kept));
    for (int k = 0; k < count; ++k) {
      // Results are packed, so entry k belongs to minutia index[k], not to minutia k.
      const int j = plain.index[k];
      ASSERT_EQ(wide.index[k], j);
      ASSERT_EQ(wide.dir[k], plain.dir[k]) << gamma << " " << j;
      ASSERT_EQ(plain.dir[k], PointAngle(y[j] - cy, x[j] - cx));
      ASSERT_EQ(wide.dist[k], plain.dist[k]) << gamma << " " << j;
      ASSERT_EQ(wide.distanceSquared[k], plain.distanceSquared[k]);
      ASSERT_EQ(wide.theta[k], plain.theta[k]) << gamma << " " << j;
      ASSERT_EQ(plain.theta[k], backward.Theta(minutiae[j].theta));
      ASSERT_EQ(wide.candidates[k], plain.candidates[k]) << gamma << " " << j;
    }
  }
}

}  // namespace
}  // namespace dactyl::matcher
