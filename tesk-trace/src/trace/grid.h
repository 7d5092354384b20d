// Uniform grid mapping cells of space to the colliders whose bounds overlap them.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "trace/collider.h"

namespace tesk_trace {

// Most cells a grid may have, and most cells a collider may cover before it is listed
// apart in `big`.
constexpr uint64_t GRID_MAX_CELLS = 0x400000;
constexpr int64_t GRID_MAX_COVER = 4096;

struct Grid {
  // Cell c = (z*ny + y)*nx + x holds items[cells[c] .. cells[c+1]).
  std::vector<uint32_t> cells;
  std::vector<uint32_t> items;
  std::vector<uint32_t> big;
  Vec3 origin;
  float cell = 0;
  std::array<uint32_t, 3> dims{};
  float fill = 0;  // entries per cell

  bool has_cells() const { return !cells.empty(); }
  size_t cell_count() const { return size_t(dims[0]) * dims[1] * dims[2]; }
  size_t cell_index(int32_t x, int32_t y, int32_t z) const {
    return (size_t(z) * dims[1] + size_t(y)) * dims[0] + size_t(x);
  }

  // Integer cell of a point, clamped into the grid; the grid must have cells.
  std::array<int32_t, 3> cell_of(Vec3 p) const;
  // One axis of `cell_of`.
  int32_t axis_cell(int axis, float v) const;

  static Grid build(std::span<const Collider> colliders, std::span<const uint32_t> list, float start,
                    float smallest);
  static Grid build_at(std::span<const Collider> colliders, std::span<const uint32_t> list, Vec3 origin,
                       float cell, Vec3 extent);
};

// Cells a grid of this cell size would need for a box of this extent (saturating).
uint64_t grid_cell_count(Vec3 extent, float cell);

}  // namespace tesk_trace
