// The strip winding of mesh.cpp built for AVX2 in wind_avx2.cpp (compiled with -mavx2
// and reached only after a run-time check in mesh.cpp). Each lane runs the operations
// of the SSE2 block in mesh.cpp in the same order, with no fused multiply-add, and so
// gives the same triangles.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tesk_bake::halo2::scene::kernels {

// Windows per block of the strip winding.
constexpr size_t STRIP_BLOCK = 256;

// Strip windows [j, j + w) of the little-endian indices at `run` (j even, w a multiple
// of 8 and at most STRIP_BLOCK), every index naming one of the 24-byte points at
// `points` (position then unit normal, six floats), written from `o` as the plain
// winding appends them; the end of what was written. Room for all w triangles from `o`
// is written to, past the kept ones too.
std::array<uint32_t, 3>* strip_block_avx2(const uint8_t* run, size_t j, size_t w, const uint8_t* points,
                                          std::array<uint32_t, 3>* o);

}  // namespace tesk_bake::halo2::scene::kernels
