#include "engines/source2/scene/sky/sky.h"

#include <stb_image_resize.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>

#include <emmintrin.h>

#include "core/error.h"
#include "core/vec.h"
#include "engines/source2/resources/material/material.h"
#include "engines/source2/resources/texture/texture.h"
#include "engines/source2/resources/vfs/vfs.h"

namespace tesk_bake::source2::sky {

namespace {

constexpr uint32_t PREVIEW = 32;

// The direction of texel (j, r) of a 32-texel face, normalised.
tesk::Vec3 direction(int face, uint32_t j, uint32_t r) {
  const float u = (float(j) + 0.5f) * 2 / PREVIEW - 1, v = (float(r) + 0.5f) * 2 / PREVIEW - 1;
  tesk::Vec3 d;
  switch (face) {
    case 0: d = {1, -v, -u}; break;
    case 1: d = {-1, -v, u}; break;
    case 2: d = {u, 1, v}; break;
    case 3: d = {u, -1, -v}; break;
    case 4: d = {u, -v, 1}; break;
    default: d = {-u, -v, -1}; break;
  }
  return d * (1 / std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z));
}

// Texel (column, row) of edge `edge` at position k of a face of side n.
std::pair<uint32_t, uint32_t> edge_texel(int edge, uint32_t k, uint32_t n) {
  switch (edge) {
    case 0: return {k, 0};
    case 1: return {k, n - 1};
    case 2: return {0, k};
    default: return {n - 1, k};
  }
}

// The input texel that output (x, y) of a face of side n takes under `code`.
std::pair<uint32_t, uint32_t> source_of(uint8_t code, uint32_t x, uint32_t y, uint32_t n) {
  switch (code & 7) {
    case 1: return {y, n - 1 - x};
    case 2: return {n - 1 - x, n - 1 - y};
    case 3: return {n - 1 - y, x};
    case 4: return {n - 1 - x, y};
    case 5: return {y, x};
    case 6: return {x, n - 1 - y};
    case 7: return {n - 1 - y, n - 1 - x};
    default: return {x, y};
  }
}

// In-place steps on n x n faces of three floats a texel. Each only swaps texels, so the
// values are moved bit for bit.
void swap_texels(float* a, float* b) {
  for (int c = 0; c < 3; ++c) std::swap(a[c], b[c]);
}

// Texel (x, y) takes (n - 1 - x, y): each row reversed.
void mirror_rows(float* t, uint32_t n) {
  for (uint32_t y = 0; y < n; ++y) {
    float* row = t + 3 * size_t(y) * n;
    for (uint32_t x = 0; x < n / 2; ++x) swap_texels(row + 3 * x, row + 3 * (n - 1 - x));
  }
}

// Texel (x, y) takes (x, n - 1 - y): the rows in reverse order.
void flip_rows(float* t, uint32_t n) {
  for (uint32_t y = 0; y < n / 2; ++y) std::swap_ranges(t + 3 * size_t(y) * n, t + 3 * size_t(y + 1) * n, t + 3 * size_t(n - 1 - y) * n);
}

// Texel (x, y) takes (y, x), in 32 x 32 tiles so both walks stay within a few pages.
void transpose(float* t, uint32_t n) {
  constexpr uint32_t TILE = 32;
  for (uint32_t ty = 0; ty < n; ty += TILE)
    for (uint32_t tx = 0; tx <= ty; tx += TILE)
      for (uint32_t y = ty; y < std::min(n, ty + TILE); ++y)
        for (uint32_t x = tx; x < std::min(y, tx + TILE); ++x)
          swap_texels(t + 3 * (size_t(y) * n + x), t + 3 * (size_t(x) * n + y));
}

// Texel (x, y) takes (n - 1 - x, n - 1 - y): the texels in reverse order.
void reverse_texels(float* t, uint32_t n) {
  const size_t count = size_t(n) * n;
  for (size_t i = 0; i < count / 2; ++i) swap_texels(t + 3 * i, t + 3 * (count - 1 - i));
}

}  // namespace

// Every code is a product of the reflections above (a quarter turn is a transpose, then
// a reflection), as `source_of` maps it.
void orient(std::vector<float>& rgb, uint32_t n, uint8_t code) {
  if (n == 0 || rgb.size() / 3 / n < n) return;
  float* t = rgb.data();
  switch (code & 7) {
    case 1: transpose(t, n), mirror_rows(t, n); break;  // (y, n - 1 - x)
    case 2: reverse_texels(t, n); break;                // (n - 1 - x, n - 1 - y)
    case 3: transpose(t, n), flip_rows(t, n); break;    // (n - 1 - y, x)
    case 4: mirror_rows(t, n); break;                   // (n - 1 - x, y)
    case 5: transpose(t, n); break;                     // (y, x)
    case 6: flip_rows(t, n); break;                     // (x, n - 1 - y)
    case 7: transpose(t, n), reverse_texels(t, n); break;  // (n - 1 - y, n - 1 - x)
    default: break;
  }
}

