// The two inner loops of the card pictures' reduction, shared by the SSE2 build in
// reduce.cpp and the AVX2 build in reduce_avx2.cpp (reached only after a run-time check).
// Both give the same bits: each sum starts at 0 and adds its taps in order.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tesk_app::ui::library::kernels {

// The across taps laid out for two pixels a step: every output cell reads `taps` (even)
// neighbouring source pixels from `base[j]`, tap pair q weighted by the eight floats
// `weight[(j * taps / 2 + q) * 8 ...]` (four lanes for each of the two pixels). Cells
// covering fewer pixels carry weight 0 on the rest, which adds +0 and keeps the sums.
struct PairTaps {
  const uint32_t* base;
  const float* weight;
  uint32_t taps;
  // Cells of at most two taps whose sources lie close (cell j + 1's run starting 0 to 2
  // pixels after cell j's) may instead take two cells a step from one 16-byte load:
  // the first `windowed` cell pairs (cells 0 to 2 × windowed - 1). Pair m reads the four
  // source pixels from byte `window[2m]`, spread by the shuffles at byte `window[2m + 1]`
  // of their table (WINDOW_SHUFFLE_BYTES × the second cell's start less the first's),
  // weighted by the sixteen floats `window_weight[16m ...]`: tap 0 of both cells, then
  // tap 1 of both.
  const uint32_t* window = nullptr;
  const float* window_weight = nullptr;
  uint32_t windowed = 0;
  // When not 0, every windowed pair has pair 0's shuffles and weights and starts this
  // many bytes after the one before (a reduction by 3 to 2 or 2 to 1), so the loop keeps
  // them in registers.
  uint32_t window_step = 0;
};

// Start distances of a windowed cell pair are below this (the window is four pixels);
// the shuffles of one distance take this many bytes of their table.
inline constexpr uint32_t WINDOW_SHIFTS = 3;
inline constexpr uint32_t WINDOW_SHUFFLE_BYTES = 64;

// One RGBA8 source row averaged across into `width` × 4 floats at `out`.
void across_avx2(const uint8_t* row, const PairTaps& t, uint32_t width, float* out);
// One output row: `n` float rows of `floats` floats weighted down, clamped to [0, 255],
// rounded halves up, to bytes at `out`.
void down_avx2(const float* const* rows, const float* weight, uint32_t n, size_t floats, uint8_t* out);

}  // namespace tesk_app::ui::library::kernels
