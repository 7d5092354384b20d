// The card pictures' reduction: separable area averaging, rows across first into floats,
// then down the columns, rounded to the nearest byte. The four channels of a pixel ride
// in one SSE2 register (two pixels in AVX2 where the processor has it). Source rows come
// in order, a whole picture at once or a decoder's band at a time, each averaged across
// as it comes; only the float rows an output row still to come covers are kept, so they
// stay in cache, and an output row is written as soon as its last source row is in. The
// sums are the plain per-channel ones in the same order, so the result is the same to
// the bit on either path.
#include <emmintrin.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <utility>

#include "core/cpu.h"
#include "core/unfilled.h"
#include "panels/library/library.h"
#include "panels/library/reduce_kernels.h"

namespace tesk_app::ui::library {

bool reduce_without_avx2 = false;

namespace {

// Coverage weights of one axis: for each output cell, the source cells it covers and
// how much of each, normalised to sum to 1.
struct AxisTaps {
  std::vector<uint32_t> first;
  std::vector<uint32_t> count;
  std::vector<float> weight;  // concatenated, `count[i]` per cell
  std::vector<size_t> at;     // offset of cell i's weights
};

AxisTaps library_axis_taps(uint32_t from, uint32_t to) {
  AxisTaps t;
  t.first.resize(to), t.count.resize(to), t.at.resize(to);
  t.weight.reserve(size_t(from) + 2 * size_t(to));
  const double scale = double(from) / double(to);
  for (uint32_t j = 0; j < to; ++j) {
    const double x0 = double(j) * scale, x1 = double(j + 1) * scale;
    const uint32_t k0 = uint32_t(std::floor(x0));
    const uint32_t k1 = std::min<uint32_t>(from, uint32_t(std::ceil(x1)));
    t.first[j] = k0;
    t.at[j] = t.weight.size();
    double sum = 0;
    for (uint32_t k = k0; k < k1; ++k) {
      const double w = std::min(x1, double(k) + 1) - std::max(x0, double(k));
      t.weight.push_back(float(std::max(0.0, w)));
      sum += std::max(0.0, w);
    }
    t.count[j] = k1 - k0;
    for (uint32_t k = 0; k < t.count[j]; ++k) t.weight[t.at[j] + k] = float(t.weight[t.at[j] + k] / sum);
  }
  return t;
}

// Each weight in all four lanes: a tap is then one multiply of a whole pixel.
std::vector<__m128> library_lanes(const std::vector<float>& w) {
  std::vector<__m128> out(w.size());
  for (size_t i = 0; i < w.size(); ++i) out[i] = _mm_set1_ps(w[i]);
  return out;
}

// One source row averaged across into `out` (width × 4 floats).
void library_across(const uint8_t* row, const AxisTaps& t, const __m128* wt, uint32_t width, float* out) {
  const __m128i zero = _mm_setzero_si128();
  for (uint32_t j = 0; j < width; ++j) {
    const uint8_t* p = row + size_t(t.first[j]) * 4;
    const __m128* w = wt + t.at[j];
    __m128 acc = _mm_setzero_ps();
    for (uint32_t k = 0, n = t.count[j]; k < n; ++k, p += 4) {
      int32_t v;
      std::memcpy(&v, p, 4);
      const __m128i x = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(v), zero), zero);
      acc = _mm_add_ps(acc, _mm_mul_ps(w[k], _mm_cvtepi32_ps(x)));
    }
    _mm_storeu_ps(out + size_t(j) * 4, acc);
  }
}

// Four sums clamped to [0, 255] and rounded halves up: the whole part plus one when the
// fraction is at least a half, which is exact where adding 0.5 in float would not be.
__m128i library_round4(__m128 v) {
  v = _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(255.0f));
  const __m128i whole = _mm_cvttps_epi32(v);
  const __m128 frac = _mm_sub_ps(v, _mm_cvtepi32_ps(whole));
  return _mm_sub_epi32(whole, _mm_castps_si128(_mm_cmpge_ps(frac, _mm_set1_ps(0.5f))));
}

// One output row: the covered float rows weighted down, rounded to bytes.
void library_down(const float* const* rows, const __m128* wt, uint32_t n, size_t floats, uint8_t* out) {
  auto sum = [&](size_t x) {
    __m128 acc = _mm_setzero_ps();
    for (uint32_t k = 0; k < n; ++k) acc = _mm_add_ps(acc, _mm_mul_ps(wt[k], _mm_loadu_ps(rows[k] + x)));
    return library_round4(acc);
  };
  size_t x = 0;
  for (; x + 16 <= floats; x += 16) {
    const __m128i lo = _mm_packs_epi32(sum(x), sum(x + 4)), hi = _mm_packs_epi32(sum(x + 8), sum(x + 12));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(lo, hi));
  }
  for (; x < floats; x += 4) {
    const __m128i r = sum(x);
    const int32_t v = _mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(r, r), r));
    std::memcpy(out + x, &v, 4);
  }
}

