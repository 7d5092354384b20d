/*
 * Evaluates curved patches as grids of vertices and turns a coarse version into collision prisms.
 * tessellate_face checks the control grid, then walks its 3x3 sub-patches and has tessellate blend
 * each one through lerp3. The resulting Grid stores vertices only; quads and indices derive the
 * connectivity from its level. patch_prisms follows the same path, so collision and drawn shape
 * come from the same control points.
 */
#include "engines/q3/scene/patch.h"

#include <algorithm>
#include <cmath>

namespace tesk_bake::q3::patch {

// A vertex row holds level + 1 entries. At level 3 the cell in row 1, column 2 has r0 = 4 and r1 =
// 8, giving corners 6, 7, 11, 10.
std::vector<std::array<size_t, 4>> Grid::quads() const {
  std::vector<std::array<size_t, 4>> out;
  out.reserve(level * level);
  for (size_t i = 0; i < level; ++i) {
    const size_t r0 = i * (level + 1), r1 = (i + 1) * (level + 1);
    for (size_t j = 0; j < level; ++j) out.push_back({r0 + j, r0 + j + 1, r1 + j + 1, r1 + j});
  }
  return out;
}

std::vector<uint32_t> Grid::indices() const {
  std::vector<uint32_t> out;
  out.reserve(level * level * 6);
  for (size_t i = 0; i < level; ++i) {
    const size_t r0 = i * (level + 1), r1 = (i + 1) * (level + 1);
    for (size_t j = 0; j < level; ++j) {
      const auto a = static_cast<uint32_t>(r0 + j), d = static_cast<uint32_t>(r1 + j);
      // The triangles wind opposite to quads(): the same cell at level 3 gives 6, 10, 7 and 7, 10,
      // 11.
      out.insert(out.end(), {a, d, a + 1, a + 1, d, d + 1});
    }
  }
  return out;
}

bool usable(size_t points, int32_t width, int32_t height) {
  // Sub-patches share their border row or column, so only odd sizes divide evenly. This test also
  // rejects negative sizes before the casts below.
  if (width < 3 || height < 3 || width % 2 == 0 || height % 2 == 0) return false;
  // Both are below 2^31, so the product fits 64 bits.
  return static_cast<uint64_t>(width) * static_cast<uint64_t>(height) <= points;
}

Vertex lerp3(const Vertex& a, const Vertex& b, const Vertex& c, float w0, float w1, float w2) {
  auto mix = [&](float x, float y, float z) { return w0 * x + w1 * y + w2 * z; };
  Vertex v;
  for (int k = 0; k < 3; ++k) {
    v.position[k] = mix(a.position[k], b.position[k], c.position[k]);
    v.normal[k] = mix(a.normal[k], b.normal[k], c.normal[k]);
  }
  for (int k = 0; k < 2; ++k) {
    v.st[k] = mix(a.st[k], b.st[k], c.st[k]);
    v.lightmap_st[k] = mix(a.lightmap_st[k], b.lightmap_st[k], c.lightmap_st[k]);
  }
  const float len = std::sqrt(v.normal.x * v.normal.x + v.normal.y * v.normal.y + v.normal.z * v.normal.z);
  // Opposing normals can cancel out; such a short result is left as it is rather than divided by
  // almost zero.
  if (len > 1e-6f)
    for (int k = 0; k < 3; ++k) v.normal[k] /= len;
  for (int k = 0; k < 4; ++k) {
    // The blend has to lie within byte range before the cast, which then drops the fraction:
    // 100.75 becomes 100.
    const float x = std::clamp(mix(a.color[k], b.color[k], c.color[k]), 0.0f, 255.0f);
    v.color[k] = static_cast<uint8_t>(x);
  }
  return v;
}

// The level must be at least 1, since it divides the parameter, and the caller must make sure that
// the 3x3 block lies inside `points`.
Grid tessellate(std::span<const Vertex> points, size_t stride, size_t row, size_t column, size_t level) {
  Grid g;
  g.level = level;
  g.vertices.reserve((level + 1) * (level + 1));
  // The stride is the width of the whole control grid, not of the sub-patch. In a grid 5 wide, the
  // sub-patch at column 2 finds its point (1, 0) at index 7.
  auto at = [&](size_t r, size_t c) -> const Vertex& { return points[(row + r) * stride + column + c]; };
  // Quadratic Bézier weights, which sum to 1: t = 0.5 gives 0.25, 0.5, 0.25. At t = 0 and t = 1
  // only an end point counts.
  auto weights = [](float t) { return std::array<float, 3>{(1 - t) * (1 - t), 2 * (1 - t) * t, t * t}; };
  for (size_t i = 0; i <= level; ++i) {
    const auto wv = weights(static_cast<float>(i) / static_cast<float>(level));
    for (size_t k = 0; k <= level; ++k) {
      const auto wu = weights(static_cast<float>(k) / static_cast<float>(level));
      Vertex rows[3];
      // Blends along each control row first, then across the three results. Normals are rescaled
      // and colours truncated in both passes.
      for (size_t r = 0; r < 3; ++r) rows[r] = lerp3(at(r, 0), at(r, 1), at(r, 2), wu[0], wu[1], wu[2]);
      g.vertices.push_back(lerp3(rows[0], rows[1], rows[2], wv[0], wv[1], wv[2]));
    }
  }
  return g;
}

std::vector<Grid> tessellate_face(std::span<const Vertex> points, int32_t width, int32_t height, size_t level) {
  std::vector<Grid> out;
  if (!usable(points.size(), width, height)) return out;
  const auto w = static_cast<size_t>(width), h = static_cast<size_t>(height);
  out.reserve((h - 1) / 2 * ((w - 1) / 2));
  // Steps of 2 make neighbours share control points, so their common edge has no gap. A 5x3 grid
  // gives two sub-patches, at columns 0 and 2.
  for (size_t r = 0; r + 3 <= h; r += 2)
    for (size_t c = 0; c + 3 <= w; c += 2) out.push_back(tessellate(points, w, r, c, level));
  return out;
}

}  // namespace tesk_bake::q3::patch

namespace tesk_bake::q3::scene {

std::vector<ir::Prism> patch_prisms(std::span<const bsp::Vertex> points, int32_t width, int32_t height,
                                    uint32_t flags) {
  std::vector<ir::Prism> out;
  // Level 3 gives 9 prisms per sub-patch, so a 5x3 grid makes 18. An unusable grid gives none.
  for (const patch::Grid& g : patch::tessellate_face(points, width, height, 3)) {
    for (const auto& q : g.quads()) {
      ir::Prism p;
      for (size_t k = 0; k < 4; ++k) {
        p.corners[k] = g.vertices[q[k]].position;
        p.normals[k] = g.vertices[q[k]].normal;
      }
      p.flags = flags;
      out.push_back(p);
    }
  }
  return out;
}

}  // namespace tesk_bake::q3::scene
