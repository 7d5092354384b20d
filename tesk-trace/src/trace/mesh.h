// Triangle-mesh collision shapes with their own small uniform grid.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "trace/math.h"

namespace tesk {
struct BakedMesh;
}

namespace tesk_trace {

struct MeshShape;

// Most triangle-in-cell entries a mesh grid may hold per triangle; a mesh that would
// need more has no grid (at most 2^32 - 1 entries in any case).
constexpr uint64_t MESH_GRID_ENTRIES_PER_TRIANGLE = 64;
uint64_t mesh_grid_entry_limit(size_t triangles);

// Triangles of a mesh by cell: cell c = (z*m + y)*m + x holds items[cells[c] .. cells[c+1]).
struct MeshGrid {
  std::vector<uint32_t> cells;
  std::vector<uint32_t> items;
  std::array<uint32_t, 3> dims{};
  Vec3 scale;  // cells per unit on each axis

  // Integer cell of a point, clamped into the grid.
  static std::array<int32_t, 3> cell_of(const MeshGrid& grid, const MeshShape& shape, Vec3 p);
};

struct MeshShape {
  std::vector<Vec3> vertices;
  std::vector<uint32_t> indices;
  std::optional<MeshGrid> grid;
  Aabb bounds;  // zero box when there are no vertices or a bound is not finite

  static MeshShape from_baked(const tesk::BakedMesh& mesh);
  // Builds the bounds and, for 128 triangles or more, the grid (none when it would
  // pass `mesh_grid_entry_limit`).
  static MeshShape create(std::vector<Vec3> vertices, std::vector<uint32_t> indices);

  size_t triangle_count() const { return indices.size() / 3; }
  // The corners of triangle t when its three indices name vertices.
  bool triangle(size_t t, Vec3& a, Vec3& b, Vec3& c) const {
    size_t i = t * 3;
    if (i + 3 > indices.size()) return false;
    uint32_t ia = indices[i], ib = indices[i + 1], ic = indices[i + 2];
    size_t n = vertices.size();
    if (ia >= n || ib >= n || ic >= n) return false;
    a = vertices[ia];
    b = vertices[ib];
    c = vertices[ic];
    return true;
  }
};

}  // namespace tesk_trace
