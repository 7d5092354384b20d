// The reduction's two loops built for AVX2, in a file of their own compiled with -mavx2
// and reached only through the run-time check in reduce.cpp. It uses no library
// templates, so nothing built for AVX2 here can stand in for code the rest of the
// program shares. The sums are the ones of the plain loops, in the same order.
#include <immintrin.h>

#include "panels/library/reduce_kernels.h"

namespace tesk_app::ui::library::kernels {

namespace {

// Two neighbouring pixels widened to eight floats and each half weighted by its own tap.
inline __m256 across_pair(const uint8_t* p, const float* weight) {
  return _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)))),
                       _mm256_loadu_ps(weight));
}

// Cells of `pairs` tap pairs (`PAIRS` when not 0, which lets the usual one or two pairs
// of a reduction by less than about 3 run without an inner loop).
template <uint32_t PAIRS>
void across_cells(const uint8_t* row, const uint32_t* base, const float* weight, uint32_t pairs, uint32_t width,
                  float* out) {
  if constexpr (PAIRS != 0) pairs = PAIRS;
  const size_t step = size_t(pairs) * 8;
  uint32_t j = 0;
  // Two cells a step: the products of a tap pair of both, then their low halves (taps
  // 2q) side by side and their high halves (taps 2q + 1) likewise, so one add sums a tap
  // of both cells, the low tap first as the plain sum adds them. 0 + a + b is a + b: the
  // products are never negative, so never -0.
  for (; j + 2 <= width; j += 2, weight += 2 * step) {
    const uint8_t* pa = row + size_t(base[j]) * 4;
    const uint8_t* pb = row + size_t(base[j + 1]) * 4;
    __m256 ma = across_pair(pa, weight), mb = across_pair(pb, weight + step);
    __m256 acc = _mm256_add_ps(_mm256_permute2f128_ps(ma, mb, 0x20), _mm256_permute2f128_ps(ma, mb, 0x31));
    for (uint32_t q = 1; q < pairs; ++q) {
      ma = across_pair(pa + 8 * q, weight + size_t(q) * 8), mb = across_pair(pb + 8 * q, weight + step + size_t(q) * 8);
      acc = _mm256_add_ps(_mm256_add_ps(acc, _mm256_permute2f128_ps(ma, mb, 0x20)), _mm256_permute2f128_ps(ma, mb, 0x31));
    }
    _mm256_storeu_ps(out + size_t(j) * 4, acc);
  }
  if (j < width) {
    const uint8_t* p = row + size_t(base[j]) * 4;
    const __m256 first = across_pair(p, weight);
    __m128 acc = _mm_add_ps(_mm256_castps256_ps128(first), _mm256_extractf128_ps(first, 1));
    for (uint32_t q = 1; q < pairs; ++q) {
      const __m256 prod = across_pair(p + 8 * q, weight + size_t(q) * 8);
      acc = _mm_add_ps(_mm_add_ps(acc, _mm256_castps256_ps128(prod)), _mm256_extractf128_ps(prod, 1));
    }
    _mm_storeu_ps(out + size_t(j) * 4, acc);
  }
}

// The shuffles spreading a window of four source pixels (16 bytes, in both 128-bit
// halves) to one byte a 32-bit lane: for a start distance d, tap 0 of the two cells
// (pixels 0 and d) and tap 1 (pixels 1 and d + 1).
// Built at compile time: no code of this file may run before the processor check.
struct WindowShuffles {
  alignas(32) uint8_t bytes[WINDOW_SHIFTS][2][32] = {};
  static_assert(sizeof(bytes[0]) == WINDOW_SHUFFLE_BYTES);
  constexpr WindowShuffles() {
    for (uint32_t d = 0; d < WINDOW_SHIFTS; ++d)
      for (uint32_t tap = 0; tap < 2; ++tap)
        for (uint32_t i = 0; i < 32; ++i) {
          const uint32_t pixel = (i < 16 ? 0 : d) + tap, lane = (i % 16) / 4;
          bytes[d][tap][i] = i % 4 == 0 ? uint8_t(pixel * 4 + lane) : 0x80;
        }
  }
};
constexpr WindowShuffles WINDOW_SHUFFLES;

// Windowed cell pairs: the taps of both cells lined up by two shuffles, so each tap is
// one multiply of both cells and the sum one add, tap 0 first as the plain sum adds.
void across_windowed(const uint8_t* row, const uint32_t* window, const float* weight, uint32_t pairs, float* out) {
  const auto* shuffles = reinterpret_cast<const uint8_t*>(WINDOW_SHUFFLES.bytes);
  for (const uint32_t* end = window + 2 * size_t(pairs); window != end; window += 2, weight += 16, out += 8) {
    const __m256i x = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + window[0])));
    const auto* shuffle = reinterpret_cast<const __m256i*>(shuffles + window[1]);
    const __m256 tap0 = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_shuffle_epi8(x, _mm256_load_si256(shuffle))),
                                      _mm256_loadu_ps(weight));
    const __m256 tap1 = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_shuffle_epi8(x, _mm256_load_si256(shuffle + 1))),
                                      _mm256_loadu_ps(weight + 8));
    _mm256_storeu_ps(out, _mm256_add_ps(tap0, tap1));
  }
}

