// Displacement grids of Source map faces: the face's four corners turned to the grid's
// start, the 5, 9 or 17 points a side moved off the face by their offsets, smoothed
// normals and the alternating triangles. Map axes and units throughout.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "engines/source/bsp/bsp.h"

namespace tesk_bake::source::disp {

// Side x side points, row by row. The four lists are views into one block the grid
// owns, so a grid moves (never copies) and its views stay valid when it does.
struct Grid {
  std::span<const Vec3> base;       // the flat points on the face
  std::span<const Vec3> positions;  // base + vec x dist
  std::span<const Vec3> normals;    // unit, area weighted; the face normal where none
  std::span<const float> alphas;
  uint64_t side = 0;
  std::unique_ptr<std::byte[]> storage;  // behind the four views

  // Three entries per triangle, each written (a, c, b): the drawn winding is the
  // reverse of the normals'.
  std::vector<uint32_t> indices() const;
};

// The four corners beginning at the one nearest `start` (the first of equals); none
// unless there are exactly four.
std::optional<std::array<Vec3, 4>> rotate_corners(std::span<const Vec3> corners, const Vec3& start);

// None for a power outside 2..4 or a vertex range past `verts`; a negative start reads
// from vertex 0.
std::optional<Grid> build(const std::array<Vec3, 4>& corners, const bsp::DispInfo& info,
                          std::span<const bsp::DispVert> verts);

// The 2 (side - 1)^2 triangles, cell by cell, row by row; the diagonal alternates.
std::vector<std::array<uint64_t, 3>> triangles(uint64_t side);

}  // namespace tesk_bake::source::disp
