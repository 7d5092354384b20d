// The face emission loops built for AVX2 in emit_avx2.cpp (compiled with -mavx2 and
// -ffp-contract=off, reached only after a run-time check in emit.cpp): eight vertices'
// transformed points and directions at a time. Each value is formed by the operations
// of the SSE2 loop in the same order, with no fused multiply-add, and so has its bits.
#pragma once

#include <cstddef>

namespace tesk_bake::source2::scene::kernels {

// `t` is a placement's 12 values row by row; `in` the first of `n` elements of
// `stride` floats (3 or 4), of which the first three are read. Both handle the
// elements in groups of eight and return how many they handled (n rounded down).
//
// The point t[0] * x + t[1] * y + t[2] * z + t[3] and so on, summed left to right.
size_t points_avx2(const float* t, const float* in, size_t n, float* ox, float* oy, float* oz);
// The direction moved by the rows' first three columns and made unit length, or the
// element's own first three floats when the length is not above 1e-6 (or is NaN).
size_t directions_avx2(const float* t, const float* in, size_t stride, size_t n, float* ox, float* oy, float* oz);

}  // namespace tesk_bake::source2::scene::kernels
