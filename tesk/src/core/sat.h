#pragma once
// Saturating unsigned arithmetic for sizes and offsets read from files: a sum or product
// past the range gives UINT64_MAX, which every bound check then refuses.
#include <cstdint>

namespace tesk {

inline constexpr uint64_t sat_add(uint64_t a, uint64_t b) { return a + b < a ? UINT64_MAX : a + b; }
inline constexpr uint64_t sat_mul(uint64_t a, uint64_t b) {
  return a != 0 && b > UINT64_MAX / a ? UINT64_MAX : a * b;
}

}  // namespace tesk