// The across taps of `t` for the AVX2 loop: an even count for all cells, each cell's
// run moved left where it would pass the row's end, the missing taps weighted 0. None
// when the row is too narrow for that.
std::optional<std::pair<std::vector<uint32_t>, std::vector<float>>> library_pairs(const AxisTaps& t, uint32_t from,
                                                                                  uint32_t& taps) {
  uint32_t most = *std::max_element(t.count.begin(), t.count.end());
  taps = (most + 1) / 2 * 2;
  if (taps > from) return std::nullopt;
  const size_t cells = t.first.size();
  std::vector<uint32_t> base(cells);
  std::vector<float> weight(cells * taps * 4);
  for (size_t j = 0; j < cells; ++j) {
    base[j] = std::min(t.first[j], from - taps);
    for (uint32_t k = 0; k < taps; ++k) {
      const uint32_t src = base[j] + k;  // the source pixel of tap k
      float w = 0;
      if (src >= t.first[j] && src - t.first[j] < t.count[j]) w = t.weight[t.at[j] + (src - t.first[j])];
      // Pair q = k / 2 holds eight floats: tap 2q in the low four, tap 2q + 1 in the high.
      float* at = weight.data() + (j * taps / 2 + k / 2) * 8 + (k % 2) * 4;
      for (int c = 0; c < 4; ++c) at[c] = w;
    }
  }
  return std::make_pair(std::move(base), std::move(weight));
}

// Whether every page inside [p, p + n) is already in memory, as in a buffer malloc
// hands back from a thread's arena: populating those would only walk them page by page.
bool library_resident(void* p, size_t n) {
  constexpr uintptr_t PAGE = 4096;
  constexpr size_t MOST = 256;  // pages looked at; a larger picture is populated unasked
  const auto at = reinterpret_cast<uintptr_t>(p);
  const uintptr_t lo = at & ~(PAGE - 1), hi = (at + n + PAGE - 1) & ~(PAGE - 1);
  const size_t pages = (hi - lo) / PAGE;
  if (n == 0 || pages > MOST) return false;
  unsigned char in[MOST];
  if (::mincore(reinterpret_cast<void*>(lo), hi - lo, in) != 0) return false;
  for (size_t i = 0; i < pages; ++i)
    if (!(in[i] & 1)) return false;
  return true;
}

}  // namespace

// What a reduction from one size to another needs besides the pixels: the taps of both
// axes in the layout of the loops in use, and the ring of averaged rows.
struct ReducePlan {
  uint32_t w = 0, h = 0, width = 0, nh = 0;
  bool avx2 = false, avx2_allowed = false;
  AxisTaps tx, ty;
  std::vector<uint32_t> base;  // the AVX2 loop's across taps
  std::vector<float> pair_weight;
  uint32_t taps = 0;
  std::vector<uint32_t> window;  // its windowed cell pairs
  std::vector<float> window_weight;
  std::vector<__m128> wx, wy;  // the SSE2 loops' weights
  uint32_t ring = 0;
  std::vector<float> across;
  std::vector<const float*> rows;
  kernels::PairTaps kx{};
};

namespace {

// The AVX2 loop's windowed cell pairs (see kernels::PairTaps): the leading pairs of two-tap
// cells whose second cell starts at most two pixels after the first and whose window of
// four pixels ends inside the row.
void library_windows(ReducePlan& p, uint32_t from, uint32_t width) {
  if (p.taps != 2) return;
  for (uint32_t j = 0; j + 2 <= width; j += 2) {
    const uint32_t b = p.base[j], d = p.base[j + 1] - b;
    if (d >= kernels::WINDOW_SHIFTS || from - b < 4) break;
    p.window.push_back(b * 4), p.window.push_back(d * kernels::WINDOW_SHUFFLE_BYTES);
    // Cell j's taps k lie at pair_weight[j * 8 + 4k], cell j + 1's at (j + 1) * 8 + 4k.
    for (uint32_t k = 0; k < 2; ++k)
      for (uint32_t cell = j; cell < j + 2; ++cell)
        for (int c = 0; c < 4; ++c) p.window_weight.push_back(p.pair_weight[size_t(cell) * 8 + 4 * k]);
  }
}

// The byte step between the windowed pairs when they all share pair 0's shift and
// weights and start evenly spaced; else 0.
uint32_t library_window_step(const ReducePlan& p) {
  const size_t pairs = p.window.size() / 2;
  if (pairs < 2) return 0;
  const uint32_t step = p.window[2] - p.window[0];
  for (size_t m = 1; m < pairs; ++m) {
    if (p.window[2 * m] - p.window[2 * m - 2] != step || p.window[2 * m + 1] != p.window[1]) return 0;
    if (std::memcmp(&p.window_weight[16 * m], &p.window_weight[0], 16 * sizeof(float)) != 0) return 0;
  }
  return step;
}

// The plan for this size, remade only when the size changes: a scan's pictures mostly
// share one, so their tap tables are worked out once per thread, not once per card.
ReducePlan& library_plan(uint32_t w, uint32_t h, uint32_t width, uint32_t nh) {
  thread_local ReducePlan p;
  const bool allowed = tesk::cpu::has_avx2() && !reduce_without_avx2;
  if (p.w == w && p.h == h && p.width == width && p.avx2_allowed == allowed) return p;
  p = ReducePlan{};
  p.tx = library_axis_taps(w, width), p.ty = library_axis_taps(h, nh);
  p.avx2_allowed = allowed;
  if (allowed) {
    if (auto pairs = library_pairs(p.tx, w, p.taps)) {
      p.avx2 = true;
      p.base = std::move(pairs->first), p.pair_weight = std::move(pairs->second);
      library_windows(p, w, width);
    }
  }
  if (!p.avx2) p.wx = library_lanes(p.tx.weight), p.wy = library_lanes(p.ty.weight);
  // A ring of averaged rows as deep as the tallest output cell: the cells' first rows
  // only grow, so each source row is averaged across once.
  p.ring = *std::max_element(p.ty.count.begin(), p.ty.count.end());
  p.across.resize(size_t(p.ring) * width * 4);
  p.rows.resize(p.ring);
  p.kx = kernels::PairTaps{p.base.data(), p.pair_weight.data(), p.taps, p.window.data(), p.window_weight.data(),
                           uint32_t(p.window.size() / 2), library_window_step(p)};
  p.w = w, p.h = h, p.width = width, p.nh = nh;
  return p;
}

bool library_kept_as_is(uint32_t w, uint32_t h, uint32_t width) { return w <= width || width == 0 || h == 0; }

uint32_t library_reduced_height(uint32_t w, uint32_t h, uint32_t width) {
  return std::max<uint32_t>(1, uint32_t(uint64_t(h) * width / w));
}

}  // namespace

