// Displacement grids of Source map faces: the face's four corners turned to the grid's
// start, the 5, 9 or 17 points a side moved off the face by their offsets, smoothed
// normals and the alternating triangles. Map axes and units throughout.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engines/source/bsp/bsp.h"

namespace tesk_bake::source::disp {

// Side x side points, row by row, in four lists. A grid has at most 17 x 17 points,
// so the lists live in the grid itself (no allocation per grid) and a copy or move
// keeps them. A grid not made by `build` has empty lists.
struct Grid {
  static constexpr uint64_t MAX_POINTS = 17 * 17;

  uint64_t side = 0;

  Grid() {}  // the room is left unwritten: `build` fills what it uses

  // The flat points on the face.
  std::span<const Vec3> base() const { return vecs(0); }
  // base + vec x dist.
  std::span<const Vec3> positions() const { return vecs(list()); }
  // Unit, area weighted; the face normal where none.
  std::span<const Vec3> normals() const { return vecs(2 * list() + points); }
  std::span<const float> alphas() const { return {floats() + 2 * list(), points}; }

  // Three entries per triangle, each written (a, c, b): the drawn winding is the
  // reverse of the normals'.
  std::vector<uint32_t> indices() const;

  // Set by `build`: the number of points and the room behind the lists, laid out as
  // base, positions (each list one float longer, for the four-float store of its last
  // point), alphas, then normals with room for a whole last group of four.
  uint64_t points = 0;
  alignas(16) std::byte room[sizeof(float) * (2 * (3 * MAX_POINTS + 1) + MAX_POINTS + 3 * (MAX_POINTS + 3))];

  uint64_t list() const { return 3 * points + 1; }
  const float* floats() const { return reinterpret_cast<const float*>(room); }
  std::span<const Vec3> vecs(uint64_t at) const { return {reinterpret_cast<const Vec3*>(floats() + at), points}; }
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
