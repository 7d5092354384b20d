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
constexpr size_t MAX_SIDE = 17, MAX_POINTS = MAX_SIDE * MAX_SIDE;

// a (1 - t) + b t, with `one_minus` = 1 - t in every lane.
V4 lerp4(V4 a, V4 b, V4 one_minus, V4 t) { return _mm_add_ps(_mm_mul_ps(a, one_minus), _mm_mul_ps(b, t)); }
// (y z x) of the first three lanes.
V4 yzx(V4 v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 0, 2, 1)); }
// The cross product u x v with its lanes turned to (z x y): u v.yzx - u.yzx v holds the
// same products and differences as the scalar one, with one shuffle fewer. Sums of
// turned weights are the turned sums, so the turn is undone once, per point.
V4 cross_zxy(V4 u, V4 v) { return _mm_sub_ps(_mm_mul_ps(u, yzx(v)), _mm_mul_ps(yzx(u), v)); }

// k / n and 1 - k / n in four equal lanes for each power's n, made once (the same
// division as the plain grid's).
struct Weights {
  V4 t[MAX_SIDE], one_minus[MAX_SIDE];
};
const Weights& weights(int32_t power) {
  static const std::array<Weights, 3> made = [] {
    std::array<Weights, 3> w{};
    for (int32_t p = 2; p <= 4; ++p) {
      const uint64_t n = uint64_t{1} << p;
      for (uint64_t k = 0; k <= n; ++k) {
        const float t = float(k) / float(n);
        w[size_t(p - 2)].t[k] = _mm_set1_ps(t);
        w[size_t(p - 2)].one_minus[k] = _mm_set1_ps(1 - t);
      }
    }
    return w;
  }();
  return made[size_t(power - 2)];
}

// One row of cells: each weight added to its three points in the order of a walk over
// `triangles`. A point's sum takes all its weights from this row and the one above, so
// the sums of the row's top points end here and those of its bottom points begin here
// (at +0, as the plain walk's zeroed sums do). The two points a cell shares with the
// next stay in registers. Points are read four floats at a time from the position list:
// the fourth is the next point's x (or the list's spare float) and reaches only the
// sums' fourth lane, which is never read.
template <bool EVEN_FIRST, bool TOP_ROW>
void cell_row(const float* top, const float* bottom, V4* top_sum, V4* bottom_sum, uint64_t n) {
  const V4 zero = _mm_setzero_ps();
  V4 a = _mm_loadu_ps(top), cc = _mm_loadu_ps(bottom);
  V4 sa = TOP_ROW ? zero : top_sum[0], scc = zero;
  const auto even = [&](uint64_t col) {  // (a, d, cc), (a, b, d)
    const V4 b = _mm_loadu_ps(top + 3 * (col + 1)), d = _mm_loadu_ps(bottom + 3 * (col + 1));
    V4 sb = TOP_ROW ? zero : top_sum[col + 1], sd = zero;
    const V4 ad = _mm_sub_ps(d, a);
    const V4 w1 = cross_zxy(ad, _mm_sub_ps(cc, a));
    sa = _mm_add_ps(sa, w1), sd = _mm_add_ps(sd, w1), scc = _mm_add_ps(scc, w1);
    const V4 w2 = cross_zxy(_mm_sub_ps(b, a), ad);
    sa = _mm_add_ps(sa, w2), sb = _mm_add_ps(sb, w2), sd = _mm_add_ps(sd, w2);
    top_sum[col] = sa, bottom_sum[col] = scc;
    a = b, cc = d, sa = sb, scc = sd;
  };
  const auto odd = [&](uint64_t col) {  // (a, b, cc), (b, d, cc)
    const V4 b = _mm_loadu_ps(top + 3 * (col + 1)), d = _mm_loadu_ps(bottom + 3 * (col + 1));
    V4 sb = TOP_ROW ? zero : top_sum[col + 1], sd = zero;
    const V4 w1 = cross_zxy(_mm_sub_ps(b, a), _mm_sub_ps(cc, a));
    sa = _mm_add_ps(sa, w1), sb = _mm_add_ps(sb, w1), scc = _mm_add_ps(scc, w1);
    const V4 w2 = cross_zxy(_mm_sub_ps(d, b), _mm_sub_ps(cc, b));
    sb = _mm_add_ps(sb, w2), sd = _mm_add_ps(sd, w2), scc = _mm_add_ps(scc, w2);
    top_sum[col] = sa, bottom_sum[col] = scc;
    a = b, cc = d, sa = sb, scc = sd;
  };
  // n is even, so cells come in pairs of opposite diagonals.
  for (uint64_t col = 0; col < n; col += 2) {
    if (EVEN_FIRST) even(col), odd(col + 1);
    else odd(col), even(col + 1);
  }
  top_sum[n] = sa, bottom_sum[n] = scc;
}

}  // namespace

