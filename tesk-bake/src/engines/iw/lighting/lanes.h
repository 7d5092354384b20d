// Four floats in SSE2 lanes, for the lighting module's row kernels (inside the module).
// Each lane rounds every operation as the scalar instruction does, so a kernel that keeps
// the scalar form's order of operations gives its bits.
#pragma once

#include <emmintrin.h>

namespace tesk_bake::iw::lighting::detail {

using F4 = __m128;

inline F4 splat(float v) { return _mm_set1_ps(v); }
// Lane by lane: `mask` all ones takes a, else b.
inline F4 select(F4 mask, F4 a, F4 b) { return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b)); }

}  // namespace tesk_bake::iw::lighting::detail
