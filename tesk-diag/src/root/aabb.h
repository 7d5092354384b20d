// The box of the diagnostics: minimum and maximum corners in level units. Tests are
// inclusive (min <= p <= max); a box whose minimum exceeds its maximum, or that holds a
// NaN, on any axis contains nothing and overlaps nothing.
#pragma once

#include "core/box.h"
#include "core/vec.h"

namespace tesk_diag {

using tesk::Vec3;

// The shared box; lo is the minimum corner, hi the maximum.
using Aabb = tesk::Box3;

// min <= max on every axis (false for NaN).
inline bool valid(Vec3 min, Vec3 max) { return min.x <= max.x && min.y <= max.y && min.z <= max.z; }
inline bool valid(const Aabb& b) { return valid(b.lo, b.hi); }

inline bool contains(Vec3 min, Vec3 max, Vec3 p) {
  return min.x <= p.x && p.x <= max.x && min.y <= p.y && p.y <= max.y && min.z <= p.z && p.z <= max.z;
}

// Inclusive overlap of two well-formed boxes.
inline bool overlaps(Vec3 amin, Vec3 amax, Vec3 bmin, Vec3 bmax) {
  return valid(amin, amax) && valid(bmin, bmax) && amin.x <= bmax.x && amax.x >= bmin.x && amin.y <= bmax.y &&
         amax.y >= bmin.y && amin.z <= bmax.z && amax.z >= bmin.z;
}

}  // namespace tesk_diag