std::optional<Grid> build(const std::array<Vec3, 4>& c, const bsp::DispInfo& info, std::span<const bsp::DispVert> verts) {
  // One grid object for every return, so it is made where it is returned: its room is
  // neither cleared (as an empty optional's would be) nor copied.
  std::optional<Grid> out(std::in_place);
  const uint64_t n = uint64_t{1} << std::clamp(info.power, 2, 4), side = n + 1, count = side * side;
  const uint64_t start = uint64_t(std::max(info.disp_vert_start, 0));
  if (info.power < 2 || info.power > 4 || verts.size() < start + count) {
    out.reset();
    return out;
  }

  // Points are written four floats at a time, each store's fourth float overwritten by
  // the next point's: the room has one float after each point list for the last one's.
  Grid& g = *out;
  g.side = side;
  g.points = count;
  float* const base_out = reinterpret_cast<float*>(g.room);
  float* const pos_out = base_out + g.list();
  float* const alpha_out = pos_out + g.list();
  float* const normal_out = alpha_out + count;
  static_assert(MAX_POINTS == Grid::MAX_POINTS);

  alignas(16) V4 sum[MAX_POINTS + 3];
  const auto load3 = [](const Vec3& v) { return _mm_setr_ps(v[0], v[1], v[2], 0.0f); };
  const V4 c0 = load3(c[0]), c1 = load3(c[1]), c2 = load3(c[2]), c3 = load3(c[3]);
  const Weights& w = weights(info.power);
  // A vertex's offset and distance are one four-float load; the fourth lane is masked off.
  static_assert(offsetof(bsp::DispVert, dist) == sizeof(Vec3));
  const V4 xyz = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0));
  for (uint64_t r = 0; r <= n; ++r) {
    const V4 left = lerp4(c0, c1, w.one_minus[r], w.t[r]), right = lerp4(c3, c2, w.one_minus[r], w.t[r]);
    for (uint64_t col = 0; col <= n; ++col) {
      const uint64_t i = r * side + col;
      const V4 base = lerp4(left, right, w.one_minus[col], w.t[col]);
      const bsp::DispVert& v = verts[start + i];
      const V4 vd = _mm_loadu_ps(v.vec.data());
      const V4 p = _mm_add_ps(base, _mm_and_ps(_mm_mul_ps(vd, _mm_shuffle_ps(vd, vd, _MM_SHUFFLE(3, 3, 3, 3))), xyz));
      _mm_storeu_ps(base_out + 3 * i, base);
      _mm_storeu_ps(pos_out + 3 * i, p);
      alpha_out[i] = v.alpha;
    }
  }

  // Area-weighted normal sums, row of cells by row of cells, in turned lanes (z x y).
  for (uint64_t r = 0; r < n; ++r) {
    const uint64_t i = r * side;
    if (r == 0) cell_row<true, true>(pos_out, pos_out + 3 * side, sum, sum + side, n);
    else if (r % 2 == 0) cell_row<true, false>(pos_out + 3 * i, pos_out + 3 * (i + side), sum + i, sum + i + side, n);
    else cell_row<false, false>(pos_out + 3 * i, pos_out + 3 * (i + side), sum + i, sum + i + side, n);
  }

  // Four points at a time, as `normalised` does each: length ((x² + y²) + z²)^½ and each
  // axis over it. That gives a finite, nonzero vector exactly when the length is finite
  // and above zero (each axis is at most about the length, and the largest at least
  // about a third of it), and the face normal is used elsewhere.
  const auto sub = [](const Vec3& a, const Vec3& b) { return Vec3{a[0] - b[0], a[1] - b[1], a[2] - b[2]}; };
  const Vec3 face = normalised(cross(sub(c[3], c[0]), sub(c[1], c[0])));
  for (uint64_t i = count; i % 4; ++i) sum[i] = _mm_setzero_ps();
  const V4 zero = _mm_setzero_ps(), inf = _mm_set1_ps(INFINITY);
  const V4 fx = _mm_set1_ps(face[0]), fy = _mm_set1_ps(face[1]), fz = _mm_set1_ps(face[2]);
  const auto pick = [](V4 keep, V4 a, V4 b) { return _mm_or_ps(_mm_and_ps(keep, a), _mm_andnot_ps(keep, b)); };
  for (uint64_t i = 0; i < count; i += 4) {
    V4 z = sum[i], x = sum[i + 1], y = sum[i + 2], unused = sum[i + 3];
    _MM_TRANSPOSE4_PS(z, x, y, unused);  // the turned lanes (z x y) back to x, y, z
    const V4 len = _mm_sqrt_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(x, x), _mm_mul_ps(y, y)), _mm_mul_ps(z, z)));
    x = _mm_div_ps(x, len), y = _mm_div_ps(y, len), z = _mm_div_ps(z, len);
    const V4 keep = _mm_and_ps(_mm_cmpgt_ps(len, zero), _mm_cmplt_ps(len, inf));
    if (_mm_movemask_ps(keep) != 0xF) x = pick(keep, x, fx), y = pick(keep, y, fy), z = pick(keep, z, fz);
    // Four points' x y z as twelve floats in a row.
    const V4 x0y0 = _mm_shuffle_ps(x, y, _MM_SHUFFLE(0, 0, 0, 0)), z0x1 = _mm_shuffle_ps(z, x, _MM_SHUFFLE(1, 1, 0, 0));
    const V4 y1z1 = _mm_shuffle_ps(y, z, _MM_SHUFFLE(1, 1, 1, 1)), x2y2 = _mm_shuffle_ps(x, y, _MM_SHUFFLE(2, 2, 2, 2));
    const V4 z2x3 = _mm_shuffle_ps(z, x, _MM_SHUFFLE(3, 3, 2, 2)), y3z3 = _mm_shuffle_ps(y, z, _MM_SHUFFLE(3, 3, 3, 3));
    _mm_storeu_ps(normal_out + 3 * i, _mm_shuffle_ps(x0y0, z0x1, _MM_SHUFFLE(2, 0, 2, 0)));
    _mm_storeu_ps(normal_out + 3 * i + 4, _mm_shuffle_ps(y1z1, x2y2, _MM_SHUFFLE(2, 0, 2, 0)));
    _mm_storeu_ps(normal_out + 3 * i + 8, _mm_shuffle_ps(z2x3, y3z3, _MM_SHUFFLE(2, 0, 2, 0)));
  }
  return out;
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