size_t reduced_bytes(uint32_t w, uint32_t h, uint32_t width) {
  if (library_kept_as_is(w, h, width)) return size_t(w) * h * 4;
  return size_t(width) * library_reduced_height(w, h, width) * 4;
}

size_t reduced_bytes(const Rgba& src, uint32_t width) {
  if (library_kept_as_is(src.width, src.height, width)) return src.pixels.size();
  return reduced_bytes(src.width, src.height, width);
}

Rgba reduce(const Rgba& src, uint32_t width) {
  if (library_kept_as_is(src.width, src.height, width)) return src;
  Rgba r;
  reduce_into(src, r, width);
  return r;
}

void RowReduction::start(uint32_t w, uint32_t h, Rgba& out, uint32_t width) {
  const size_t bytes = reduced_bytes(w, h, width);
  // Every byte is written by the rows: no zero fill. A fresh buffer is mostly fresh
  // memory (the picture is kept with its card): its pages fault in with one call rather
  // than one trap each. A reused one is in memory already.
  if (out.pixels.capacity() >= bytes) {
    tesk::resize_unfilled(out.pixels, bytes);
  } else {
    out.pixels = tesk::unfilled_bytes(bytes);
    if (!library_resident(out.pixels.data(), out.pixels.size())) tesk::prefault(out.pixels.data(), out.pixels.size());
  }
  out_ = &out, w_ = w, h_ = h, y_ = 0, i_ = 0;
  plan_ = nullptr;
  if (library_kept_as_is(w, h, width)) {
    out.width = w, out.height = h;
    return;
  }
  const uint32_t nh = library_reduced_height(w, h, width);
  plan_ = &library_plan(w, h, width, nh);
  out.width = width, out.height = nh;
}

void RowReduction::rows(const uint8_t* px, uint32_t n, size_t stride) {
  n = std::min(n, h_ - y_);  // rows past the picture's last have nowhere to go
  if (!plan_) {
    const size_t bytes = size_t(w_) * 4;
    for (uint32_t r = 0; r < n; ++r, ++y_, px += stride) std::memcpy(out_->pixels.data() + size_t(y_) * bytes, px, bytes);
    return;
  }
  ReducePlan& p = *plan_;
  const AxisTaps &tx = p.tx, &ty = p.ty;
  const size_t floats = size_t(p.width) * 4;
  for (uint32_t r = 0; r < n; ++r, ++y_, px += stride) {
    // Each row averaged across once into the ring; a row the ring drops is covered by no
    // output row still to come, as every output row is written once its last row is in.
    float* row = p.across.data() + size_t(y_ % p.ring) * floats;
    if (p.avx2) kernels::across_avx2(px, p.kx, p.width, row);
    else library_across(px, tx, p.wx.data(), p.width, row);
    for (; i_ < p.nh && ty.first[i_] + ty.count[i_] - 1 <= y_; ++i_) {
      for (uint32_t k = 0; k < ty.count[i_]; ++k) p.rows[k] = p.across.data() + size_t((ty.first[i_] + k) % p.ring) * floats;
      uint8_t* to = out_->pixels.data() + size_t(i_) * floats;
      if (p.avx2) kernels::down_avx2(p.rows.data(), ty.weight.data() + ty.at[i_], ty.count[i_], floats, to);
      else library_down(p.rows.data(), p.wy.data() + ty.at[i_], ty.count[i_], floats, to);
    }
  }
}

void reduce_into(const Rgba& src, Rgba& out, uint32_t width) {
  RowReduction r;
  r.start(src.width, src.height, out, width);
  r.rows(src.pixels.data(), src.height, size_t(src.width) * 4);
}

}  // namespace tesk_app::ui::library
