// x^2.4f for float x without powf's cost, giving powf's own bits.
//
// x = 2^e · m with m in [1, 2): x^a = 2^(a e) · c^a · (1 + r)^a, where c is the centre of
// m's 1/128 slot and r = m / c − 1 (|r| ≤ 2^-8), a the float 2.4f itself. The two powers
// come from tables made once in long double, (1 + r)^a from its binomial series to r^3
// (the next term is below 2^-37); the double result is within 2^-13 of the float's last
// place of the exact power. Rounding it to float gives the correctly rounded power, which
// powf also gives except within about 0.0021 of its last place from a midpoint (its worst
// case over every float of the fast range, all of which were compared): results within
// 2^-7 of a place from a midpoint are left to powf, about one call in 64.
#include "engines/iw/lighting/srgb.h"

#include <emmintrin.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>

namespace tesk_bake::iw::lighting {

namespace {

constexpr float EXPONENT = 2.4f;
// Binades of x taken by the tables: 2^-4 (the sRGB branch starts near 0.09) to 2^41.
constexpr int E_MIN = -4, E_MAX = 40;
// Double places (2^-29 of a float place) around a rounding midpoint left to powf.
constexpr uint32_t NEAR_MIDPOINT = uint32_t{1} << 22;
constexpr uint32_t HALF = uint32_t{1} << 28, LOW_BITS = (uint32_t{1} << 29) - 1;

struct Tables {
  std::array<double, 128> inv_c{}, c_pow{};
  std::array<double, E_MAX - E_MIN + 1> two_pow{};
  std::array<double, 4> series{};
};

Tables make_tables() {
  Tables t;
  const long double a = EXPONENT;
  for (int j = 0; j < 128; ++j) {
    t.inv_c[size_t(j)] = double(1.0L / (1.0L + (j + 0.5L) / 128.0L));
    // The power of the c the stored reciprocal stands for, so r needs no correction.
    t.c_pow[size_t(j)] = double(std::pow(1.0L / static_cast<long double>(t.inv_c[size_t(j)]), a));
  }
  for (int e = E_MIN; e <= E_MAX; ++e) t.two_pow[size_t(e - E_MIN)] = double(std::pow(2.0L, a * e));
  long double c = 1;
  for (int k = 0; k < 4; ++k) {
    t.series[size_t(k)] = double(c);
    c = c * (a - k) / (k + 1);
  }
  return t;
}

const Tables TABLES = make_tables();

}  // namespace

float detail::pow_2_4(float x) {
  const uint32_t bits = std::bit_cast<uint32_t>(x);
  const int32_t e = int32_t(bits >> 23) - 127;  // negative x, inf and NaN fall outside
  if (e < E_MIN || e > E_MAX) return std::pow(x, EXPONENT);
  const Tables& t = TABLES;
  const uint32_t j = (bits >> 16) & 127;
  const double m = std::bit_cast<double>(uint64_t{1023} << 52 | uint64_t(bits & 0x7FFFFF) << 29);
  const double r = m * t.inv_c[j] - 1.0;
  const auto& q = t.series;
  const double p = q[0] + r * (q[1] + r * (q[2] + r * q[3]));
  const double y = t.two_pow[size_t(e - E_MIN)] * t.c_pow[j] * p;
  const uint32_t low = uint32_t(std::bit_cast<uint64_t>(y)) & LOW_BITS;
  if (low - (HALF - NEAR_MIDPOINT) <= 2 * NEAR_MIDPOINT) return std::pow(x, EXPONENT);
  return float(y);
}

float srgb_to_linear(float e) { return e <= 0.04045f ? e / 12.92f : detail::pow_2_4((e + 0.055f) / 1.055f); }

void srgb_to_linear4(float* e) {
  const Tables& t = TABLES;
  const __m128 v = _mm_loadu_ps(e);
  const __m128 x = _mm_div_ps(_mm_add_ps(v, _mm_set1_ps(0.055f)), _mm_set1_ps(1.055f));
  const __m128i bits = _mm_castps_si128(x);
  alignas(16) float xs[4];
  alignas(16) int32_t exp[4], slot[4];
  _mm_store_ps(xs, x);
  _mm_store_si128(reinterpret_cast<__m128i*>(exp), _mm_sub_epi32(_mm_srli_epi32(bits, 23), _mm_set1_epi32(127)));
  _mm_store_si128(reinterpret_cast<__m128i*>(slot), _mm_and_si128(_mm_srli_epi32(bits, 16), _mm_set1_epi32(127)));
  bool inside = true;
  for (int k = 0; k < 4; ++k) inside = inside && exp[k] >= E_MIN && exp[k] <= E_MAX;
  // A lane outside the tables' binades, and every lane on the linear branch, goes the
  // scalar way; real light stays inside.
  if (!inside || _mm_movemask_ps(_mm_cmple_ps(v, _mm_set1_ps(0.04045f))) != 0) {
    for (int k = 0; k < 4; ++k) e[k] = srgb_to_linear(e[k]);
    return;
  }
  const __m128i mant = _mm_and_si128(bits, _mm_set1_epi32(0x7FFFFF));
  const __m128i one = _mm_set1_epi64x(int64_t{1023} << 52);
  __m128d y[2];
  for (int h = 0; h < 2; ++h) {
    const __m128i wide = h ? _mm_unpackhi_epi32(mant, _mm_setzero_si128()) : _mm_unpacklo_epi32(mant, _mm_setzero_si128());
    const __m128d m = _mm_castsi128_pd(_mm_or_si128(_mm_slli_epi64(wide, 29), one));
    const int j0 = slot[2 * h], j1 = slot[2 * h + 1];
    const __m128d r = _mm_sub_pd(_mm_mul_pd(m, _mm_set_pd(t.inv_c[size_t(j1)], t.inv_c[size_t(j0)])), _mm_set1_pd(1.0));
    const auto& q = t.series;
    __m128d p = _mm_set1_pd(q[3]);
    for (int k = 2; k >= 0; --k) p = _mm_add_pd(_mm_set1_pd(q[size_t(k)]), _mm_mul_pd(r, p));
    const __m128d two = _mm_set_pd(t.two_pow[size_t(exp[2 * h + 1] - E_MIN)], t.two_pow[size_t(exp[2 * h] - E_MIN)]);
    y[h] = _mm_mul_pd(_mm_mul_pd(two, _mm_set_pd(t.c_pow[size_t(j1)], t.c_pow[size_t(j0)])), p);
  }
  // The low 32 bits of each double, lanes in order, against the midpoint window.
  const __m128i lo01 = _mm_shuffle_epi32(_mm_castpd_si128(y[0]), _MM_SHUFFLE(3, 3, 2, 0));
  const __m128i lo23 = _mm_shuffle_epi32(_mm_castpd_si128(y[1]), _MM_SHUFFLE(3, 3, 2, 0));
  const __m128i low = _mm_and_si128(_mm_unpacklo_epi64(lo01, lo23), _mm_set1_epi32(int32_t(LOW_BITS)));
  const __m128i d = _mm_sub_epi32(low, _mm_set1_epi32(int32_t(HALF)));
  const __m128i near = _mm_and_si128(_mm_cmpgt_epi32(d, _mm_set1_epi32(-int32_t(NEAR_MIDPOINT) - 1)),
                                     _mm_cmplt_epi32(d, _mm_set1_epi32(int32_t(NEAR_MIDPOINT) + 1)));
  _mm_storeu_ps(e, _mm_movelh_ps(_mm_cvtpd_ps(y[0]), _mm_cvtpd_ps(y[1])));
  if (const int m = _mm_movemask_ps(_mm_castsi128_ps(near)))
    for (int k = 0; k < 4; ++k)
      if (m >> k & 1) e[k] = std::pow(xs[k], EXPONENT);
}

float srgb_to_linear_plain(float e) {
  return e <= 0.04045f ? e / 12.92f : std::pow((e + 0.055f) / 1.055f, EXPONENT);
}

}  // namespace tesk_bake::iw::lighting
