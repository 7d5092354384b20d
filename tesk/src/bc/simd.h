// Vector decoders of the BC block kinds, built for SSSE3 in a file of their own and
// chosen at run time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tesk::bc::simd {

// Decodes `count` consecutive blocks into 4 rows of 16 bytes each, the rows `stride`
// bytes apart, block k at byte 16 * k of each row.
using BlocksFn = void (*)(const uint8_t* src, size_t count, uint8_t* dst, size_t stride);

// The SSSE3 decoder of a block kind (`Block` as a number); nullptr where there is none. Call only
// where the processor has SSSE3.
BlocksFn ssse3_blocks(int kind);

// As BlocksFn, and also copies the `count` blocks to `kept`, back to back.
using KeepingFn = void (*)(const uint8_t* src, size_t count, uint8_t* dst, size_t stride, uint8_t* kept);

// The SSSE3 keeping decoder of a block kind; nullptr where there is none (BC4 to BC7).
KeepingFn ssse3_keeping_blocks(int kind);

// Unsigned half-float bits (below 0x8000) to sRGB bytes, shared with the scalar decoder.
const uint8_t* srgb_of_half_table();

}  // namespace tesk::bc::simd
