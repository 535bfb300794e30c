/*
 * Works out, for one rigid transform, where a template's minutiae land on the other template and
 * then what the kept ones look like from a centre point. LayOver fills the image arrays and
 * returns a bit set of usable minutiae; SeeKept reads those same arrays, so it has to run after
 * them and with a set whose bits they cover. Both exist as a plain loop and as an AVX2 version,
 * and each entry point settles on one of the two at its first call. The two versions must agree
 * bit for bit, so a change to the arithmetic of one belongs in the other as well.
 */
#include "dactyl/matcher/overlay.h"

#include <bit>
#include <cstddef>

#include "dactyl/matcher/parsed_template.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Decides only what gets built. The AVX2 functions carry their own target attribute, so the rest
// of the program needs no AVX2 flag, and whether the processor can run them is asked at run time.
#define DACTYL_WIDE_LANES 1
#endif

namespace dactyl::matcher {
namespace detail {

// The block index relies on these sizes: shifting right by 4 divides by the block size, and
// shifting left by 4 again multiplies the row by the 16 blocks in it.
static_assert(kQualityColumns == 16 && kQualityBlockPixels == 16 &&
                  kQualityColumns * kQualityBlockPixels == kImageWidth,
              "a block is 16 pixels square and a row of them spans the image");
constexpr int kBlockShift = 4;

// Handles one minutia at a time and sets bit i when image i is inside the picture and its block is
// unmasked. The images are written for rejected minutiae too. A count above 64 would not fit the
// returned set.
uint64_t LayOverPortable(const Transform& t, const double* u, const double* v, int count,
                         const uint8_t* blocks, int* x, int* y) {
  uint64_t usable = 0;
  for (int i = 0; i < count; ++i) {
    const int xi = t.XOfOffset(u[i], v[i]), yi = t.YOfOffset(u[i], v[i]);
    // One unsigned comparison checks both ends: x must be 1..255 and y 1..299. At x = 0 the
    // subtraction gives -1, which becomes a huge unsigned number and fails, as does any negative
    // coordinate.
    const bool inside = static_cast<unsigned>(xi - 1) < kImageWidth - 1 &&
                        static_cast<unsigned>(yi - 1) < kImageHeight - 1;
    x[i] = xi;
    y[i] = yi;
    // Outside the image the block that stands for outside, which is masked.
    const int block =
        inside ? (yi >> kBlockShift << kBlockShift) + (xi >> kBlockShift) : kOutsideBlock;
    // An image at (37, 100) is in row 6, column 2, so it reads block 6 * 16 + 2 = 98. The widening
    // to 64 bits comes before the shift because i can pass 31.
    usable |= static_cast<uint64_t>((blocks[block] & kBlockMasked) == 0) << i;
  }
  return usable;
}

// Walks the set bits from lowest to highest, so slot k holds the k-th kept minutia in index order,
// and an empty set returns 0 with nothing written.
int SeeKeptPortable(uint64_t kept, const int* x, const int* y, const Minutia* minutiae,
                    const Transform& backward, int cx, int cy, const PairingSets& sets,
                    uint64_t keptA, KeptSeen& out) {
  int count = 0;
  // m & (m - 1) clears the lowest set bit, so the loop runs once per kept minutia and not once per
  // possible index.
  for (uint64_t m = kept; m != 0; m &= m - 1, ++count) {
    const int j = std::countr_zero(m);
    const int dx = x[j] - cx, dy = y[j] - cy;
    const int d2 = dx * dx + dy * dy;
    const int dir = PointAngleWithinTable(dy, dx), dist = RoundDistance(d2);
    const int theta = backward.Theta(minutiae[j].theta);
    out.index[count] = j;
    out.dir[count] = dir;
    out.dist[count] = dist;
    out.distanceSquared[count] = d2;
    out.theta[count] = theta;
    // A partner has to be filed under all three cells, hence the intersection. Direction 93,
    // distance 70 and orientation 340 read cells 93 >> 3 = 11, 70 >> 4 = 4 and 340 >> 3 = 42. The
    // turned orientation is within 0..359 for any 9-bit theta, which keeps its cell inside the
    // table.
    out.candidates[count] = sets.byDirection[dir >> kDirectionCellShift] &
                            sets.byDistance[dist >> kDistanceCellShift] &
                            sets.byTheta[theta >> kThetaCellShift] & keptA;
  }
  return count;
}

#if defined(DACTYL_WIDE_LANES)

// The processor is asked once; the static keeps the answer for later calls.
bool HaveWideLanes() {
  static const bool have = __builtin_cpu_supports("avx2");
  return have;
}

namespace {

// r rounded down with the formula's bias: r + (-1 when r < 0, else 0), truncated; the same
// operations as Transform's, four lanes at once.
__attribute__((target("avx2"))) __m128i Floorish(__m256d r) {
  // The comparison yields all ones or all zeros per lane, and ANDing that with -1.0 leaves -1.0 or
  // 0.0. So 2.7 gives 2, -2.3 gives -3, and an exact -2.0 also gives -3, as in Transform.
  const __m256d bias =
      _mm256_and_pd(_mm256_cmp_pd(r, _mm256_setzero_pd(), _CMP_LT_OQ), _mm256_set1_pd(-1.0));
  return _mm256_cvttpd_epi32(_mm256_add_pd(r, bias));
}

}  // namespace

// Takes four minutiae per step and rounds the last step up to a full four, so u, v, x and y must
// have room for count rounded up to a multiple of four: 52 slots for 50 minutiae.
__attribute__((target("avx2"))) uint64_t LayOverWide(const Transform& t, const double* u,
                                                     const double* v, int count,
                                                     const uint8_t* blocks, int* x, int* y) {
  const __m256d c = _mm256_set1_pd(t.Cos()), s = _mm256_set1_pd(t.Sin());
  const __m128i targetX = _mm_set1_epi32(t.TargetX()), targetY = _mm_set1_epi32(t.TargetY());
  const __m128i zero = _mm_setzero_si128();
  const __m128i width = _mm_set1_epi32(kImageWidth), height = _mm_set1_epi32(kImageHeight);
  const __m128i outside = _mm_set1_epi32(kOutsideBlock), masked = _mm_set1_epi32(kBlockMasked);
  uint64_t usable = 0;
  for (int i = 0; i < count; i += 4) {
    const __m256d ui = _mm256_loadu_pd(u + i), vi = _mm256_loadu_pd(v + i);
    // Each product is rounded on its own before the sum. Adding the two products first and
    // rounding once would move some images by a pixel against the plain version.
    const __m128i xi = _mm_add_epi32(_mm_add_epi32(targetX, Floorish(_mm256_mul_pd(ui, c))),
                                     Floorish(_mm256_mul_pd(vi, s)));
    const __m128i yi = _mm_sub_epi32(_mm_add_epi32(targetY, Floorish(_mm256_mul_pd(vi, c))),
                                     Floorish(_mm256_mul_pd(ui, s)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(x + i), xi);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y + i), yi);
    const __m128i inside =
        _mm_and_si128(_mm_and_si128(_mm_cmpgt_epi32(xi, zero), _mm_cmpgt_epi32(width, xi)),
                      _mm_and_si128(_mm_cmpgt_epi32(yi, zero), _mm_cmpgt_epi32(height, yi)));
    const __m128i block =
        _mm_add_epi32(_mm_slli_epi32(_mm_srai_epi32(yi, kBlockShift), kBlockShift),
                      _mm_srai_epi32(xi, kBlockShift));
    // The choice is made before the load, so a lane outside the image, or a padding lane with
    // arbitrary content, still reads a valid entry. The largest index an inside lane can form is
    // 18 * 16 + 15 = 303.
    const __m128i where = _mm_blendv_epi8(outside, block, inside);
    // Each lane reads four bytes from its block on; only the first counts.
    const __m128i bytes = _mm_i32gather_epi32(reinterpret_cast<const int*>(blocks), where, 1);
    const __m128i open = _mm_cmpeq_epi32(_mm_and_si128(bytes, masked), zero);
    // The sign bits of the four lanes become four bits, shifted to the place of minutiae i to i +
    // 3.
    usable |= static_cast<uint64_t>(_mm_movemask_ps(_mm_castsi128_ps(open))) << i;
  }
  // For a count of 50 the last step also sets or clears bits 50 and 51, which belong to no
  // minutia; the mask keeps bits 0..49.
  return usable & ((uint64_t{1} << count) - 1);  // lanes behind the last read padding
}

namespace {

// The sets of the given cells, for eight lanes, ANDed into `into` (two halves of four).
__attribute__((target("avx2"))) void AndSets(const uint64_t* sets, __m256i cells, __m256i& low,
                                             __m256i& high) {
  // The sets are 64 bits wide, so eight cells need two gathers: the lower four cells go into low,
  // the upper four into high.
  const long long* base = reinterpret_cast<const long long*>(sets);
  low = _mm256_and_si256(low, _mm256_i32gather_epi64(base, _mm256_castsi256_si128(cells), 8));
  high =
      _mm256_and_si256(high, _mm256_i32gather_epi64(base, _mm256_extracti128_si256(cells, 1), 8));
}

// RoundDistance of eight squared distances: the square root in double precision, times 32,
// truncated, plus 16, divided by 32; four lanes of doubles at a time.
__attribute__((target("avx2"))) __m256i RoundDistances(__m256i d2) {
  const __m256d scale = _mm256_set1_pd(kDistanceFraction);
  const __m128i low = _mm256_cvttpd_epi32(
      _mm256_mul_pd(_mm256_sqrt_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(d2))), scale));
  const __m128i high = _mm256_cvttpd_epi32(
      _mm256_mul_pd(_mm256_sqrt_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(d2, 1))), scale));
  const __m256i scaled = _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
  // The shift by 5 is the division by kDistanceFraction, equal to it because the values are not
  // negative; the two have to change together. A squared distance of 2 gives 45 + 16 = 61 and so
  // 1, while 3 gives 55 + 16 = 71 and so 2.
  return _mm256_srli_epi32(_mm256_add_epi32(scaled, _mm256_set1_epi32(kDistanceFraction / 2)), 5);
}

