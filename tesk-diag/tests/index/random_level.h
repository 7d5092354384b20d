// Random levels for the index tests: colliders and batches whose boxes include the
// awkward cases (wider than 4096 columns, at +-FLT_MAX, infinite, NaN, inverted, on
// -0.5), and a mesh with floors, walls, shared and out-of-range vertex numbers.
#pragma once

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "level/level.h"
#include "view/view.h"

namespace tesk_diag::testing {

inline float awkward(std::mt19937& rng, float lo, float hi) {
  const float inf = std::numeric_limits<float>::infinity();
  const float specials[] = {-0.5f, 0.0f, -0.0f, 127.9f, 128.0f, -128.0f, tesk::F32_MAX, -tesk::F32_MAX, inf, -inf,
                            std::numeric_limits<float>::quiet_NaN(), 3e38f, -3e38f, 16.0f, -16.0f};
  if (std::uniform_int_distribution<int>(0, 9)(rng) == 0)
    return specials[std::uniform_int_distribution<size_t>(0, std::size(specials) - 1)(rng)];
  return std::uniform_real_distribution<float>(lo, hi)(rng);
}

// A box in [-w, w]^3 of up to `size` per axis, sometimes degenerate or hostile.
inline void random_box(std::mt19937& rng, float w, float size, tesk::Point3& lo, tesk::Point3& hi) {
  const int mode = std::uniform_int_distribution<int>(0, 19)(rng);
  for (int a = 0; a < 3; ++a) {
    float c = std::uniform_real_distribution<float>(-w, w)(rng);
    float e = std::uniform_real_distribution<float>(0, size)(rng);
    lo[a] = c - e;
    hi[a] = c + e;
  }
  if (mode == 0) {  // any axis may be anything
    for (int a = 0; a < 3; ++a) {
      lo[a] = awkward(rng, -w, w);
      hi[a] = awkward(rng, -w, w);
    }
  } else if (mode == 1) {  // wide on the ground: 64 x 65 columns and more
    lo[0] = -4096;
    hi[0] = 4096 + std::uniform_real_distribution<float>(0, 300)(rng);
    lo[2] = -4096;
    hi[2] = 4095;
  } else if (mode == 2) {  // inverted on one axis
    const int a = std::uniform_int_distribution<int>(0, 2)(rng);
    std::swap(lo[a], hi[a]);
    hi[a] -= 1;
  }
}

inline tesk::BakedLevel random_level(uint32_t seed, size_t colliders, size_t vertices, size_t batches) {
  std::mt19937 rng(seed);
  tesk::BakedLevel level;
  const float w = 3000;
  for (size_t i = 0; i < colliders; ++i) {
    tesk::BakedCollider c;
    random_box(rng, w, 600, c.lo, c.hi);
    level.colliders.push_back(c);
  }
  std::uniform_real_distribution<float> coord(-w, w);
  for (size_t i = 0; i < vertices; ++i) {
    tesk::Vertex v;
    v.pos = {coord(rng), std::uniform_real_distribution<float>(-200, 200)(rng), coord(rng)};
    if (i % 37 == 5) v.pos = {awkward(rng, -w, w), awkward(rng, -w, w), awkward(rng, -w, w)};
    v.lm_uv = {float(i % 3) * 0.25f, 0.5f};
    level.vertices.push_back(v);
  }
  // Triangles: mostly local ones (some flat floors, some walls, some flipped).
  const size_t tris = vertices;
  std::uniform_int_distribution<uint32_t> pick(0, uint32_t(std::max<size_t>(vertices, 1) - 1));
  for (size_t t = 0; t < tris && vertices > 0; ++t) {
    uint32_t a = pick(rng);
    const tesk::Vec3f p = level.vertices[a].pos;
    // Two more vertices placed around the first: a floor, a wall or a flipped floor.
    const float s = std::uniform_real_distribution<float>(1, 80)(rng);
    const int shape = std::uniform_int_distribution<int>(0, 3)(rng);
    tesk::Vertex b = level.vertices[a], c = level.vertices[a];
    if (shape == 0 || shape == 1) {  // floor, wound to face up (or down for shape 1)
      b.pos = {p[0], p[1], p[2] + s};
      c.pos = {p[0] + s, p[1], p[2]};
      if (shape == 1) std::swap(b, c);
    } else if (shape == 2) {  // wall
      b.pos = {p[0] + s, p[1], p[2]};
      c.pos = {p[0], p[1] + s, p[2]};
    } else {  // any
      b.pos = {p[0] + coord(rng) / 20, p[1] + coord(rng) / 20, p[2] + coord(rng) / 20};
      c.pos = {p[0] + coord(rng) / 20, p[1] + coord(rng) / 20, p[2] + coord(rng) / 20};
    }
    level.vertices.push_back(b);
    level.vertices.push_back(c);
    const uint32_t nb = uint32_t(level.vertices.size() - 2), nc = uint32_t(level.vertices.size() - 1);
    level.indices.insert(level.indices.end(), {a, nb, nc});
    if (t % 50 == 7) level.indices.back() = uint32_t(level.vertices.size() + 10);  // out of range
  }
  // Batches: runs of the index list, some overlapping, some past its end, some short.
  const uint32_t n = uint32_t(level.indices.size());
  for (size_t b = 0; b < batches; ++b) {
    tesk::Batch batch;
    batch.first_index = std::uniform_int_distribution<uint32_t>(0, n)(rng);
    batch.index_count = std::uniform_int_distribution<uint32_t>(0, std::max<uint32_t>(n / 4, 3))(rng);
    if (b % 11 == 3) batch.index_count = 0xfffffff0u;  // first + count wraps in 32 bits
    if (b % 13 == 4) batch.first_index = 0xfffffffeu;
    if (b % 7 == 2) batch.first_index = batch.first_index / 3 * 3 + 1;  // not on a triangle
    // The box around the vertices the batch names, by index range and by triangles.
    tesk::Vec3 lo = tesk::splat(tesk::F32_MAX), hi = tesk::splat(-tesk::F32_MAX);
    const uint64_t t0 = uint64_t(batch.first_index / 3) * 3;
    const uint64_t end = std::min<uint64_t>(
        std::max<uint64_t>(uint64_t(batch.first_index) + batch.index_count, t0 + batch.index_count / 3 * 3), n);
    for (uint64_t i = std::min<uint64_t>(t0, end); i < end; ++i) {
      const uint32_t v = level.indices[i];
      if (v >= level.vertices.size()) continue;
      const tesk::Vec3 q = level.vertices[v].pos;
      lo = tesk::vmin(lo, q);
      hi = tesk::vmax(hi, q);
    }
    batch.bounds = {{lo.x, lo.y, lo.z}, {hi.x, hi.y, hi.z}};
    level.batches.push_back(batch);
  }
  for (size_t s = 0; s < 3; ++s) {
    tesk::Spawn sp;
    sp.pos = {coord(rng), 10, coord(rng)};
    level.spawns.push_back(sp);
  }
  level.bounds = {-w, -w, -w, w, w, w};
  return level;
}

}  // namespace tesk_diag::testing