namespace {

// The steps above fused with the load's scaling: every texel is multiplied by k once,
// where it lies or as it is swapped, the same float products as scaling first. A turned
// face then costs the load no pass over its memory beyond the scaling.
void scale_texel(float* t, const float* k) {
  for (int c = 0; c < 3; ++c) t[c] *= k[c];
}

void swap_scaled(float* a, float* b, const float* k) {
  for (int c = 0; c < 3; ++c) {
    const float v = a[c];
    a[c] = b[c] * k[c], b[c] = v * k[c];
  }
}

// k over four texels, as three registers of floats: (k0 k1 k2 k0) (k1 k2 k0 k1) (k2 k0 k1 k2).
struct Scale4 {
  __m128 a, b, c;
  explicit Scale4(const float* k)
      : a(_mm_setr_ps(k[0], k[1], k[2], k[0])), b(_mm_setr_ps(k[1], k[2], k[0], k[1])),
        c(_mm_setr_ps(k[2], k[0], k[1], k[2])) {}
};

// Four texels as three registers.
struct Texels4 {
  __m128 a, b, c;
  explicit Texels4(const float* t) : a(_mm_loadu_ps(t)), b(_mm_loadu_ps(t + 4)), c(_mm_loadu_ps(t + 8)) {}
  void store_scaled(float* to, const Scale4& m) const {
    _mm_storeu_ps(to, _mm_mul_ps(a, m.a));
    _mm_storeu_ps(to + 4, _mm_mul_ps(b, m.b));
    _mm_storeu_ps(to + 8, _mm_mul_ps(c, m.c));
  }
  // Texels (p q r s) made (s r q p).
  void reverse() {
    const __m128 r0 = _mm_shuffle_ps(c, _mm_shuffle_ps(b, c, _MM_SHUFFLE(3, 3, 2, 2)), _MM_SHUFFLE(0, 2, 2, 1));
    const __m128 bc = _mm_shuffle_ps(b, c, _MM_SHUFFLE(0, 0, 3, 3)), ab = _mm_shuffle_ps(a, b, _MM_SHUFFLE(0, 0, 3, 3));
    const __m128 r1 = _mm_shuffle_ps(bc, ab, _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 r2 = _mm_shuffle_ps(_mm_shuffle_ps(b, a, _MM_SHUFFLE(0, 0, 1, 1)), a, _MM_SHUFFLE(2, 1, 2, 0));
    a = r0, b = r1, c = r2;
  }
};

void scale_texels(float* t, size_t count, const float* k) {
  const Scale4 m(k);
  size_t i = 0;
  for (; i + 4 <= count; i += 4) Texels4(t + 3 * i).store_scaled(t + 3 * i, m);
  for (; i < count; ++i) scale_texel(t + 3 * i, k);
}

// The count texels at t in reverse order, scaled: four from each end at a time while the
// ends stay apart, then one by one.
void reverse_span_scaled(float* t, size_t count, const float* k) {
  const Scale4 m(k);
  size_t x = 0;
  for (; x + 8 <= count - x; x += 4) {
    float* l = t + 3 * x;
    float* r = t + 3 * (count - 4 - x);
    Texels4 lt(l), rt(r);
    lt.reverse(), rt.reverse();
    rt.store_scaled(l, m), lt.store_scaled(r, m);
  }
  for (; x < count - 1 - x; ++x) swap_scaled(t + 3 * x, t + 3 * (count - 1 - x), k);
  if (x == count - 1 - x) scale_texel(t + 3 * x, k);
}

void mirror_rows_scaled(float* t, uint32_t n, const float* k) {
  for (uint32_t y = 0; y < n; ++y) reverse_span_scaled(t + 3 * size_t(y) * n, n, k);
}

void flip_rows_scaled(float* t, uint32_t n, const float* k) {
  const Scale4 m(k);
  for (uint32_t y = 0; y < n / 2; ++y) {
    float* a = t + 3 * size_t(y) * n;
    float* b = t + 3 * size_t(n - 1 - y) * n;
    uint32_t x = 0;
    for (; x + 4 <= n; x += 4) {
      const Texels4 p(a + 3 * x), q(b + 3 * x);
      q.store_scaled(a + 3 * x, m), p.store_scaled(b + 3 * x, m);
    }
    for (; x < n; ++x) swap_scaled(a + 3 * x, b + 3 * x, k);
  }
  if (n % 2) scale_texels(t + 3 * size_t(n / 2) * n, n, k);
}

void reverse_scaled(float* t, uint32_t n, const float* k) { reverse_span_scaled(t, size_t(n) * n, k); }

void transpose_scaled(float* t, uint32_t n, const float* k) {
  constexpr uint32_t TILE = 32;
  for (uint32_t ty = 0; ty < n; ty += TILE)
    for (uint32_t tx = 0; tx <= ty; tx += TILE)
      for (uint32_t y = ty; y < std::min(n, ty + TILE); ++y) {
        for (uint32_t x = tx; x < std::min(y, tx + TILE); ++x)
          swap_scaled(t + 3 * (size_t(y) * n + x), t + 3 * (size_t(x) * n + y), k);
        if (y < tx + TILE) scale_texel(t + 3 * (size_t(y) * n + y), k);
      }
}

// `orient` of the face scaled by k: one pass, and a second for the quarter turns and
// code 7. Faces shorter than n x n are left alone.
void orient_scaled(std::vector<float>& rgb, uint32_t n, uint8_t code, const std::array<float, 3>& k) {
  if (n == 0 || rgb.size() / 3 / n < n) return;
  float* t = rgb.data();
  switch (code & 7) {
    case 1: transpose_scaled(t, n, k.data()), mirror_rows(t, n); break;
    case 2: reverse_scaled(t, n, k.data()); break;
    case 3: transpose_scaled(t, n, k.data()), flip_rows(t, n); break;
    case 4: mirror_rows_scaled(t, n, k.data()); break;
    case 5: transpose_scaled(t, n, k.data()); break;
    case 6: flip_rows_scaled(t, n, k.data()); break;
    case 7: transpose_scaled(t, n, k.data()), reverse_texels(t, n); break;
    default: scale_texels(t, size_t(n) * n, k.data()); break;
  }
}

// The tone byte of a finite v > 0 by the formula, in double.
uint8_t tone_formula(float v) {
  return uint8_t(std::clamp(std::round(255 * std::pow(double(v) / (double(v) + 1), 1 / 2.2)), 0.0, 255.0));
}

constexpr uint32_t FINITE_BITS = 0x7F7FFFFF;  // the largest finite float

// The tone byte grows with v, and the bits of floats v >= 0 order as their values, so
// the byte of v is the number of thresholds (the least bits giving each byte 1..255) at
// or below its bits. The curve is flat enough that 2^16 consecutive floats span at most
// two bytes, so each such bucket keeps its lower byte and the upper byte's threshold:
// one look-up and one comparison a value. Buckets cover every bit pattern: negative
// floats give 0; the one bucket of +inf and NaNs is marked for the plain test.
struct ToneTable {
  struct Bucket {
    uint32_t at = UINT32_MAX;  // least bits giving `below + 1`
    uint8_t below = 0;
    bool plain = false;
  };
  std::array<uint32_t, 255> first{};
  std::vector<Bucket> buckets;
  ToneTable() {
    for (int k = 1; k <= 255; ++k) {
      uint32_t a = k > 1 ? first[k - 2] : 0, b = FINITE_BITS;  // least bits of byte >= k lie in [a, b]
      while (a < b) {
        const uint32_t m = a + (b - a) / 2;
        if (tone_formula(std::bit_cast<float>(m)) >= k) b = m; else a = m + 1;
      }
      first[k - 1] = a;
    }
    buckets.resize(size_t{1} << 16);
    for (uint32_t i = (FINITE_BITS >> 16) + 1; i < 0x8000; ++i) buckets[i].plain = true;
    // Negative floats take byte 0 + (bits >= UINT32_MAX), which the one pattern of all
    // ones, a NaN, would pass.
    buckets[0xFFFF].plain = true;
    // A bucket's `count` at either end only grows with i, so both are walked up the
    // thresholds rather than searched: the table is built on a sky load's first search.
    uint32_t lo = 0, hi = 0;
    for (uint32_t i = 0; i <= (FINITE_BITS >> 16); ++i) {
      const uint32_t start = i << 16, end = std::min(start | 0xFFFF, FINITE_BITS);
      while (lo < first.size() && first[lo] <= start) ++lo;
      while (hi < first.size() && first[hi] <= end) ++hi;
      Bucket& k = buckets[i];
      k.below = uint8_t(lo);
      k.at = lo < 255 ? first[lo] : UINT32_MAX;
      k.plain = hi - lo > 1;
    }
  }
  uint8_t count(uint32_t bits) const { return uint8_t(std::upper_bound(first.begin(), first.end(), bits) - first.begin()); }
  uint8_t operator()(float v) const {
    const uint32_t bits = std::bit_cast<uint32_t>(v);
    const Bucket& k = buckets[bits >> 16];
    if (k.plain) return plain(v);
    return uint8_t(k.below + (bits >= k.at));
  }
  uint8_t plain(float v) const {
    if (!(v > 0)) return 0;
    const uint32_t bits = std::bit_cast<uint32_t>(v);
    return bits > FINITE_BITS ? 255 : count(bits);
  }
};

const ToneTable& tone_table() {
  static const ToneTable t;
  return t;
}

uint8_t tone_of(float v, const ToneTable& table) { return table(v); }

// stb_image_resize's triangle-filter downsample (RGBA bytes, linear, edge clamp, no
// alpha weighting) redone for the previews, step for step in stb's float arithmetic so
// the bytes equal its output, without its full-size byte image: the rows come from a
// callback as four floats a pixel, so the tone curve is applied while shrinking.

// One axis of it: for each of the in + 2 margin source positions (the first `margin`
// before the image, clamped to its edge) the outputs n0..n1 it adds to and their
// weights, `width` to a position. The weights sit in one array as stb keeps them: a
// position whose range runs past `width` reads its neighbour's first weight.
struct Axis {
  int margin = 0, width = 0;
  float scale = 0, radius = 0;
  std::vector<int> n0, n1;
  std::vector<float> coef;
  bool ok = true;  // false for a layout these steps would read past