// PointAngleWithinTable of eight vectors: the first-quadrant angle from the table, worked into
// its quadrant as r, 360 - r, 180 - r or 180 + r, 360 taken as 0.
__attribute__((target("avx2"))) __m256i PointAngles(__m256i dy, __m256i dx) {
  const __m256i zero = _mm256_setzero_si256();
  // ORing replaces the addition of row and column, which holds only while |dx| stays below 512.
  // Larger components would mix the bits and read a wrong entry.
  const __m256i index =
      _mm256_or_si256(_mm256_slli_epi32(_mm256_abs_epi32(dy), 9), _mm256_abs_epi32(dx));
  static_assert(detail::kAngleTableSpan == 1 << 9);
  // Four bytes are loaded per lane and the lowest is kept. For the last table entry the other
  // three come from readAlong, which must stay directly behind the table.
  const __m256i r = _mm256_and_si256(
      _mm256_i32gather_epi32(reinterpret_cast<const int*>(detail::kAngleTable.firstQuadrant), index,
                             1),
      _mm256_set1_epi32(0xFF));
  const __m256i left = _mm256_cmpgt_epi32(zero, dx), below = _mm256_cmpgt_epi32(zero, dy);
  const __m256i base = _mm256_blendv_epi8(_mm256_and_si256(below, _mm256_set1_epi32(kDegreesFull)),
                                          _mm256_set1_epi32(kDegreesHalf), left);
  const __m256i turned = _mm256_xor_si256(left, below);  // all ones: subtract r
  // With turned all ones, (r ^ -1) - (-1) is -r; with zero it is r. The vector dx = 1, dy = -1 has
  // r = 45 and base 360, giving 315.
  const __m256i angle =
      _mm256_add_epi32(base, _mm256_sub_epi32(_mm256_xor_si256(r, turned), turned));
  // A flat vector just above the axis, such as dx = 300, dy = -1, has r = 0 and arrives here as
  // 360; it is cleared to 0 so that its cell stays in range.
  return _mm256_andnot_si256(_mm256_cmpeq_epi32(angle, _mm256_set1_epi32(kDegreesFull)), angle);
}

}  // namespace

