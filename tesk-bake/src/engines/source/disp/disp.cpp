#include "engines/source/disp/disp.h"

#include <algorithm>
#include <cmath>
#include <compare>
#include <cstddef>
#include <cstring>

#include <emmintrin.h>

namespace tesk_bake::source::disp {
namespace {

Vec3 sub(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec3 cross(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
Vec3 normalised(const Vec3& v) {
  const float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  const Vec3 n{v[0] / len, v[1] / len, v[2] / len};
  if (!(len > 0) || !std::isfinite(n[0]) || !std::isfinite(n[1]) || !std::isfinite(n[2])) return {0, 0, 0};
  return n;
}

}  // namespace

std::optional<std::array<Vec3, 4>> rotate_corners(std::span<const Vec3> corners, const Vec3& start) {
  if (corners.size() != 4) return std::nullopt;
  size_t best = 0;
  float best_d = 0;
  for (size_t k = 0; k < 4; ++k) {
    const Vec3 d = sub(corners[k], start);
    const float d2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    // A total order, so a NaN distance never wins over a number by accident.
    if (k == 0 || std::strong_order(d2, best_d) < 0) best = k, best_d = d2;
  }
  return std::array<Vec3, 4>{corners[best], corners[(best + 1) % 4], corners[(best + 2) % 4], corners[(best + 3) % 4]};
}

std::vector<std::array<uint64_t, 3>> triangles(uint64_t side) {
  std::vector<std::array<uint64_t, 3>> out;
  if (side < 2) return out;
  out.reserve(2 * (side - 1) * (side - 1));
  for (uint64_t r = 0; r + 1 < side; ++r)
    for (uint64_t c = 0; c + 1 < side; ++c) {
      const uint64_t a = r * side + c, b = a + 1, cc = a + side, d = cc + 1;
      if ((r + c) % 2 == 0) {
        out.push_back({a, d, cc});
        out.push_back({a, b, d});
      } else {
        out.push_back({a, b, cc});
        out.push_back({b, d, cc});
      }
    }
  return out;
}

namespace {

// Grid points four floats wide, so each point is one SSE register; the lanes repeat
// the scalar operations one for one (no fused steps), so the results are the same bits.
using V4 = __m128;
constexpr size_t MAX_POINTS = 17 * 17;

V4 load3(const Vec3& v) { return _mm_setr_ps(v[0], v[1], v[2], 0.0f); }
void store3(Vec3& out, V4 v) {
  const int64_t xy = _mm_cvtsi128_si64(_mm_castps_si128(v));
  std::memcpy(out.data(), &xy, 8);
  out[2] = _mm_cvtss_f32(_mm_movehl_ps(v, v));
}
// a (1 - t) + b t, with `one_minus` = 1 - t.
V4 lerp4(V4 a, V4 b, float one_minus, float t) {
  return _mm_add_ps(_mm_mul_ps(a, _mm_set1_ps(one_minus)), _mm_mul_ps(b, _mm_set1_ps(t)));
}
// (y z x) and (z x y) of the first three lanes.
V4 yzx(V4 v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 0, 2, 1)); }
V4 zxy(V4 v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 1, 0, 2)); }
V4 cross4(V4 a, V4 b) { return _mm_sub_ps(_mm_mul_ps(yzx(a), zxy(b)), _mm_mul_ps(zxy(a), yzx(b))); }

}  // namespace

