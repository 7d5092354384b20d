// x^2.4f for float x without powf's cost, giving powf's own bits.
//
// x = 2^e · m with m in [1, 2): x^a = 2^(a e) · c^a · (1 + r)^a, where c is the centre of
// m's 1/128 slot and r = m / c − 1 (|r| ≤ 2^-8), a the float 2.4f itself. The two powers
// come from tables made once in long double, (1 + r)^a from its binomial series to r^5;
// the whole is good to a few units of 2^-52, far finer than the float result. Rounding
// that double to float gives the correctly rounded power, which powf also gives except
// within about 0.0021 of its last place from a midpoint (its worst case over every float
// of the fast range, all of which the test compares): results within 2^-7 of a place from
// a midpoint are left to powf, about one call in 64.
#include "engines/iw/lighting/srgb.h"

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
  std::array<double, 6> series{};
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
  for (int k = 0; k < 6; ++k) {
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
  const double p = q[0] + r * (q[1] + r * (q[2] + r * (q[3] + r * (q[4] + r * q[5]))));
  const double y = t.two_pow[size_t(e - E_MIN)] * t.c_pow[j] * p;
  const uint32_t low = uint32_t(std::bit_cast<uint64_t>(y)) & LOW_BITS;
  if (low - (HALF - NEAR_MIDPOINT) <= 2 * NEAR_MIDPOINT) return std::pow(x, EXPONENT);
  return float(y);
}

float srgb_to_linear(float e) { return e <= 0.04045f ? e / 12.92f : detail::pow_2_4((e + 0.055f) / 1.055f); }

float srgb_to_linear_plain(float e) {
  return e <= 0.04045f ? e / 12.92f : std::pow((e + 0.055f) / 1.055f, EXPONENT);
}

}  // namespace tesk_bake::iw::lighting
