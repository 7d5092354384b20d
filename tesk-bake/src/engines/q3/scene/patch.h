// Bézier patches: biquadratic tessellation of 3x3 sub-patches of a control grid, and
// the collision prisms of a coarse tessellation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "engines/q3/readers/bsp.h"
#include "scene/ir/model.h"

namespace tesk_bake::q3::patch {

using bsp::Vertex;

// One tessellated sub-patch: (level + 1)^2 vertices row by row (rows along v).
struct Grid {
  std::vector<Vertex> vertices;
  size_t level = 0;

  // Corner indices of each cell, going around it.
  std::vector<std::array<size_t, 4>> quads() const;
  // Two triangles per cell.
  std::vector<uint32_t> indices() const;
};

// True for an odd grid of at least 3x3 whose points are all in `points`.
bool usable(size_t points, int32_t width, int32_t height);

Vertex lerp3(const Vertex& a, const Vertex& b, const Vertex& c, float w0, float w1, float w2);

Grid tessellate(std::span<const Vertex> points, size_t stride, size_t row, size_t column, size_t level);

// Every 3x3 sub-patch, rows of sub-patches in order; empty for an unusable grid.
std::vector<Grid> tessellate_face(std::span<const Vertex> points, int32_t width, int32_t height, size_t level);

}  // namespace tesk_bake::q3::patch

namespace tesk_bake::q3::scene {

// One prism per cell of the level-3 tessellation, all carrying `flags`.
std::vector<ir::Prism> patch_prisms(std::span<const bsp::Vertex> points, int32_t width, int32_t height,
                                    uint32_t flags);

}  // namespace tesk_bake::q3::scene