  // stb's range of outputs that source position n (before the margin shift) reaches.
  std::pair<int, int> range(int n, float* centre) const {
    const float c = float(n) + 0.5f;
    const float lo = (c - radius) * scale - 0.0f, hi = (c + radius) * scale - 0.0f;
    *centre = c * scale - 0.0f;
    return {int(std::floor(double(lo) + 0.5)), int(std::floor(double(hi) - 0.5))};
  }

  Axis(int in, int out) {
    scale = (float(out) / float(in)) / (1.0f - 0.0f);
    radius = 1.0f / scale;
    margin = int(std::ceil(1.0f * 2 / scale)) / 2;
    width = int(std::ceil(1.0f * 2));
    const int count = in + 2 * margin;
    n0.resize(size_t(count)), n1.resize(size_t(count));
    constexpr int SLACK = 8;
    coef.assign(size_t(count) * width + SLACK, 0.0f);
    for (int n = 0; n < count; ++n) {
      float centre;
      const auto [first, last] = range(n - margin, &centre);
      if (last - first + 1 > width + SLACK / 2) {
        ok = false;
        return;
      }
      n0[n] = first, n1[n] = last;
      float* g = &coef[size_t(n) * width];
      for (int i = 0; i <= last - first; ++i) {
        const float x = std::fabs((float(i + first) + 0.5f) - centre);
        g[i] = (x <= 1.0f ? 1 - x : 0.0f) * scale;
      }
      for (int i = last - first; i >= 0; --i) {
        if (g[i] != 0) break;
        n1[n] = n0[n] + i - 1;
      }
    }
    for (int i = 0; i < out; ++i) {
      float total = 0;
      for (int j = 0; j < count; ++j) {
        if (i >= n0[j] && i <= n1[j]) total += coef[size_t(j) * width + (i - n0[j])];
        else if (i < n0[j]) break;
      }
      const float k = 1 / total;
      for (int j = 0; j < count; ++j) {
        if (i >= n0[j] && i <= n1[j]) coef[size_t(j) * width + (i - n0[j])] *= k;
        else if (i < n0[j]) break;
      }
    }
    for (int j = 0; j < count; ++j) {
      int skip = 0;
      while (coef[size_t(j) * width + skip] == 0)
        if (size_t(j) * width + ++skip >= coef.size()) {
          ok = false;
          return;
        }
      n0[j] += skip;
      while (n0[j] < 0) ++n0[j], ++skip;
      const int top = std::min(width, n1[j] - n0[j] + 1);
      for (int i = 0; i < top && i + skip < width; ++i)
        coef[size_t(j) * width + i] = coef[size_t(j) * width + i + skip];
    }
    for (int j = 0; j < count; ++j) {
      n1[j] = std::min(n1[j], out - 1);
      // Reads past the array's slack (stb reads the next buffer there).
      if (n1[j] >= n0[j] && size_t(j) * width + size_t(n1[j] - n0[j]) >= coef.size()) ok = false;
    }
  }
};

// Which outputs `shrink` computes: all of them, or the border alone (rows 0 and 31,
// columns 0 and 31), all the seam search reads. The border's texels are the full
// shrink's bit for bit (each output sums its own taps in the same order); the rest is
// left black. Rows feeding only inner output rows then need just the columns output
// columns 0 and 31 read, some tenth of a wide face.
enum class Outputs { all, border };

// The taps of shrinking a width x height image to PREVIEW x PREVIEW, worked out once
// for the faces of a cube, which share a size; not `ok` when stb would not downsample
// both axes this way.
struct ShrinkPlan {
  // The horizontal taps of each output pixel in stb's order of sources, summed in
  // registers four outputs at a time. Sources and weights are never negative, so the
  // zero-weight taps padding a shorter list add +0 and change no sum.
  struct Taps {
    std::vector<uint32_t> from;  // pixel index x 4, four outputs interleaved
    std::vector<float> weight;
    size_t length = 0;
  };
  uint32_t width = 0, height = 0;
  std::optional<Axis> h, v;
  std::array<Taps, PREVIEW / 4> blocks;
  // The pixels the outer output columns read (the padding taps read pixel 0): 0..left - 1
  // and right..width - 1; one span when they meet.
  uint32_t left = 1, right = 0;
  bool ok = false;

