// The strip winding built for AVX2, in a file of its own compiled with -mavx2 and
// -ffp-contract=off, reached only through the run-time check in mesh.cpp. It uses no
// library templates, so nothing built for AVX2 here can stand in for code the rest of
// the program shares. It is the SSE2 block of mesh.cpp over eight lanes in place of
// four: the same operations in the same order.
#include <immintrin.h>

#include <cstring>

#include "engines/halo2/scene/wind_kernels.h"

namespace tesk_bake::halo2::scene::kernels {
namespace {

// 16 bytes at `a` in the low half, 16 at `b` in the high; the bytes may lie anywhere.
__m256 pair(const uint8_t* a, const uint8_t* b) {
  __m128 lo, hi;
  std::memcpy(&lo, a, 16);
  std::memcpy(&hi, b, 16);
  return _mm256_insertf128_ps(_mm256_castps128_ps256(lo), hi, 1);
}

// Four triangles, corner after corner, from their first, second and third corners.
void store4(__m128 t0, __m128 t1, __m128 t2, uint8_t* o) {
  const __m128 lo = _mm_unpacklo_ps(t0, t1), hi = _mm_unpackhi_ps(t0, t1);
  const __m128 v0 = _mm_shuffle_ps(lo, _mm_shuffle_ps(t2, lo, _MM_SHUFFLE(2, 2, 0, 0)), _MM_SHUFFLE(2, 0, 1, 0));
  const __m128 v1 = _mm_shuffle_ps(_mm_shuffle_ps(lo, t2, _MM_SHUFFLE(1, 1, 3, 3)), hi, _MM_SHUFFLE(1, 0, 2, 0));
  const __m128 v2 = _mm_shuffle_ps(_mm_shuffle_ps(t2, hi, _MM_SHUFFLE(2, 2, 2, 2)),
                                   _mm_shuffle_ps(hi, t2, _MM_SHUFFLE(3, 3, 3, 3)), _MM_SHUFFLE(2, 0, 2, 0));
  std::memcpy(o, &v0, 16);
  std::memcpy(o + 16, &v1, 16);
  std::memcpy(o + 32, &v2, 16);
}

// For each set of kept lanes, their numbers packed three bits each from the lowest: the
// lane moves that put the kept ones first, in order.
struct Packing {
  uint32_t lanes[256];
  constexpr Packing() : lanes() {
    for (unsigned m = 0; m < 256; ++m) {
      uint32_t p = 0;
      unsigned at = 0;
      for (unsigned l = 0; l < 8; ++l)
        if (m >> l & 1) p |= l << (3 * at++);
      lanes[m] = p;
    }
  }
};
constexpr Packing PACKING;

}  // namespace

std::array<uint32_t, 3>* strip_block_avx2(const uint8_t* run, size_t j, size_t w, const uint8_t* points,
                                          std::array<uint32_t, 3>* o) {
  alignas(32) float col[6][STRIP_BLOCK + 8];
  alignas(32) uint32_t ids[STRIP_BLOCK + 8];
  const size_t n = w + 2;
  size_t k = 0;
  for (; k < n; ++k) {
    uint16_t x;
    std::memcpy(&x, run + 2 * (j + k), 2);
    ids[k] = x;
  }
  for (k = 0; k + 8 <= n; k += 8) {
    __m256 r[4], q[4];
    for (int l = 0; l < 4; ++l) {
      const uint8_t* a = points + 24 * size_t(ids[k + l]);
      const uint8_t* b = points + 24 * size_t(ids[k + 4 + l]);
      r[l] = pair(a, b);
      q[l] = pair(a + 8, b + 8);
    }
    const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
    const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
    const __m256 lo = _mm256_unpackhi_ps(q[0], q[1]), hi = _mm256_unpackhi_ps(q[2], q[3]);
    _mm256_store_ps(col[0] + k, _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0)));
    _mm256_store_ps(col[1] + k, _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2)));
    _mm256_store_ps(col[2] + k, _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0)));
    _mm256_store_ps(col[3] + k, _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2)));
    _mm256_store_ps(col[4] + k, _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(1, 0, 1, 0)));
    _mm256_store_ps(col[5] + k, _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 2, 3, 2)));
  }
  for (; k < n; ++k) {
    const uint8_t* p = points + 24 * size_t(ids[k]);
    for (int l = 0; l < 6; ++l) std::memcpy(&col[l][k], p + 4 * l, 4);
  }
  const __m256 zero = _mm256_setzero_ps();
  for (k = 0; k < w; k += 8) {
    __m256 a[6], b[6], c[6];
    for (int l = 0; l < 6; ++l) {
      a[l] = _mm256_load_ps(col[l] + k);
      b[l] = _mm256_loadu_ps(col[l] + k + 1);
      c[l] = _mm256_loadu_ps(col[l] + k + 2);
    }
    const __m256 e1x = _mm256_sub_ps(b[0], a[0]), e1y = _mm256_sub_ps(b[1], a[1]), e1z = _mm256_sub_ps(b[2], a[2]);
    const __m256 e2x = _mm256_sub_ps(c[0], a[0]), e2y = _mm256_sub_ps(c[1], a[1]), e2z = _mm256_sub_ps(c[2], a[2]);
    const __m256 gx = _mm256_sub_ps(_mm256_mul_ps(e1y, e2z), _mm256_mul_ps(e1z, e2y));
    const __m256 gy = _mm256_sub_ps(_mm256_mul_ps(e1z, e2x), _mm256_mul_ps(e1x, e2z));
    const __m256 gz = _mm256_sub_ps(_mm256_mul_ps(e1x, e2y), _mm256_mul_ps(e1y, e2x));
    // Odd lanes (the odd windows) take their sums in their own order.
    __m256 sum[3];
    for (int l = 0; l < 3; ++l)
      sum[l] = _mm256_blend_ps(_mm256_add_ps(_mm256_add_ps(a[3 + l], b[3 + l]), c[3 + l]),
                               _mm256_add_ps(_mm256_add_ps(a[3 + l], c[3 + l]), b[3 + l]), 0xAA);
    const __m256 d =
        _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(gx, sum[0]), _mm256_mul_ps(gy, sum[1])), _mm256_mul_ps(gz, sum[2]));
    const __m256 late = _mm256_blend_ps(_mm256_cmp_ps(d, zero, _CMP_GT_OQ), _mm256_cmp_ps(d, zero, _CMP_NLT_UQ), 0xAA);
    __m256i i0, i1, i2;
    std::memcpy(&i0, ids + k, 32);
    std::memcpy(&i1, ids + k + 1, 32);
    std::memcpy(&i2, ids + k + 2, 32);
    const __m256i same = _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi32(i0, i1), _mm256_cmpeq_epi32(i1, i2)),
                                         _mm256_cmpeq_epi32(i0, i2));
    const unsigned kept = ~unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(same))) & 255;
    const __m256i swap = _mm256_and_si256(_mm256_castps_si256(late), _mm256_xor_si256(i1, i2));
    const __m256 t0 = _mm256_castsi256_ps(i0), t1 = _mm256_castsi256_ps(_mm256_xor_si256(i1, swap)),
                 t2 = _mm256_castsi256_ps(_mm256_xor_si256(i2, swap));
    // The kept triangles moved to the front and all eight written: those past the kept
    // ones lie inside the room of this block's windows and are written over after.
    const __m256i move = _mm256_and_si256(
        _mm256_srlv_epi32(_mm256_set1_epi32(int32_t(PACKING.lanes[kept])), _mm256_setr_epi32(0, 3, 6, 9, 12, 15, 18, 21)),
        _mm256_set1_epi32(7));
    const __m256 k0 = _mm256_permutevar8x32_ps(t0, move), k1 = _mm256_permutevar8x32_ps(t1, move),
                 k2 = _mm256_permutevar8x32_ps(t2, move);
    uint8_t* out = reinterpret_cast<uint8_t*>(o);
    store4(_mm256_castps256_ps128(k0), _mm256_castps256_ps128(k1), _mm256_castps256_ps128(k2), out);
    store4(_mm256_extractf128_ps(k0, 1), _mm256_extractf128_ps(k1, 1), _mm256_extractf128_ps(k2, 1), out + 48);
    o += __builtin_popcount(kept);
  }
  return o;
}

}  // namespace tesk_bake::halo2::scene::kernels
