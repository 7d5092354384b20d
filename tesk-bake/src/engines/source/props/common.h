// Small helpers the prop passes share: entity text in ASCII lower case, numbers read as
// saturated unsigned counts, a point in a box.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "core/text.h"
#include "engines/source/readers/cursors.h"

namespace tesk_bake::source::props::detail {

inline std::string lower(std::string_view s) { return tesk::text::lower_ascii(s); }

// A number read as an unsigned count: negative and NaN give 0, large values saturate.
inline uint64_t saturated_u64(float v) {
  if (!(v > 0)) return 0;
  if (v >= 18446744073709551615.0f) return UINT64_MAX;
  return uint64_t(v);
}
inline uint32_t saturated_u32(float v) {
  const uint64_t n = saturated_u64(v);
  return n > UINT32_MAX ? UINT32_MAX : uint32_t(n);
}

// Every coordinate between the box's corners, both included.
inline bool inside(const Vec3& p, const std::pair<Vec3, Vec3>& box) {
  for (int a = 0; a < 3; ++a)
    if (!(p[a] >= box.first[a] && p[a] <= box.second[a])) return false;
  return true;
}

}  // namespace tesk_bake::source::props::detail