  ShrinkPlan(uint32_t width, uint32_t height) : width(width), height(height), right(width) {
    if (width < PREVIEW || height < PREVIEW || width > (1u << 20) || height > (1u << 20)) return;
    h.emplace(int(width), int(PREVIEW));
    if (height == width) v = h;
    else v.emplace(int(height), int(PREVIEW));
    if (!h->ok || !v->ok) return;
    ok = true;
    std::array<std::vector<std::pair<uint32_t, float>>, PREVIEW> lists;
    for (int x = 0; x < int(width) + 2 * h->margin; ++x)
      for (int k = h->n0[x]; k <= h->n1[x]; ++k)
        lists[size_t(k)].push_back({uint32_t(std::clamp(x - h->margin, 0, int(width) - 1)) * 4,
                                    h->coef[size_t(x) * h->width + size_t(k - h->n0[x])]});
    for (size_t b = 0; b < blocks.size(); ++b) {
      Taps& t = blocks[b];
      for (size_t j = 0; j < 4; ++j) t.length = std::max(t.length, lists[4 * b + j].size());
      t.from.assign(4 * t.length, 0), t.weight.assign(4 * t.length, 0.0f);
      for (size_t j = 0; j < 4; ++j)
        for (size_t i = 0; i < lists[4 * b + j].size(); ++i)
          t.from[4 * i + j] = lists[4 * b + j][i].first, t.weight[4 * i + j] = lists[4 * b + j][i].second;
    }
    for (const auto& [from, weight] : lists[0]) left = std::max(left, from / 4 + 1);
    for (const auto& [from, weight] : lists[PREVIEW - 1]) right = std::min(right, from / 4);
    if (right <= left) left = right = width;
  }
};

// Shrinks an image by `plan`; `row(y, out, x0, x1)` writes pixels x0..x1 - 1 of row y,
// 4 floats a pixel, at out + 4 x. None when the plan is not ok.
template <typename Row>
std::optional<Face> shrink(const ShrinkPlan& plan, Row&& row, Outputs outputs = Outputs::all) {
  if (!plan.ok) return std::nullopt;
  const uint32_t width = plan.width, height = plan.height, left = plan.left, right = plan.right;
  const Axis& v = *plan.v;
  const auto& blocks = plan.blocks;
  const bool border = outputs == Outputs::border;
  std::vector<float> decoded(size_t(width) * 4);
  __m128 acc[PREVIEW * PREVIEW];
  for (__m128& a : acc) a = _mm_setzero_ps();
  __m128 line[PREVIEW];
  // Output `lane` of block b alone, the same sums as that lane of the whole block.
  auto one = [&](size_t b, size_t lane) {
    const uint32_t* from = blocks[b].from.data() + lane;
    const float* weight = blocks[b].weight.data() + lane;
    const float* d = decoded.data();
    __m128 s = _mm_setzero_ps();
    for (size_t i = 0; i < blocks[b].length; ++i, from += 4, weight += 4)
      s = _mm_add_ps(s, _mm_mul_ps(_mm_loadu_ps(d + *from), _mm_set1_ps(*weight)));
    return s;
  };
  const int hh = int(height);
  int lined = -1;  // the source row `line` holds: the edge rows repeat through the margins
  bool lined_all = false;  // and whether all of `line` or only its ends
  for (int y = -v.margin; y < hh + v.margin; ++y) {
    float centre;
    const auto [first, last] = v.range(y, &centre);
    if (last < 0 || first >= int(PREVIEW)) continue;
    const int source = std::clamp(y, 0, hh - 1);
    const int j = y + v.margin, a = v.n0[j], b = v.n1[j];
    const bool all = !border || a <= 0 || b >= int(PREVIEW) - 1;
    if (source != lined || (all && !lined_all)) {
      if (all) {
        row(uint32_t(source), decoded.data(), 0u, width);
      } else {
        row(uint32_t(source), decoded.data(), 0u, left);
        if (right < width) row(uint32_t(source), decoded.data(), right, width);
      }
      lined = source, lined_all = all;
      if (all) {
        const float* d = decoded.data();
        for (size_t k = 0; k < blocks.size(); ++k) {
          const uint32_t* from = blocks[k].from.data();
          const float* weight = blocks[k].weight.data();
          __m128 s0 = _mm_setzero_ps(), s1 = s0, s2 = s0, s3 = s0;
          for (size_t i = 0; i < blocks[k].length; ++i, from += 4, weight += 4) {
            s0 = _mm_add_ps(s0, _mm_mul_ps(_mm_loadu_ps(d + from[0]), _mm_set1_ps(weight[0])));
            s1 = _mm_add_ps(s1, _mm_mul_ps(_mm_loadu_ps(d + from[1]), _mm_set1_ps(weight[1])));
            s2 = _mm_add_ps(s2, _mm_mul_ps(_mm_loadu_ps(d + from[2]), _mm_set1_ps(weight[2])));
            s3 = _mm_add_ps(s3, _mm_mul_ps(_mm_loadu_ps(d + from[3]), _mm_set1_ps(weight[3])));
          }
          line[4 * k] = s0, line[4 * k + 1] = s1, line[4 * k + 2] = s2, line[4 * k + 3] = s3;
        }
      } else {
        line[0] = one(0, 0), line[PREVIEW - 1] = one(blocks.size() - 1, 3);
      }
    }
    const float* c = &v.coef[size_t(j) * v.width];
    for (int k = a; k <= b; ++k) {
      const __m128 weight = _mm_set1_ps(c[k - a]);
      __m128* out = &acc[size_t(k) * PREVIEW];
      if (all) {
        for (uint32_t x = 0; x < PREVIEW; ++x) out[x] = _mm_add_ps(out[x], _mm_mul_ps(line[x], weight));
      } else {
        out[0] = _mm_add_ps(out[0], _mm_mul_ps(line[0], weight));
        out[PREVIEW - 1] = _mm_add_ps(out[PREVIEW - 1], _mm_mul_ps(line[PREVIEW - 1], weight));
      }
    }
  }
  Face out{std::vector<uint8_t>(PREVIEW * PREVIEW * 4), PREVIEW, PREVIEW};
  for (size_t i = 0; i < PREVIEW * PREVIEW; ++i) {
    const size_t x = i % PREVIEW, y = i / PREVIEW;
    if (border && x != 0 && x != PREVIEW - 1 && y != 0 && y != PREVIEW - 1) continue;
    alignas(16) float f[4];
    _mm_store_ps(f, acc[i]);
    for (int c = 0; c < 4; ++c) {
      const float s = f[c] < 0 ? 0.0f : f[c] > 1 ? 1.0f : f[c];
      out.pixels[4 * i + c] = uint8_t(int(double(s * 255.0f) + 0.5));
    }
  }
  return out;
}

template <typename Row>
std::optional<Face> shrink(uint32_t width, uint32_t height, Row&& row, Outputs outputs = Outputs::all) {
  return shrink(ShrinkPlan(width, height), std::forward<Row>(row), outputs);
}

// Byte b as stb decodes it.
const std::array<float, 256>& unit_bytes() {
  static const std::array<float, 256> t = [] {
    std::array<float, 256> out{};
    for (int b = 0; b < 256; ++b) out[b] = float(b) / 255.0f;
    return out;
  }();
  return t;
}

// The tone bucket table with each bucket's two bytes already decoded as stb decodes
// them, over every bit pattern: negative values and NaNs give 0, +inf 255, and a value
// is one indexed look-up (neighbouring texels fall either side of a threshold at
// random, so a branch would miss). Buckets spanning more bytes take the plain test.
struct ToneFloats {
  struct Bucket {
    uint32_t at = UINT32_MAX;
    uint32_t plain = 0;
    float value[2] = {0, 0};  // below and at or above `at`
  };
  std::vector<Bucket> buckets;
  bool any_plain = false;  // none for this curve: `four` then never needs the plain test
  ToneFloats() {
    const ToneTable& t = tone_table();
    const std::array<float, 256>& unit = unit_bytes();
    buckets.resize(size_t{1} << 16);
    for (size_t i = 0; i <= (FINITE_BITS >> 16); ++i) {
      const ToneTable::Bucket& k = t.buckets[i];
      buckets[i] = {k.at, k.plain ? 1u : 0u, {unit[k.below], unit[std::min(k.below + 1, 255)]}};
      any_plain |= k.plain;
    }
    buckets[(FINITE_BITS >> 16) + 1] = {0x7F800001, 0, {1.0f, 0.0f}};  // +inf, then NaNs
  }
  float operator()(float v, const ToneTable& table, const std::array<float, 256>& unit) const {
    const uint32_t bits = std::bit_cast<uint32_t>(v);
    const Bucket& k = buckets[bits >> 16];
    if (k.plain) [[unlikely]]
      return unit[table.plain(v)];
    return k.value[size_t(bits >= k.at)];
  }
  // Four values, each as above when no bucket is plain: their buckets loaded whole and
  // transposed (the plain flags dropped), the threshold compared unsigned (both sides'
  // top bit flipped).
  __m128 four(__m128 v) const {
    static_assert(sizeof(Bucket) == 16);
    const __m128i bits = _mm_castps_si128(v);
    const float* b = reinterpret_cast<const float*>(buckets.data());
    // The bucket indices are the values' high halves.
    auto bucket = [&](unsigned i) { return _mm_loadu_ps(b + size_t(i) * 4); };
    const __m128 b0 = bucket(unsigned(_mm_extract_epi16(bits, 1))), b1 = bucket(unsigned(_mm_extract_epi16(bits, 3)));
    const __m128 b2 = bucket(unsigned(_mm_extract_epi16(bits, 5))), b3 = bucket(unsigned(_mm_extract_epi16(bits, 7)));
    // (at plain lo hi) x 4 to at, lo and hi across the four.
    const __m128 l01 = _mm_unpacklo_ps(b0, b1), l23 = _mm_unpacklo_ps(b2, b3);  // at0 at1 plain0 plain1
    const __m128 h01 = _mm_unpackhi_ps(b0, b1), h23 = _mm_unpackhi_ps(b2, b3);  // lo0 lo1 hi0 hi1
    const __m128 at = _mm_movelh_ps(l01, l23), lo = _mm_movelh_ps(h01, h23), hi = _mm_movehl_ps(h23, h01);
    const __m128i flip = _mm_set1_epi32(INT32_MIN);
    const __m128 below =
        _mm_castsi128_ps(_mm_cmpgt_epi32(_mm_xor_si128(_mm_castps_si128(at), flip), _mm_xor_si128(bits, flip)));
    return _mm_or_ps(_mm_and_ps(below, lo), _mm_andnot_ps(below, hi));
  }
};

const ToneFloats& tone_floats() {
  static const ToneFloats t;
  return t;
}

Face small_of(const uint8_t* pixels, uint32_t width, uint32_t height, Outputs outputs) {
  const std::array<float, 256>& unit = unit_bytes();
  std::optional<Face> fast = shrink(
      width, height,
      [&](uint32_t y, float* out, uint32_t x0, uint32_t x1) {
        // float(b) / 255 four pixels at a time: the division rounds as the scalar one does.
        const uint8_t* p = pixels + size_t(y) * width * 4;
        const size_t count = size_t(x1) * 4;
        size_t i = size_t(x0) * 4;
        const __m128i zero = _mm_setzero_si128();
        const __m128 d = _mm_set1_ps(255.0f);
        for (; i + 16 <= count; i += 16) {
          const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
          const __m128i lo = _mm_unpacklo_epi8(b, zero), hi = _mm_unpackhi_epi8(b, zero);
          _mm_storeu_ps(out + i, _mm_div_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(lo, zero)), d));
          _mm_storeu_ps(out + i + 4, _mm_div_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(lo, zero)), d));
          _mm_storeu_ps(out + i + 8, _mm_div_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(hi, zero)), d));
          _mm_storeu_ps(out + i + 12, _mm_div_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(hi, zero)), d));
        }
        for (; i < count; ++i) out[i] = unit[p[i]];
      },
      outputs);
  if (fast) return std::move(*fast);
  Face out{std::vector<uint8_t>(PREVIEW * PREVIEW * 4), PREVIEW, PREVIEW};
  stbir_resize_uint8_generic(pixels, int(width), int(height), 0, out.pixels.data(), int(PREVIEW), int(PREVIEW), 0, 4,
                             STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_CLAMP, STBIR_FILTER_TRIANGLE,
                             STBIR_COLORSPACE_LINEAR, nullptr);
  if (outputs == Outputs::border)
    for (uint32_t y = 1; y + 1 < PREVIEW; ++y)
      std::fill_n(out.pixels.begin() + 4 * (y * PREVIEW + 1), 4 * (PREVIEW - 2), uint8_t(0));
  return out;
}

