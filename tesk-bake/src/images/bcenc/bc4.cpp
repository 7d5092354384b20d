// BC4: one channel, two endpoints and 3-bit indices. Both palettes are tried: eight
// values between the endpoints (a0 > a1), each end moved a step around the block's
// extremes, and six plus exact 0 and 255 (a0 <= a1). Indices are found for all 16
// texels at once: per palette entry a byte-wise distance and a running minimum.
#include <emmintrin.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "images/bcenc/bcenc.h"

namespace tesk_bake::bcenc {

namespace {

void palette(uint32_t a0, uint32_t a1, uint8_t pal[8]) {
  pal[0] = uint8_t(a0);
  pal[1] = uint8_t(a1);
  if (a0 > a1) {
    for (uint32_t i = 1; i < 7; ++i) pal[i + 1] = uint8_t(((7 - i) * a0 + i * a1) / 7);
  } else {
    for (uint32_t i = 1; i < 5; ++i) pal[i + 1] = uint8_t(((5 - i) * a0 + i * a1) / 5);
    pal[6] = 0;
    pal[7] = 255;
  }
}

// Nearest palette entry per texel (ties to the lower index); returns the squared error.
uint32_t assign(__m128i v, uint32_t a0, uint32_t a1, __m128i& idx) {
  uint8_t pal[8];
  palette(a0, a1, pal);
  __m128i best = _mm_set1_epi8(-1), bi = _mm_setzero_si128();
  for (int i = 0; i < 8; ++i) {
    const __m128i p = _mm_set1_epi8(char(pal[i]));
    const __m128i d = _mm_or_si128(_mm_subs_epu8(v, p), _mm_subs_epu8(p, v));
    const __m128i m = _mm_min_epu8(best, d);
    const __m128i same = _mm_cmpeq_epi8(m, best);  // not closer than before
    bi = _mm_or_si128(_mm_and_si128(same, bi), _mm_andnot_si128(same, _mm_set1_epi8(char(i))));
    best = m;
  }
  idx = bi;
  const __m128i zero = _mm_setzero_si128();
  const __m128i lo = _mm_unpacklo_epi8(best, zero), hi = _mm_unpackhi_epi8(best, zero);
  __m128i sq = _mm_add_epi32(_mm_madd_epi16(lo, lo), _mm_madd_epi16(hi, hi));
  sq = _mm_add_epi32(sq, _mm_shuffle_epi32(sq, _MM_SHUFFLE(1, 0, 3, 2)));
  sq = _mm_add_epi32(sq, _mm_shuffle_epi32(sq, _MM_SHUFFLE(2, 3, 0, 1)));
  return uint32_t(_mm_cvtsi128_si32(sq));
}

inline uint8_t hmin(__m128i x) {
  x = _mm_min_epu8(x, _mm_srli_si128(x, 8));
  x = _mm_min_epu8(x, _mm_srli_si128(x, 4));
  x = _mm_min_epu8(x, _mm_srli_si128(x, 2));
  x = _mm_min_epu8(x, _mm_srli_si128(x, 1));
  return uint8_t(_mm_cvtsi128_si32(x));
}

inline uint8_t hmax(__m128i x) {
  x = _mm_max_epu8(x, _mm_srli_si128(x, 8));
  x = _mm_max_epu8(x, _mm_srli_si128(x, 4));
  x = _mm_max_epu8(x, _mm_srli_si128(x, 2));
  x = _mm_max_epu8(x, _mm_srli_si128(x, 1));
  return uint8_t(_mm_cvtsi128_si32(x));
}

struct Fit {
  uint32_t err = UINT32_MAX;
  uint8_t a0 = 0, a1 = 0;
  __m128i idx = _mm_setzero_si128();
};

void consider(__m128i v, int a0, int a1, Fit& fit) {
  if (a0 < 0 || a1 < 0 || a0 > 255 || a1 > 255) return;
  __m128i idx;
  uint32_t e = assign(v, uint32_t(a0), uint32_t(a1), idx);
  if (e < fit.err) {
    fit.err = e;
    fit.a0 = uint8_t(a0);
    fit.a1 = uint8_t(a1);
    fit.idx = idx;
  }
}

}  // namespace

void bc4_block(const uint8_t values[16], uint8_t out[8]) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values));
  // Extremes, and those of the values other than 0 and 255.
  const __m128i ones = _mm_set1_epi8(-1);
  const __m128i no_zero = _mm_or_si128(v, _mm_cmpeq_epi8(v, _mm_setzero_si128()));
  const __m128i no_full = _mm_andnot_si128(_mm_cmpeq_epi8(v, ones), v);
  const uint8_t lo = hmin(v), hi = hmax(v), lo_in = hmin(no_zero), hi_in = hmax(no_full);
  Fit fit;
  if (lo == hi) {
    consider(v, lo, lo, fit);
  } else {
    // Eight-value palette: a small window around the extremes, since the truncating
    // interpolation favours endpoints slightly outside the range.
    // One endpoint at a time: the better high end with the low end fixed, then the
    // better low end (nearly always what a full 3 x 3 window around them finds).
    consider(v, hi, lo, fit);
    const int h0 = hi, l0 = lo;
    for (int d0 : {-1, 1})
      if (fit.err > 0 && h0 + d0 > l0) consider(v, h0 + d0, l0, fit);
    const int h1 = fit.a0;
    for (int d1 : {-1, 1})
      if (fit.err > 0 && h1 > l0 + d1) consider(v, h1, l0 + d1, fit);
    // With the low end moved, the high end may move the other way too.
    const int l1 = fit.a1;
    if (l1 != l0)
      for (int h : {h0 - 1, h0, h0 + 1})
        if (fit.err > 0 && h != h1 && h > l1 && h <= 255) consider(v, h, l1, fit);
    // Six values plus 0 and 255, for blocks that reach the ends of the range.
    if (fit.err > 0 && (lo == 0 || hi == 255)) {
      if (lo_in > hi_in)
        consider(v, 0, 0, fit);
      else
        consider(v, lo_in, hi_in, fit);
    }
  }
  out[0] = fit.a0;
  out[1] = fit.a1;
  alignas(16) uint8_t idx[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(idx), fit.idx);
  uint64_t bits = 0;
  for (int t = 0; t < 16; ++t) bits |= uint64_t(idx[t]) << (3 * t);
  for (int i = 0; i < 6; ++i) out[2 + i] = uint8_t(bits >> (8 * i));
}

}  // namespace tesk_bake::bcenc
