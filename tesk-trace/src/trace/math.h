// The collision world's vector maths: the shared vocabulary, plus its own box type.
#pragma once

#include <cmath>

#include "core/box.h"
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

// Axis-aligned box: the shared one, closed on every side.
using Aabb = tesk::Box3;
using tesk::contains;
using tesk::overlaps;

}  // namespace tesk_trace
