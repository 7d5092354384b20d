// The collision world's vector maths: the shared vocabulary, plus its own box type.
#pragma once

#include <cmath>

#include "core/vec.h"

namespace tesk_trace {

using tesk::Quat;
using tesk::Vec3;
using tesk::F32_MAX;
using tesk::conj;
using tesk::cross;
using tesk::div;
using tesk::dot;
using tesk::finite;
using tesk::length;
using tesk::length_sq;
using tesk::mul;
using tesk::normalized;
using tesk::rotate;
using tesk::rotation_columns;
using tesk::splat;
using tesk::to_array;
using tesk::to_vec;
using tesk::vabs;
using tesk::vmax;
using tesk::vmin;

inline bool finite_rotation(Quat q) {
  return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w);
}

// Axis-aligned box.
struct Aabb {
  Vec3 min, max;
  bool operator==(const Aabb&) const = default;
};

// Closed-interval overlap on all three axes.
inline bool overlaps(const Aabb& a, const Aabb& b) {
  return a.min.x <= b.max.x && a.max.x >= b.min.x && a.min.y <= b.max.y && a.max.y >= b.min.y &&
         a.min.z <= b.max.z && a.max.z >= b.min.z;
}
inline bool contains(const Aabb& a, Vec3 p) {
  return p.x >= a.min.x && p.x <= a.max.x && p.y >= a.min.y && p.y <= a.max.y && p.z >= a.min.z &&
         p.z <= a.max.z;
}

}  // namespace tesk_trace
