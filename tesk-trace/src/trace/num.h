// Saturating float-to-integer conversions used by the grids (NaN gives 0).
#pragma once

#include <cmath>
#include <cstdint>

namespace tesk_trace {

inline int32_t sat_i32(float v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0f) return INT32_MAX;
  if (v <= -2147483648.0f) return INT32_MIN;
  return int32_t(v);
}

inline uint32_t sat_u32(float v) {
  if (std::isnan(v) || v <= 0) return 0;
  if (v >= 4294967295.0f) return UINT32_MAX;
  return uint32_t(v);
}

}  // namespace tesk_trace
