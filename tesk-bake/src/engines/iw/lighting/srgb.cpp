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

namespace {

// `srgb_to_linear` of G groups of four floats in place, each stage over all groups at
// once so their chains of operations interleave. False, touching nothing, when a lane is
// on the linear branch or outside the tables' binades (real light stays inside).
template <int G>
bool decode_lanes(float* e) {
  const Tables& t = TABLES;
  __m128i bits[G];
  alignas(16) float xs[G][4];
  alignas(16) int32_t exp[G][4], slot[G][4];
  bool inside = true;
  for (int g = 0; g < G; ++g) {
    const __m128 v = _mm_loadu_ps(e + 4 * g);
    const __m128 x = _mm_div_ps(_mm_add_ps(v, _mm_set1_ps(0.055f)), _mm_set1_ps(1.055f));
    bits[g] = _mm_castps_si128(x);
    _mm_store_ps(xs[g], x);
    _mm_store_si128(reinterpret_cast<__m128i*>(exp[g]), _mm_sub_epi32(_mm_srli_epi32(bits[g], 23), _mm_set1_epi32(127)));
    _mm_store_si128(reinterpret_cast<__m128i*>(slot[g]), _mm_and_si128(_mm_srli_epi32(bits[g], 16), _mm_set1_epi32(127)));
    inside = inside && _mm_movemask_ps(_mm_cmple_ps(v, _mm_set1_ps(0.04045f))) == 0;
    for (int k = 0; k < 4; ++k) inside = inside && exp[g][k] >= E_MIN && exp[g][k] <= E_MAX;
  }
  if (!inside) return false;
  const __m128i one = _mm_set1_epi64x(int64_t{1023} << 52);
  __m128d r[G][2], p[G][2], y[G][2];
  for (int g = 0; g < G; ++g) {
    const __m128i mant = _mm_and_si128(bits[g], _mm_set1_epi32(0x7FFFFF));
    for (int h = 0; h < 2; ++h) {
      const __m128i wide =
          h ? _mm_unpackhi_epi32(mant, _mm_setzero_si128()) : _mm_unpacklo_epi32(mant, _mm_setzero_si128());
      const __m128d m = _mm_castsi128_pd(_mm_or_si128(_mm_slli_epi64(wide, 29), one));
      const size_t j0 = size_t(slot[g][2 * h]), j1 = size_t(slot[g][2 * h + 1]);
      r[g][h] = _mm_sub_pd(_mm_mul_pd(m, _mm_set_pd(t.inv_c[j1], t.inv_c[j0])), _mm_set1_pd(1.0));
      p[g][h] = _mm_set1_pd(t.series[3]);
    }
  }
  for (int k = 2; k >= 0; --k)
    for (int g = 0; g < G; ++g)
      for (int h = 0; h < 2; ++h)
        p[g][h] = _mm_add_pd(_mm_set1_pd(t.series[size_t(k)]), _mm_mul_pd(r[g][h], p[g][h]));
  for (int g = 0; g < G; ++g)
    for (int h = 0; h < 2; ++h) {
      const size_t j0 = size_t(slot[g][2 * h]), j1 = size_t(slot[g][2 * h + 1]);
      const __m128d two = _mm_set_pd(t.two_pow[size_t(exp[g][2 * h + 1] - E_MIN)], t.two_pow[size_t(exp[g][2 * h] - E_MIN)]);
      y[g][h] = _mm_mul_pd(_mm_mul_pd(two, _mm_set_pd(t.c_pow[j1], t.c_pow[j0])), p[g][h]);
    }
  for (int g = 0; g < G; ++g) {
    // The low 32 bits of each double, lanes in order, against the midpoint window.
    const __m128i lo01 = _mm_shuffle_epi32(_mm_castpd_si128(y[g][0]), _MM_SHUFFLE(3, 3, 2, 0));
    const __m128i lo23 = _mm_shuffle_epi32(_mm_castpd_si128(y[g][1]), _MM_SHUFFLE(3, 3, 2, 0));
    const __m128i low = _mm_and_si128(_mm_unpacklo_epi64(lo01, lo23), _mm_set1_epi32(int32_t(LOW_BITS)));
    const __m128i d = _mm_sub_epi32(low, _mm_set1_epi32(int32_t(HALF)));
    const __m128i near = _mm_and_si128(_mm_cmpgt_epi32(d, _mm_set1_epi32(-int32_t(NEAR_MIDPOINT) - 1)),
                                       _mm_cmplt_epi32(d, _mm_set1_epi32(int32_t(NEAR_MIDPOINT) + 1)));
    _mm_storeu_ps(e + 4 * g, _mm_movelh_ps(_mm_cvtpd_ps(y[g][0]), _mm_cvtpd_ps(y[g][1])));
    if (const int m = _mm_movemask_ps(_mm_castsi128_ps(near)))
      for (int k = 0; k < 4; ++k)
        if (m >> k & 1) e[4 * g + k] = std::pow(xs[g][k], EXPONENT);
  }
  return true;
}

}  // namespace

void srgb_to_linear4(float* e) {
  if (!decode_lanes<1>(e))
    for (int k = 0; k < 4; ++k) e[k] = srgb_to_linear(e[k]);
}

void srgb_to_linear12(float* e) {
  if (!decode_lanes<3>(e))
    for (int g = 0; g < 3; ++g) srgb_to_linear4(e + 4 * g);
}

float srgb_to_linear_plain(float e) {
  return e <= 0.04045f ? e / 12.92f : std::pow((e + 0.055f) / 1.055f, EXPONENT);
}

}  // namespace tesk_bake::iw::lighting
