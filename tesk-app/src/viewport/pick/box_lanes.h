// The pick's box tests in SSE2 lanes: the four boxes of a wide tree node or of a leaf
// at once, against one ray. Each lane computes what the plain slab tests compute
// for one box, with the same operations in the same order, so an entry is the plain
// test's to the bit (up to the sign of a zero) and a tree walk keeps the same boxes
// either way. Rays with a flat axis have no lane form: the plain tests treat such an
// axis apart, and the walks take them box by box.
#pragma once

#include <emmintrin.h>

#include <cmath>
#include <cstdint>

#include "core/vec.h"

namespace tesk_app::view::pick::lanes {

// How a lane turns a distance along an axis into a ray parameter: `Recip` multiplies by
// the reciprocal of the direction (the collider walk's slab), `Exact` divides by the
// direction (`tesk_diag::index::ray_aabb`).
enum class Form : uint8_t { Recip, Exact };

// A ray as the lane tests take it: the origin and the per-axis factor in every lane.
struct LaneRay {
  __m128 origin[3]{};
  __m128 factor[3]{};
  bool usable = false;  // false: test box by box
};

// The lane form of a ray; not usable when the origin or direction is not finite or
// some axis of the direction is below 1e-9 in size (where the plain tests check the
// origin against the box instead).
template <Form F>
LaneRay lane_ray(tesk::Vec3 origin, tesk::Vec3 dir) {
  LaneRay r;
  if (!tesk::finite(origin) || !tesk::finite(dir)) return r;
  for (int a = 0; a < 3; ++a) {
    if (std::fabs(dir[a]) < 1e-9f) return r;
    r.origin[a] = _mm_set1_ps(origin[a]);
    r.factor[a] = _mm_set1_ps(F == Form::Recip ? 1 / dir[a] : dir[a]);
  }
  r.usable = true;
  return r;
}

template <Form F>
[[gnu::always_inline]] inline __m128 parameter(const LaneRay& r, __m128 v, int a) {
  const __m128 d = _mm_sub_ps(v, r.origin[a]);
  return F == Form::Recip ? _mm_mul_ps(d, r.factor[a]) : _mm_div_ps(d, r.factor[a]);
}

// The entry per lane (0 from inside) where near <= far, else -1.
[[gnu::always_inline]] inline __m128 entry_or_miss(__m128 near, __m128 far) {
  const __m128 hit = _mm_cmple_ps(near, far);
  return _mm_or_ps(_mm_and_ps(hit, near), _mm_andnot_ps(hit, _mm_set1_ps(-1)));
}

// Four boxes by coordinate, lo x, y, z then hi x, y, z, four lanes each (24 floats at
// `p`, any alignment): their entries in lanes 0 to 3, -1 for a miss.
template <Form F>
[[gnu::always_inline]] inline __m128 quad_entries(const LaneRay& r, const float* p) {
  __m128 near = _mm_setzero_ps(), far = _mm_set1_ps(tesk::F32_MAX);
  for (int a = 0; a < 3; ++a) {
    const __m128 t1 = parameter<F>(r, _mm_loadu_ps(p + 4 * a), a);
    const __m128 t2 = parameter<F>(r, _mm_loadu_ps(p + 12 + 4 * a), a);
    near = _mm_max_ps(_mm_min_ps(t1, t2), near);
    far = _mm_min_ps(_mm_max_ps(t1, t2), far);
  }
  return entry_or_miss(near, far);
}

}  // namespace tesk_app::view::pick::lanes