// Lists the kept indices first, then measures them eight at a time. Slots from count up to the
// next multiple of eight receive leftovers, so callers may read only the first count.
__attribute__((target("avx2"))) int SeeKeptWide(uint64_t kept, const int* x, const int* y,
                                                const Minutia* minutiae, const Transform& backward,
                                                int cx, int cy, const PairingSets& sets,
                                                uint64_t keptA, KeptSeen& out) {
  int count = 0;
  for (uint64_t m = kept; m != 0; m &= m - 1) out.index[count++] = std::countr_zero(m);
  // Fills the last group with a valid index so its gathers stay within the arrays. Fifty kept
  // minutiae round up to 56 slots, exactly KeptSeen::kSlots; with none kept the loop does not run
  // and index[0] is not read.
  for (int k = count; k < (count + 7) / 8 * 8; ++k) out.index[k] = out.index[0];  // read along
  const __m256i centreX = _mm256_set1_epi32(cx), centreY = _mm256_set1_epi32(cy);
  const __m256i gamma = _mm256_set1_epi32(backward.Gamma()), turn = _mm256_set1_epi32(kDegreesFull);
  const __m256i zero = _mm256_setzero_si256(), all = _mm256_set1_epi64x(-1);
  // The gather steps by whole minutiae and loads four bytes from theta on. With theta at offset 4
  // of 8 bytes, the load ends where the minutia ends, even for the last one; the 0xFFFF mask then
  // keeps the low 16 bits.
  static_assert(sizeof(Minutia) == 8 && offsetof(Minutia, theta) == 4);
  const int* thetaWords = reinterpret_cast<const int*>(&minutiae[0].theta);
  for (int k = 0; k < count; k += 8) {
    const __m256i j = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(out.index + k));
    const __m256i dx = _mm256_sub_epi32(_mm256_i32gather_epi32(x, j, 4), centreX);
    const __m256i dy = _mm256_sub_epi32(_mm256_i32gather_epi32(y, j, 4), centreY);
    const __m256i d2 = _mm256_add_epi32(_mm256_mullo_epi32(dx, dx), _mm256_mullo_epi32(dy, dy));
    const __m256i dir = PointAngles(dy, dx), dist = RoundDistances(d2);
    // The turned direction: theta - gamma, plus a turn when negative, minus one at a turn or more.
    __m256i theta =
        _mm256_sub_epi32(_mm256_and_si256(_mm256_i32gather_epi32(thetaWords, j, sizeof(Minutia)),
                                          _mm256_set1_epi32(0xFFFF)),
                         gamma);
    // One correction each way is enough: theta 10 with gamma 30 gives -20 and then 340, and the
    // extreme 511 with gamma -179 gives 690 and then 330.
    theta = _mm256_add_epi32(theta, _mm256_and_si256(_mm256_cmpgt_epi32(zero, theta), turn));
    theta = _mm256_sub_epi32(theta, _mm256_andnot_si256(_mm256_cmpgt_epi32(turn, theta), turn));
    // Starting from all ones lets the three AndSets calls narrow the sets in turn; low serves
    // slots k to k + 3 and high slots k + 4 to k + 7.
    __m256i low = all, high = all;
    AndSets(sets.byDirection, _mm256_srli_epi32(dir, kDirectionCellShift), low, high);
    AndSets(sets.byDistance, _mm256_srli_epi32(dist, kDistanceCellShift), low, high);
    AndSets(sets.byTheta, _mm256_srli_epi32(theta, kThetaCellShift), low, high);
    const __m256i keptSet = _mm256_set1_epi64x(static_cast<long long>(keptA));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out.dir + k), dir);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out.dist + k), dist);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out.distanceSquared + k), d2);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out.theta + k), theta);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out.candidates + k),
                        _mm256_and_si256(low, keptSet));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out.candidates + k + 4),
                        _mm256_and_si256(high, keptSet));
  }
  return count;
}

