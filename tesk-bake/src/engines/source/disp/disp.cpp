#include "engines/source/disp/disp.h"

#include <algorithm>
#include <cmath>
#include <compare>

namespace tesk_bake::source::disp {
namespace {

Vec3 sub(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec3 lerp(const Vec3& a, const Vec3& b, float t) {
  return {a[0] * (1 - t) + b[0] * t, a[1] * (1 - t) + b[1] * t, a[2] * (1 - t) + b[2] * t};
}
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

std::optional<Grid> build(const std::array<Vec3, 4>& c, const bsp::DispInfo& info, std::span<const bsp::DispVert> verts) {
  if (info.power < 2 || info.power > 4) return std::nullopt;
  const uint64_t n = uint64_t{1} << info.power, side = n + 1;
  const uint64_t start = uint64_t(std::max(info.disp_vert_start, 0));
  if (verts.size() < start + side * side) return std::nullopt;
  Grid g;
  g.side = side;
  g.base.resize(side * side);
  g.positions.resize(side * side);
  g.alphas.resize(side * side);
  for (uint64_t r = 0; r <= n; ++r) {
    const float f = float(r) / float(n);
    const Vec3 left = lerp(c[0], c[1], f), right = lerp(c[3], c[2], f);
    for (uint64_t col = 0; col <= n; ++col) {
      const uint64_t i = r * side + col;
      const Vec3 base = lerp(left, right, float(col) / float(n));
      const bsp::DispVert& v = verts[start + i];
      g.base[i] = base;
      g.positions[i] = {base[0] + v.vec[0] * v.dist, base[1] + v.vec[1] * v.dist, base[2] + v.vec[2] * v.dist};
      g.alphas[i] = v.alpha;
    }
  }
  g.normals.assign(side * side, Vec3{0, 0, 0});
  // The triangles of `triangles(side)`, walked in place: no list is made for them.
  const auto add = [&](uint64_t a, uint64_t b, uint64_t cc) {
    const Vec3 w = cross(sub(g.positions[b], g.positions[a]), sub(g.positions[cc], g.positions[a]));
    for (const uint64_t k : {a, b, cc})
      for (int x = 0; x < 3; ++x) g.normals[k][x] += w[x];
  };
  for (uint64_t r = 0; r + 1 < side; ++r)
    for (uint64_t col = 0; col + 1 < side; ++col) {
      const uint64_t a = r * side + col, b = a + 1, cc = a + side, d = cc + 1;
      if ((r + col) % 2 == 0) add(a, d, cc), add(a, b, d);
      else add(a, b, cc), add(b, d, cc);
    }
  const Vec3 face = normalised(cross(sub(c[3], c[0]), sub(c[1], c[0])));
  for (Vec3& nrm : g.normals) {
    nrm = normalised(nrm);
    if (nrm[0] == 0 && nrm[1] == 0 && nrm[2] == 0) nrm = face;
  }
  return g;
}

std::vector<uint32_t> Grid::indices() const {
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

}  // namespace tesk_bake::source::disp