Face byte_preview(const Face& face, Outputs outputs) {
  if (!face.width || !face.height || face.pixels.size() < size_t(face.width) * face.height * 4)
    return Face{std::vector<uint8_t>(PREVIEW * PREVIEW * 4), PREVIEW, PREVIEW};
  return small_of(face.pixels.data(), face.width, face.height, outputs);
}

// `count` texels of three floats at p (times k when `SCALED`) as tone floats, four a
// pixel with alpha 1, at out: four texels at a time, then one by one.
template <bool SCALED>
void tone_texels(const float* p, size_t count, float* out, const std::array<float, 3>& k) {
  const ToneTable& table = tone_table();
  const ToneFloats& floats = tone_floats();
  const std::array<float, 256>& unit = unit_bytes();
  const Scale4 m(k.data());
  const __m128 one = _mm_set1_ps(1.0f);
  // Any plain bucket sends the whole span the scalar way.
  const size_t quads = floats.any_plain ? 0 : count / 4 * 4;
  size_t x = 0;
  for (; x < quads; x += 4, p += 12, out += 16) {
    Texels4 t(p);
    if constexpr (SCALED) t.a = _mm_mul_ps(t.a, m.a), t.b = _mm_mul_ps(t.b, m.b), t.c = _mm_mul_ps(t.c, m.c);
    // (r0 g0 b0 r1) (g1 b1 r2 g2) (b2 r3 g3 b3) toned, then spread to a pixel a register.
    const __m128 a = floats.four(t.a), b = floats.four(t.b), c = floats.four(t.c);
    const __m128 ab = _mm_shuffle_ps(a, b, _MM_SHUFFLE(0, 0, 3, 3)), bb = _mm_shuffle_ps(b, one, _MM_SHUFFLE(0, 0, 1, 1));
    const __m128 bc = _mm_shuffle_ps(b, c, _MM_SHUFFLE(0, 0, 3, 2)), cc = _mm_shuffle_ps(c, c, _MM_SHUFFLE(3, 3, 2, 1));
    _mm_storeu_ps(out, _mm_shuffle_ps(a, _mm_unpackhi_ps(a, one), _MM_SHUFFLE(1, 0, 1, 0)));
    _mm_storeu_ps(out + 4, _mm_shuffle_ps(ab, bb, _MM_SHUFFLE(2, 0, 2, 0)));
    _mm_storeu_ps(out + 8, _mm_shuffle_ps(bc, _mm_unpackhi_ps(bc, one), _MM_SHUFFLE(1, 0, 1, 0)));
    _mm_storeu_ps(out + 12, _mm_shuffle_ps(cc, _mm_unpackhi_ps(cc, one), _MM_SHUFFLE(1, 0, 1, 0)));
  }
  for (; x < count; ++x, p += 3, out += 4) {
    for (int c = 0; c < 3; ++c) out[c] = floats(SCALED ? p[c] * k[c] : p[c], table, unit);
    out[3] = 1.0f;
  }
}

