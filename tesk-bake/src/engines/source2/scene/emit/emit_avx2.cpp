// The face emission loops built for AVX2, in a file of their own compiled with -mavx2
// and -ffp-contract=off, reached only through the run-time check in emit.cpp. They use
// no library templates, so nothing built for AVX2 here can stand in for code the rest
// of the program shares.
#include <immintrin.h>

#include "engines/source2/scene/emit/emit_kernels.h"

namespace tesk_bake::source2::scene::kernels {
namespace {

// x, y and z of eight consecutive elements of `stride` floats.
inline void load8(const float* in, size_t stride, __m256& x, __m256& y, __m256& z) {
  if (stride == 3) {
    // Twenty-four floats in three loads; each coordinate's lanes fall in distinct
    // places of the three, so two blends gather them and one permute orders them.
    const __m256 a = _mm256_loadu_ps(in), b = _mm256_loadu_ps(in + 8), c = _mm256_loadu_ps(in + 16);
    const __m256 xm = _mm256_blend_ps(_mm256_blend_ps(a, b, 0x92), c, 0x24);
    const __m256 ym = _mm256_blend_ps(_mm256_blend_ps(a, b, 0x24), c, 0x49);
    const __m256 zm = _mm256_blend_ps(_mm256_blend_ps(a, b, 0x49), c, 0x92);
    x = _mm256_permutevar8x32_ps(xm, _mm256_setr_epi32(0, 3, 6, 1, 4, 7, 2, 5));
    y = _mm256_permutevar8x32_ps(ym, _mm256_setr_epi32(1, 4, 7, 2, 5, 0, 3, 6));
    z = _mm256_permutevar8x32_ps(zm, _mm256_setr_epi32(2, 5, 0, 3, 6, 1, 4, 7));
    return;
  }
  // Four floats an element: a transpose in each half leaves the elements in the order
  // 0 2 4 6 1 3 5 7, which one permute puts right.
  const __m256 e01 = _mm256_loadu_ps(in + 0 * stride), e23 = _mm256_loadu_ps(in + 2 * stride);
  const __m256 e45 = _mm256_loadu_ps(in + 4 * stride), e67 = _mm256_loadu_ps(in + 6 * stride);
  const __m256 lo0 = _mm256_unpacklo_ps(e01, e23), hi0 = _mm256_unpackhi_ps(e01, e23);
  const __m256 lo1 = _mm256_unpacklo_ps(e45, e67), hi1 = _mm256_unpackhi_ps(e45, e67);
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  x = _mm256_permutevar8x32_ps(_mm256_castpd_ps(_mm256_unpacklo_pd(_mm256_castps_pd(lo0), _mm256_castps_pd(lo1))), order);
  y = _mm256_permutevar8x32_ps(_mm256_castpd_ps(_mm256_unpackhi_pd(_mm256_castps_pd(lo0), _mm256_castps_pd(lo1))), order);
  z = _mm256_permutevar8x32_ps(_mm256_castpd_ps(_mm256_unpacklo_pd(_mm256_castps_pd(hi0), _mm256_castps_pd(hi1))), order);
}

// Row r of the transform applied to (x, y, z), without the translation.
inline __m256 row(const float* t, int r, __m256 x, __m256 y, __m256 z) {
  return _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(t[4 * r]), x), _mm256_mul_ps(_mm256_set1_ps(t[4 * r + 1]), y)),
                       _mm256_mul_ps(_mm256_set1_ps(t[4 * r + 2]), z));
}

}  // namespace

size_t points_avx2(const float* t, const float* in, size_t n, float* ox, float* oy, float* oz) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    __m256 x, y, z;
    load8(in + 3 * i, 3, x, y, z);
    _mm256_storeu_ps(ox + i, _mm256_add_ps(row(t, 0, x, y, z), _mm256_set1_ps(t[3])));
    _mm256_storeu_ps(oy + i, _mm256_add_ps(row(t, 1, x, y, z), _mm256_set1_ps(t[7])));
    _mm256_storeu_ps(oz + i, _mm256_add_ps(row(t, 2, x, y, z), _mm256_set1_ps(t[11])));
  }
  return i;
}

size_t directions_avx2(const float* t, const float* in, size_t stride, size_t n, float* ox, float* oy, float* oz) {
  const __m256 eps = _mm256_set1_ps(1e-6f);
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    __m256 x, y, z;
    load8(in + stride * i, stride, x, y, z);
    const __m256 rx = row(t, 0, x, y, z), ry = row(t, 1, x, y, z), rz = row(t, 2, x, y, z);
    const __m256 len =
        _mm256_sqrt_ps(_mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(rx, rx), _mm256_mul_ps(ry, ry)), _mm256_mul_ps(rz, rz)));
    const __m256 ok = _mm256_cmp_ps(len, eps, _CMP_GT_OQ);  // false for NaN
    _mm256_storeu_ps(ox + i, _mm256_blendv_ps(x, _mm256_div_ps(rx, len), ok));
    _mm256_storeu_ps(oy + i, _mm256_blendv_ps(y, _mm256_div_ps(ry, len), ok));
    _mm256_storeu_ps(oz + i, _mm256_blendv_ps(z, _mm256_div_ps(rz, len), ok));
  }
  return i;
}

}  // namespace tesk_bake::source2::scene::kernels