std::optional<Grid> build(const std::array<Vec3, 4>& c, const bsp::DispInfo& info, std::span<const bsp::DispVert> verts) {
  if (info.power < 2 || info.power > 4) return std::nullopt;
  const uint64_t n = uint64_t{1} << info.power, side = n + 1, count = side * side;
  const uint64_t start = uint64_t(std::max(info.disp_vert_start, 0));
  if (verts.size() < start + count) return std::nullopt;
  // Filled here and copied out once: a vector resized first would write each point twice.
  Vec3 base3[MAX_POINTS], pos3[MAX_POINTS], normal3[MAX_POINTS];
  float alpha[MAX_POINTS];
  alignas(16) V4 pos[MAX_POINTS];
  alignas(16) V4 sum[MAX_POINTS + 3];
  const V4 c0 = load3(c[0]), c1 = load3(c[1]), c2 = load3(c[2]), c3 = load3(c[3]);
  float t[17], one_minus[17];
  for (uint64_t k = 0; k <= n; ++k) t[k] = float(k) / float(n), one_minus[k] = 1 - t[k];
  // A vertex's offset and distance are one four-float load; the fourth lane is masked off.
  static_assert(offsetof(bsp::DispVert, dist) == sizeof(Vec3));
  const V4 xyz = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0));
  for (uint64_t r = 0; r <= n; ++r) {
    const V4 left = lerp4(c0, c1, one_minus[r], t[r]), right = lerp4(c3, c2, one_minus[r], t[r]);
    for (uint64_t col = 0; col <= n; ++col) {
      const uint64_t i = r * side + col;
      const V4 base = lerp4(left, right, one_minus[col], t[col]);
      const bsp::DispVert& v = verts[start + i];
      const V4 vd = _mm_loadu_ps(v.vec.data());
      const V4 p = _mm_add_ps(base, _mm_and_ps(_mm_mul_ps(vd, _mm_shuffle_ps(vd, vd, _MM_SHUFFLE(3, 3, 3, 3))), xyz));
      store3(base3[i], base);
      store3(pos3[i], p);
      pos[i] = p;
      // +0 in every lane (nothing is below itself), stored here so the compiler does not
      // turn the zeroing into a string instruction of its own, slow at this size.
      sum[i] = _mm_cmplt_ps(p, p);
      alpha[i] = v.alpha;
    }
  }
  // The triangles of `triangles(side)` in their order, so each point sums its weights
  // in the same order as a walk over that list.
  const auto add = [&](uint64_t a, uint64_t b, uint64_t cc) {
    const V4 w = cross4(_mm_sub_ps(pos[b], pos[a]), _mm_sub_ps(pos[cc], pos[a]));
    sum[a] = _mm_add_ps(sum[a], w);
    sum[b] = _mm_add_ps(sum[b], w);
    sum[cc] = _mm_add_ps(sum[cc], w);
  };
  for (uint64_t r = 0; r + 1 < side; ++r)
    for (uint64_t col = 0; col + 1 < side; ++col) {
      const uint64_t a = r * side + col, b = a + 1, cc = a + side, d = cc + 1;
      if ((r + col) % 2 == 0) add(a, d, cc), add(a, b, d);
      else add(a, b, cc), add(b, d, cc);
    }
  const Vec3 face = normalised(cross(sub(c[3], c[0]), sub(c[1], c[0])));
  // Four points at a time, as `normalised` does each: length ((x² + y²) + z²)^½, each
  // axis over it, and the face normal wherever that is not finite or is zero.
  for (uint64_t i = count; i % 4; ++i) sum[i] = _mm_setzero_ps();
  const V4 zero = _mm_setzero_ps(), inf = _mm_set1_ps(INFINITY), abs_mask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
  const V4 fx = _mm_set1_ps(face[0]), fy = _mm_set1_ps(face[1]), fz = _mm_set1_ps(face[2]);
  const auto finite = [&](V4 v) { return _mm_cmplt_ps(_mm_and_ps(v, abs_mask), inf); };
  const auto pick = [](V4 keep, V4 a, V4 b) { return _mm_or_ps(_mm_and_ps(keep, a), _mm_andnot_ps(keep, b)); };
  for (uint64_t i = 0; i < count; i += 4) {
    V4 x = sum[i], y = sum[i + 1], z = sum[i + 2], w = sum[i + 3];
    _MM_TRANSPOSE4_PS(x, y, z, w);
    const V4 len = _mm_sqrt_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(x, x), _mm_mul_ps(y, y)), _mm_mul_ps(z, z)));
    x = _mm_div_ps(x, len), y = _mm_div_ps(y, len), z = _mm_div_ps(z, len);
    const V4 nonzero = _mm_or_ps(_mm_or_ps(_mm_cmpneq_ps(x, zero), _mm_cmpneq_ps(y, zero)), _mm_cmpneq_ps(z, zero));
    const V4 keep = _mm_and_ps(_mm_and_ps(_mm_cmpgt_ps(len, zero), nonzero),
                               _mm_and_ps(_mm_and_ps(finite(x), finite(y)), finite(z)));
    x = pick(keep, x, fx), y = pick(keep, y, fy), z = pick(keep, z, fz), w = zero;
    _MM_TRANSPOSE4_PS(x, y, z, w);
    const V4 out[4] = {x, y, z, w};
    for (uint64_t k = 0; k < 4 && i + k < count; ++k) store3(normal3[i + k], out[k]);
  }
  Grid g;
  g.side = side;
  g.base.assign(base3, base3 + count);
  g.positions.assign(pos3, pos3 + count);
  g.normals.assign(normal3, normal3 + count);
  g.alphas.assign(alpha, alpha + count);
  return g;
}

namespace {

std::vector<uint32_t> indices_of(uint64_t side) {
  std::vector<uint32_t> out;
  if (side < 2) return out;
  out.resize(6 * (side - 1) * (side - 1));
  uint32_t* o = out.data();
  for (uint64_t r = 0; r + 1 < side; ++r)
    for (uint64_t c = 0; c + 1 < side; ++c) {
      const auto a = uint32_t(r * side + c), b = a + 1, cc = a + uint32_t(side), d = cc + 1;
      // Each triangle of `triangles` written (a, c, b).
      if ((r + c) % 2 == 0) *o++ = a, *o++ = cc, *o++ = d, *o++ = a, *o++ = d, *o++ = b;
      else *o++ = a, *o++ = cc, *o++ = b, *o++ = b, *o++ = cc, *o++ = d;
    }
  return out;
}

}  // namespace

std::vector<uint32_t> Grid::indices() const {
  // The three sides `build` makes are copied from lists made once.
  static const std::array<std::vector<uint32_t>, 3> made = {indices_of(5), indices_of(9), indices_of(17)};
  if (side == 5 || side == 9 || side == 17) return made[side == 5 ? 0 : side == 9 ? 1 : 2];
  return indices_of(side);
}

}  // namespace tesk_bake::source::disp