// The fast preview of a linear face of side n whose row y `row(y)` gives (n x 3 floats),
// rows asked in increasing order; none where `preview` takes stb's path.
template <typename Row>
std::optional<Face> linear_preview(uint32_t n, Row&& row, Outputs outputs) {
  return shrink(
      n, n,
      [&](uint32_t y, float* out, uint32_t x0, uint32_t x1) {
        tone_texels<false>(row(y) + size_t(x0) * 3, x1 - x0, out + size_t(x0) * 4, {1, 1, 1});
      },
      outputs);
}

// The edge preview of a face of side n (rgb holding n x n texels) as it will be once
// scaled by k, the face itself left unscaled.
std::optional<Face> scaled_edge_preview(const ShrinkPlan& plan, const std::vector<float>& rgb,
                                       const std::array<float, 3>& k) {
  const uint32_t n = plan.width;
  constexpr uint32_t AHEAD = 16;
  return shrink(
      plan,
      [&](uint32_t y, float* out, uint32_t x0, uint32_t x1) {
        const float* p = rgb.data() + (size_t(y) * n + x0) * 3;
        // The same span a few rows on: short spans a face's width apart are too far for
        // the hardware to fetch ahead, and a face is far larger than the caches.
        if (y + AHEAD < n) {
          const char* next = reinterpret_cast<const char*>(p + size_t(AHEAD) * n * 3);
          for (size_t b = 0; b < size_t(x1 - x0) * 12; b += 64) _mm_prefetch(next + b, _MM_HINT_T0);
        }
        tone_texels<true>(p, x1 - x0, out + size_t(x0) * 4, k);
      },
      Outputs::border);
}

Face rgb_preview(const std::vector<float>& rgb, uint32_t n, Outputs outputs) {
  if (n == 0 || rgb.size() / 3 / n < n) return Face{std::vector<uint8_t>(PREVIEW * PREVIEW * 4), PREVIEW, PREVIEW};
  std::optional<Face> fast = linear_preview(n, [&](uint32_t y) { return rgb.data() + size_t(y) * n * 3; }, outputs);
  if (fast) return std::move(*fast);
  const ToneTable& table = tone_table();
  std::vector<uint8_t> full(size_t(n) * n * 4);
  for (size_t i = 0; i < size_t(n) * n; ++i) {
    for (int c = 0; c < 3; ++c) full[4 * i + c] = tone_of(rgb[3 * i + c], table);
    full[4 * i + 3] = 255;
  }
  return small_of(full.data(), n, n, outputs);
}

}  // namespace

Face preview(const Face& face) { return byte_preview(face, Outputs::all); }
Face preview(const std::vector<float>& rgb, uint32_t n) { return rgb_preview(rgb, n, Outputs::all); }
Face preview_edges(const Face& face) { return byte_preview(face, Outputs::border); }
Face preview_edges(const std::vector<float>& rgb, uint32_t n) { return rgb_preview(rgb, n, Outputs::border); }

namespace {

Orientation solve_small(const Faces& small);

}  // namespace

uint8_t tone_byte(float v) { return tone_of(v, tone_table()); }

