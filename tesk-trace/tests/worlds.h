// Small builders of level colliders shared by the world tests and the benchmark.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>

#include "sim/types.h"
#include "trace/world.h"

namespace tesk_trace::fixtures {

struct Rng {
  std::mt19937 gen;
  explicit Rng(uint32_t seed = 12345) : gen(seed) {}
  float uni(float a, float b) { return std::uniform_real_distribution<float>(a, b)(gen); }
  bool chance(float p) { return uni(0, 1) < p; }
  uint32_t below(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(gen); }
  Vec3 in(Vec3 lo, Vec3 hi) { return {uni(lo.x, hi.x), uni(lo.y, hi.y), uni(lo.z, hi.z)}; }
  Quat rotation() {
    std::normal_distribution<float> n;
    Quat q{n(gen), n(gen), n(gen), n(gen)};
    float l = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    return {q.x / l, q.y / l, q.z / l, q.w / l};
  }
};

// An axis-aligned box as six planes, with its bounds.
inline tesk::BakedCollider box(Vec3 lo, Vec3 hi, uint32_t flags = 0) {
  tesk::BakedCollider c;
  tesk::ColliderPlanes p;
  p.planes = {{{1, 0, 0}, hi.x}, {{-1, 0, 0}, -lo.x}, {{0, 1, 0}, hi.y},
              {{0, -1, 0}, -lo.y}, {{0, 0, 1}, hi.z}, {{0, 0, -1}, -lo.z}};
  c.shape = p;
  c.lo = lo;
  c.hi = hi;
  c.flags = flags;
  return c;
}

// A box of half extents `half` turned by `q` about `centre`, as a six-face hull.
inline tesk::BakedCollider rotated_box(Vec3 centre, Vec3 half, Quat q) {
  tesk::BakedHull hull;
  Vec3 lo = splat(F32_MAX), hi = splat(-F32_MAX);
  for (int i = 0; i < 8; ++i) {
    Vec3 p = centre + rotate(q, {i & 1 ? half.x : -half.x, i & 2 ? half.y : -half.y, i & 4 ? half.z : -half.z});
    hull.points.push_back(p);
    lo = vmin(lo, p);
    hi = vmax(hi, p);
  }
  hull.sizes = {4, 4, 4, 4, 4, 4};
  hull.loops = {0, 2, 6, 4, 1, 3, 7, 5, 0, 1, 5, 4, 2, 3, 7, 6, 0, 1, 3, 2, 4, 5, 7, 6};
  tesk::BakedCollider c;
  c.shape = hull;
  c.lo = lo;
  c.hi = hi;
  return c;
}

// `tris` loose triangles with corners within `size` of points in [lo, hi].
inline tesk::BakedMesh soup(Rng& r, size_t tris, Vec3 lo, Vec3 hi, float size) {
  tesk::BakedMesh m;
  for (size_t t = 0; t < tris; ++t) {
    Vec3 c = r.in(lo, hi);
    uint32_t b = uint32_t(m.vertices.size());
    for (int k = 0; k < 3; ++k) m.vertices.push_back(c + r.in(splat(-size), splat(size)));
    m.indices.insert(m.indices.end(), {b, b + 1, b + 2});
  }
  return m;
}

// A hull of `faces` triangles over `n` points of a sphere of radius 1000, corners
// picked so that nearly every face and bevel direction differs: the plane set of such
// a hull would grow past half a million at 32,000 faces.
inline tesk::BakedHull many_faced_hull(int n = 4000, int faces = 32000) {
  tesk::BakedHull h;
  for (int i = 0; i < n; ++i) {
    float t = float(i) / float(n), phi = float(i) * 2.3999632f;
    float y = 1 - 2 * t, r = std::sqrt(std::fmax(0.0f, 1 - y * y));
    h.points.push_back({1000 * r * std::cos(phi), 1000 * y, 1000 * r * std::sin(phi)});
  }
  for (int f = 0; f < faces; ++f) {
    h.sizes.push_back(3);
    for (int k = 0; k < 3; ++k) h.loops.push_back(uint16_t((f * 7 + k * 1013 + (f / n) * 31) % n));
  }
  return h;
}

}  // namespace tesk_trace::fixtures
