#include "dactyl/matcher/overlay.h"

#include "dactyl/matcher/parsed_template.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define DACTYL_WIDE_LANES 1
#endif

namespace dactyl::matcher {
namespace detail {

static_assert(kQualityColumns == 16 && kQualityBlockPixels == 16 &&
                  kQualityColumns * kQualityBlockPixels == kImageWidth,
              "a block is 16 pixels square and a row of them spans the image");
constexpr int kBlockShift = 4;

uint64_t LayOverPortable(const Transform& t, const double* u, const double* v, int count,
                         const uint8_t* blocks, int* x, int* y) {
  uint64_t usable = 0;
  for (int i = 0; i < count; ++i) {
    const int xi = t.XOfOffset(u[i], v[i]), yi = t.YOfOffset(u[i], v[i]);
    const bool inside = static_cast<unsigned>(xi - 1) < kImageWidth - 1 &&
                        static_cast<unsigned>(yi - 1) < kImageHeight - 1;
    x[i] = xi;
    y[i] = yi;
    // Outside the image the block that stands for outside, which is masked.
    const int block =
        inside ? (yi >> kBlockShift << kBlockShift) + (xi >> kBlockShift) : kOutsideBlock;
    usable |= static_cast<uint64_t>((blocks[block] & kBlockMasked) == 0) << i;
  }
  return usable;
}

#if defined(DACTYL_WIDE_LANES)

bool HaveWideLanes() {
  static const bool have = __builtin_cpu_supports("avx2");
  return have;
}

namespace {

// r rounded down with the formula's bias: r + (-1 when r < 0, else 0), truncated; the same
// operations as Transform's, four lanes at once.
__attribute__((target("avx2"))) __m128i Floorish(__m256d r) {
  const __m256d bias =
      _mm256_and_pd(_mm256_cmp_pd(r, _mm256_setzero_pd(), _CMP_LT_OQ), _mm256_set1_pd(-1.0));
  return _mm256_cvttpd_epi32(_mm256_add_pd(r, bias));
}

}  // namespace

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
    const __m128i where = _mm_blendv_epi8(outside, block, inside);
    // Each lane reads four bytes from its block on; only the first counts.
    const __m128i bytes = _mm_i32gather_epi32(reinterpret_cast<const int*>(blocks), where, 1);
    const __m128i open = _mm_cmpeq_epi32(_mm_and_si128(bytes, masked), zero);
    usable |= static_cast<uint64_t>(_mm_movemask_ps(_mm_castsi128_ps(open))) << i;
  }
  return usable & ((uint64_t{1} << count) - 1);  // lanes behind the last read padding
}

#else

bool HaveWideLanes() { return false; }

uint64_t LayOverWide(const Transform& t, const double* u, const double* v, int count,
                     const uint8_t* blocks, int* x, int* y) {
  return LayOverPortable(t, u, v, count, blocks, x, y);
}

#endif

}  // namespace detail

uint64_t LayOver(const Transform& t, const double* u, const double* v, int count,
                 const uint8_t* blocks, int* x, int* y) {
  static const auto way = detail::HaveWideLanes() ? detail::LayOverWide : detail::LayOverPortable;
  return way(t, u, v, count, blocks, x, y);
}

}  // namespace dactyl::matcher