// The same for pairs that share their shuffles and weights, `step` bytes apart: the
// same products and sums, with only the source loaded each step.
void across_windowed_uniform(const uint8_t* row, const uint32_t* window, const float* weight, uint32_t pairs,
                             uint32_t step, float* out) {
  const auto* shuffle = reinterpret_cast<const __m256i*>(reinterpret_cast<const uint8_t*>(WINDOW_SHUFFLES.bytes) + window[1]);
  const __m256i s0 = _mm256_load_si256(shuffle), s1 = _mm256_load_si256(shuffle + 1);
  const __m256 w0 = _mm256_loadu_ps(weight), w1 = _mm256_loadu_ps(weight + 8);
  const uint8_t* p = row + window[0];
  for (float* end = out + size_t(pairs) * 8; out != end; p += step, out += 8) {
    const __m256i x = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    const __m256 tap0 = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_shuffle_epi8(x, s0)), w0);
    const __m256 tap1 = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_shuffle_epi8(x, s1)), w1);
    _mm256_storeu_ps(out, _mm256_add_ps(tap0, tap1));
  }
}

}  // namespace

void across_avx2(const uint8_t* row, const PairTaps& t, uint32_t width, float* out) {
  const uint32_t pairs = t.taps / 2;
  if (t.window_step && t.windowed) across_windowed_uniform(row, t.window, t.window_weight, t.windowed, t.window_step, out);
  else across_windowed(row, t.window, t.window_weight, t.windowed, out);
  // The rest as pairs of taps: from the first cell not windowed.
  const uint32_t done = 2 * t.windowed;
  const uint32_t* base = t.base + done;
  const float* weight = t.weight + size_t(done) * pairs * 8;
  width -= done, out += size_t(done) * 4;
  if (pairs == 1) across_cells<1>(row, base, weight, pairs, width, out);
  else if (pairs == 2) across_cells<2>(row, base, weight, pairs, width, out);
  else across_cells<0>(row, base, weight, pairs, width, out);
}

namespace {

// Sums rounded halves up, as the SSE2 loop rounds them, in two steps: v plus the largest
// float below a half, truncated. That is floor(v + 0.5) for every float in [0, 4096]
// (checked for all of them once; the tests hold the edges): below a tie the sum stays
// under the next whole number, at a tie it rounds up to it. The SSE2 loop's clamp to
// [0, 255] is left out: the sums are never negative (weights and pixels are not), and
// one above 255 stays below 256 (each axis's weights sum to 1 but for rounding), so it
// rounds to 255 or 256, which the saturating packs after make 255, as clamping would.
constexpr float BELOW_HALF = 0x1.fffffep-2f;

__m256i round8(__m256 v) { return _mm256_cvttps_epi32(_mm256_add_ps(v, _mm256_set1_ps(BELOW_HALF))); }

__m128i round4(__m128 v) { return _mm_cvttps_epi32(_mm_add_ps(v, _mm_set1_ps(BELOW_HALF))); }

}  // namespace

void down_avx2(const float* const* rows, const float* weight, uint32_t n, size_t floats, uint8_t* out) {
  // Two rows (a cell 1 to 2 source rows tall) with the weights and rows held in
  // registers; 0 + a + b is a + b, as the products are never negative.
  const __m256 w0 = _mm256_broadcast_ss(weight), w1 = _mm256_broadcast_ss(weight + (n > 1));
  const float* r0 = rows[0];
  const float* r1 = rows[n > 1];
  auto sum8 = [&](size_t x) {
    if (n == 2)
      return round8(_mm256_add_ps(_mm256_mul_ps(w0, _mm256_loadu_ps(r0 + x)), _mm256_mul_ps(w1, _mm256_loadu_ps(r1 + x))));
    __m256 acc = _mm256_setzero_ps();
    for (uint32_t k = 0; k < n; ++k)
      acc = _mm256_add_ps(acc, _mm256_mul_ps(_mm256_broadcast_ss(weight + k), _mm256_loadu_ps(rows[k] + x)));
    return round8(acc);
  };
  // The packs work within 128-bit halves; the permute puts the 32 bytes back in order.
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  size_t x = 0;
  for (; x + 32 <= floats; x += 32) {
    const __m256i ab = _mm256_packs_epi32(sum8(x), sum8(x + 8)), cd = _mm256_packs_epi32(sum8(x + 16), sum8(x + 24));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_permutevar8x32_epi32(_mm256_packus_epi16(ab, cd), order));
  }
  for (; x < floats; x += 4) {
    __m128 acc = _mm_setzero_ps();
    for (uint32_t k = 0; k < n; ++k) acc = _mm_add_ps(acc, _mm_mul_ps(_mm_set1_ps(weight[k]), _mm_loadu_ps(rows[k] + x)));
    const __m128i r = round4(acc);
    const int32_t v = _mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(r, r), r));
    __builtin_memcpy(out + x, &v, 4);
  }
}

}  // namespace tesk_app::ui::library::kernels