const std::vector<Seam>& seams() {
  static const std::vector<Seam> table = [] {
    std::vector<Seam> out;
    for (uint8_t a = 0; a < 5; ++a)
      for (uint8_t b = a + 1; b < 6; ++b)
        for (uint8_t ea = 0; ea < 4; ++ea)
          for (uint8_t eb = 0; eb < 4; ++eb) {
            double o = 0, p = 0;
            for (uint32_t k = 0; k < PREVIEW; ++k) {
              const auto [ax, ay] = edge_texel(ea, k, PREVIEW);
              const auto [bx, by] = edge_texel(eb, k, PREVIEW);
              const auto [rx, ry] = edge_texel(eb, PREVIEW - 1 - k, PREVIEW);
              const tesk::Vec3 da = direction(a, ax, ay), db = direction(b, bx, by), dr = direction(b, rx, ry);
              auto dist = [](tesk::Vec3 s, tesk::Vec3 t) {
                const tesk::Vec3 d = s - t;
                return std::sqrt(double(d.x) * d.x + double(d.y) * d.y + double(d.z) * d.z);
              };
              o += dist(da, db), p += dist(da, dr);
            }
            o /= PREVIEW, p /= PREVIEW;
            if (std::min(o, p) <= 3.0 / 32) out.push_back({a, ea, b, eb, p < o});
          }
    return out;
  }();
  return table;
}

std::vector<std::array<float, 3>> edge_px(const Face& face, int edge) {
  std::vector<std::array<float, 3>> out;
  const uint32_t w = face.width, h = face.height;
  const uint32_t count = w;
  for (uint32_t k = 0; k < count; ++k) {
    uint32_t x, y;
    switch (edge) {
      case 0: x = k, y = 0; break;
      case 1: x = k, y = h ? h - 1 : 0; break;
      case 2: x = 0, y = k; break;
      default: x = w ? w - 1 : 0, y = k; break;
    }
    const size_t i = 4 * (size_t(y) * w + x);
    if (y >= h || i + 2 >= face.pixels.size()) break;
    out.push_back({float(face.pixels[i]), float(face.pixels[i + 1]), float(face.pixels[i + 2])});
  }
  return out;
}

float seam_error(const Faces& faces, std::span<const Seam> list) {
  double total = 0;
  for (const Seam& s : list) {
    const auto a = edge_px(faces[s.a], s.edge_a);
    auto b = edge_px(faces[s.b], s.edge_b);
    if (s.reversed) std::reverse(b.begin(), b.end());
    double e = 0;
    for (size_t k = 0; k < std::min(a.size(), b.size()); ++k)
      e += (std::fabs(a[k][0] - b[k][0]) + std::fabs(a[k][1] - b[k][1]) + std::fabs(a[k][2] - b[k][2])) / 3;
    total += e / double(std::max<size_t>(a.size(), 1));
  }
  return float(total / double(std::max<size_t>(list.size(), 1)));
}

Face oriented(const Face& face, uint8_t code) {
  const uint32_t n = face.width;
  Face out{std::vector<uint8_t>(face.pixels.size()), n, face.height};
  if (n != face.height || face.pixels.size() < size_t(n) * n * 4) return face;
  for (uint32_t y = 0; y < n; ++y)
    for (uint32_t x = 0; x < n; ++x) {
      const auto [sx, sy] = source_of(code, x, y, n);
      std::copy_n(face.pixels.data() + 4 * (size_t(sy) * n + sx), 4, out.pixels.data() + 4 * (size_t(y) * n + x));
    }
  return out;
}

Orientation solve_orientation(const Faces& faces) {
  Faces small;
  for (int k = 0; k < 6; ++k) small[k] = preview(faces[k]);
  return solve_small(small);
}

namespace {

Orientation solve_small(const Faces& small) {
  // Each face's edges under each code, taken once: a trial then reads its seams from
  // them rather than turning a face and copying its edges out. The error sums the same
  // terms in the same order as `seam_error` over the turned faces.
  using Edge = std::vector<std::array<float, 3>>;
  std::array<std::array<std::array<Edge, 4>, 8>, 6> edges;
  for (int i = 0; i < 6; ++i)
    for (uint8_t code = 0; code < 8; ++code) {
      const Face f = sky::oriented(small[i], code);
      for (int e = 0; e < 4; ++e) edges[i][code][e] = edge_px(f, e);
    }
  const std::vector<Seam>& list = seams();
  auto error = [&](const std::array<uint8_t, 6>& codes) {
    double total = 0;
    for (const Seam& s : list) {
      const Edge& a = edges[s.a][codes[s.a]][s.edge_a];
      const Edge& b = edges[s.b][codes[s.b]][s.edge_b];
      const size_t count = std::min(a.size(), b.size());
      double e = 0;
      for (size_t k = 0; k < count; ++k) {
        const std::array<float, 3>& t = b[s.reversed ? b.size() - 1 - k : k];
        e += (std::fabs(a[k][0] - t[0]) + std::fabs(a[k][1] - t[1]) + std::fabs(a[k][2] - t[2])) / 3;
      }
      total += e / double(std::max<size_t>(a.size(), 1));
    }
    return float(total / double(std::max<size_t>(list.size(), 1)));
  };
  Orientation o;
  o.error = error(o.codes);
  for (int pass = 0; pass < 4; ++pass) {
    bool improved = false;
    for (int i = 0; i < 6; ++i)
      for (uint8_t code = 0; code < 8; ++code) {
        if (code == o.codes[i]) continue;
        std::array<uint8_t, 6> trial = o.codes;
        trial[i] = code;
        const float e = error(trial);
        if (o.error > e + 0.001f) o.codes = trial, o.error = e, improved = true;
      }
    if (!improved) break;
  }
  return o;
}

}  // namespace

namespace {

// The tone curve of each distinct value computed once: sky faces repeat their values
// (8-bit sources give a few hundred), and the curve's pow is most of the scoring.
struct ToneMemo {
  std::array<uint32_t, 4096> key{};  // +0.0, whose tone is 0
  std::array<double, 4096> tone{};
  double operator()(float v) {
    const uint32_t b = std::bit_cast<uint32_t>(v);
    const uint32_t i = (b * 2654435761u) >> 20;
    if (key[i] != b) key[i] = b, tone[i] = std::pow(double(v) / (double(v) + 1), 1 / 2.2);
    return tone[i];
  }
};

}  // namespace