#else

// Without x86 lanes the Wide names still exist and forward to the plain versions, so the selection
// below compiles unchanged on every platform.
bool HaveWideLanes() { return false; }

int SeeKeptWide(uint64_t kept, const int* x, const int* y, const Minutia* minutiae,
                const Transform& backward, int cx, int cy, const PairingSets& sets, uint64_t keptA,
                KeptSeen& out) {
  return SeeKeptPortable(kept, x, y, minutiae, backward, cx, cy, sets, keptA, out);
}

uint64_t LayOverWide(const Transform& t, const double* u, const double* v, int count,
                     const uint8_t* blocks, int* x, int* y) {
  return LayOverPortable(t, u, v, count, blocks, x, y);
}

#endif

}  // namespace detail

int SeeKept(uint64_t kept, const int* x, const int* y, const Minutia* minutiae,
            const Transform& backward, int cx, int cy, const PairingSets& sets, uint64_t keptA,
            KeptSeen& out) {
  // The choice is made once, in a static whose initialisation the language guards against
  // concurrent first calls; afterwards each call goes through the stored function pointer.
  static const auto way = detail::HaveWideLanes() ? detail::SeeKeptWide : detail::SeeKeptPortable;
  return way(kept, x, y, minutiae, backward, cx, cy, sets, keptA, out);
}

uint64_t LayOver(const Transform& t, const double* u, const double* v, int count,
                 const uint8_t* blocks, int* x, int* y) {
  static const auto way = detail::HaveWideLanes() ? detail::LayOverWide : detail::LayOverPortable;
  return way(t, u, v, count, blocks, x, y);
}

}  // namespace dactyl::matcher
