/*
 * Finds one order statistic by partial selection, with floats compared as integer keys so that NaN
 * and signed zeros have a fixed place.
 */
#include <algorithm>
#include <bit>
#include <cmath>

#include "engines/apex/lighting/lighting.h"

namespace tesk_bake::apex::lighting {

namespace {

// The f32 total order as signed integers: negatives flipped below the positives.
int32_t order_key(float f) {
  const int32_t b = std::bit_cast<int32_t>(f);
  return b ^ ((b >> 31) & 0x7FFFFFFF);
}

}  // namespace

std::optional<float> quantile(std::vector<float>& values, double q) {
  const size_t n = values.size();
  if (n == 0) return std::nullopt;
  const double at = std::round(q * double(n - 1));
  size_t i;
  // The negated test also catches NaN. With 4 values and q = 0.5, round(1.5) = 2 picks the third
  // smallest.
  if (!(at > 0)) i = 0;
  else if (at >= 18446744073709551615.0) i = SIZE_MAX;
  else i = size_t(at);
  if (i >= n) return std::nullopt;
  std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(i), values.end(),
                   [](float a, float b) { return order_key(a) < order_key(b); });
  return values[i];
}

}  // namespace tesk_bake::apex::lighting