float side_luminance(const cubemap::Cube& cube) {
  double sum = 0;
  size_t texels = 0;
  auto memo = std::make_unique<ToneMemo>();
  for (int f : {0, 1, 4, 5}) {
    const std::vector<float>& rgb = cube.faces[f];
    for (size_t i = 0; i + 2 < rgb.size(); i += 3) {
      double t[3];
      for (int c = 0; c < 3; ++c) t[c] = (*memo)(std::max(rgb[i + c], 0.0f));
      sum += 0.2126 * t[0] + 0.7152 * t[1] + 0.0722 * t[2];
      ++texels;
    }
  }
  return float(sum / double(std::max<size_t>(texels, 1)));
}

cubemap::Cube load_cube(const entities::ResourceReader& read, std::string_view material, uint32_t max_side,
                        std::array<float, 3> tint, bool solve) {
  std::optional<resource::Resource> m = read(material);
  if (!m) tesk::fail("no {}", material);
  const material::MaterialDef def = tesk::with_context(material, [&] { return material::from_value(m->kv3("DATA")); });
  std::optional<std::string> tex = def.sky_texture();
  if (!tex) tex = def.color_texture();
  if (!tex) tesk::fail("{} has no sky texture", material);
  std::optional<resource::Resource> t = read(*tex);
  if (!t) tesk::fail("no {}", *tex);
  texture::Cube in = tesk::with_context(*tex, [&] { return texture::cubemap_hdr(*t, max_side); });
  uint32_t n = UINT32_MAX;
  for (const texture::HdrImage& f : in) n = std::min({n, f.width, f.height});
  if (in.size() != 6 || n == 0) tesk::fail("{} has an empty face", *tex);

  const float bias = def.sky_exposure_bias();
  const std::array<float, 3> k{tint[0] * bias, tint[1] * bias, tint[2] * bias};
  constexpr int SLOT[6] = {0, 1, 5, 4, 2, 3};
  // Without halving, the search previews the faces before they are scaled, from the
  // few rows and columns it compares, and each face is scaled as it is turned.
  const bool early = solve && !(max_side && n > max_side);
  Faces small;
  std::array<bool, 6> previewed{}, unscaled{};
  std::optional<ShrinkPlan> plan;
  if (early) plan.emplace(n, n);
  cubemap::Faces faces;
  for (int f = 0; f < 6; ++f) {
    texture::HdrImage& src = in[f];
    const size_t floats = size_t(n) * n * 3;
    if (src.width == n && src.height == n && src.rgb.size() >= floats) {
      // Already the smallest face: scaled where it lies, texel for texel.
      std::vector<float>& out = src.rgb;
      out.resize(floats);
      if (early)
        if (std::optional<Face> p = scaled_edge_preview(*plan, out, k)) {
          small[SLOT[f]] = std::move(*p), previewed[SLOT[f]] = unscaled[SLOT[f]] = true;
          faces[SLOT[f]] = std::move(out);
          continue;
        }
      scale_texels(out.data(), size_t(n) * n, k.data());
      faces[SLOT[f]] = std::move(out);
      continue;
    }
    std::vector<float> out(floats);
    for (uint64_t y = 0; y < n; ++y)
      for (uint64_t x = 0; x < n; ++x) {
        const uint64_t sx = std::min<uint64_t>(x * src.width / n, src.width - 1);
        const uint64_t sy = std::min<uint64_t>(y * src.height / n, src.height - 1);
        const size_t s = size_t(3 * (sy * src.width + sx)), d = size_t(3 * (y * n + x));
        for (int c = 0; c < 3; ++c) out[d + c] = s + c < src.rgb.size() ? src.rgb[s + c] * k[c] : 0.0f;
      }
    faces[SLOT[f]] = std::move(out);
  }
  cubemap::Cube cube = cubemap::Cube::from_faces(n, std::move(faces));
  // halve_to's loop, without its copy of the cube.
  if (max_side)
    while (cube.size > max_side) cube = cube.resize(cube.size / 2);
  if (!solve) return cube;
  for (int f = 0; f < 6; ++f)
    if (!previewed[f]) small[f] = preview_edges(cube.faces[f], cube.size);
  const Orientation o = solve_small(small);
  // Turned where they lie: the search takes no face-sized memory beyond the cube's.
  for (int f = 0; f < 6; ++f)
    if (unscaled[f]) orient_scaled(cube.faces[f], cube.size, o.codes[f], k);
    else orient(cube.faces[f], cube.size, o.codes[f]);
  return cube;
}

std::vector<Candidate> candidates(const vfs::Source2Vfs& vfs, float exposure) {
  const entities::ResourceReader read = [&vfs](std::string_view n) { return vfs.read_resource(n); };
  std::vector<Candidate> out;
  for (const std::string& name : vfs.list("materials/skybox/")) {
    if (!name.ends_with(".vmat_c")) continue;
    try {
      const cubemap::Cube c = load_cube(read, name, 32, {exposure, exposure, exposure}, false);
      out.push_back({name.substr(0, name.size() - 2), side_luminance(c)});
    } catch (const tesk::Error&) {
    }
  }
  return out;
}

std::optional<std::pair<std::string, float>> Skies::pick(bool want_day, std::string_view current) const {
  std::vector<Candidate> kept;
  const float lo = want_day ? 0.35f : 0.03f, hi = want_day ? 0.75f : 0.25f;
  for (Candidate& c : candidates(vfs, exposure))
    if (c.name != current && c.luminance >= lo && c.luminance <= hi) kept.push_back(std::move(c));
  if (kept.empty()) return std::nullopt;
  std::stable_sort(kept.begin(), kept.end(), [](const Candidate& a, const Candidate& b) {
    // Total order of floats: negative bit patterns reversed below the positive ones.
    auto key = [](float f) {
      int32_t i;
      std::memcpy(&i, &f, 4);
      return i < 0 ? i ^ 0x7fffffff : i;
    };
    return key(a.luminance) < key(b.luminance);
  });
  const Candidate& c = want_day ? kept.back() : kept.front();
  return std::pair{c.name, c.luminance};
}

cubemap::Cube Skies::load(std::string_view name, uint32_t max_face) const {
  const std::array<float, 3> tint = SKY_TINT.get();
  return load_cube([this](std::string_view n) { return vfs.read_resource(n); }, name, max_face, tint, true);
}

}  // namespace tesk_bake::source2::sky
