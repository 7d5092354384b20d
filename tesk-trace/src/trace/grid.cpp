/*
 * Sorts mesh triangles and world colliders into uniform grids, each stored as one flat item list
 * with per-cell offsets. Both kinds are filled in two passes over the same cell ranges: the first
 * counts entries, running sums turn the counts into start offsets, and the second writes the
 * items. A mesh grid takes its resolution from the triangle count. A world grid starts from a
 * given cell size, grown until the cell limit is met and then halved while filled cells stay
 * crowded.
 */
#include "trace/grid.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "core/error.h"
#include "sim/types.h"
#include "trace/num.h"

namespace tesk_trace {

namespace {

[[noreturn]] void bad_clamp(int32_t lo, int32_t hi) {
  throw tesk::Fault(fmt::format("min > max. min = {}, max = {}", lo, hi));
}

// Points outside the grid land in its border cells: with 4 cells, 4.0 gives 3 and -0.2 gives 0. A
// grid without cells has `hi` = -1 and throws.
inline int32_t clamp_cell(float v, uint32_t dim) {
  int32_t hi = int32_t(dim) - 1;
  if (hi < 0) bad_clamp(0, hi);
  int32_t c = sat_i32(std::floor(v));
  return c < 0 ? 0 : (c > hi ? hi : c);
}

// Cells per axis for an extent: ceil(e / cell) + 1, saturating, at least 1.
inline int64_t axis_cells(float e, float cell) {
  // The extra cell holds the far face: extent 8 at cell 4 gives 2 + 1 = 3, and a point at 8 falls
  // in cell 2. Adding in 64 bits keeps a saturated count from overflowing.
  int64_t n = int64_t(sat_i32(std::ceil(e / cell))) + 1;
  return n < 1 ? 1 : n;
}

}  // namespace

// ---- mesh shapes ----

std::array<int32_t, 3> MeshGrid::cell_of(const MeshGrid& grid, const MeshShape& shape, Vec3 p) {
  std::array<int32_t, 3> c;
  for (int a = 0; a < 3; ++a) c[a] = clamp_cell((p[a] - shape.bounds.lo[a]) * grid.scale[a], grid.dims[a]);
  return c;
}

MeshShape MeshShape::from_baked(const tesk::BakedMesh& mesh) {
  std::vector<Vec3> vertices;
  vertices.reserve(mesh.vertices.size());
  for (const auto& v : mesh.vertices) vertices.push_back(v);
  return create(std::move(vertices), mesh.indices);
}

MeshShape MeshShape::create(std::vector<Vec3> vertices, std::vector<uint32_t> indices) {
  MeshShape s;
  s.vertices = std::move(vertices);
  s.indices = std::move(indices);
  if (!s.vertices.empty()) {
    Vec3 lo = splat(F32_MAX), hi = splat(-F32_MAX);
    for (Vec3 v : s.vertices) {
      lo = vmin(lo, v);
      hi = vmax(hi, v);
    }
    if (finite(lo) && finite(hi)) s.bounds = {lo, hi};
  }
  if (s.indices.size() <= 383) return s;

  size_t tris = s.indices.size() / 3;
  // Aims at four triangles a cell: 2000 triangles give cbrt(500) = 7.94, so 8 cells an axis.
  uint32_t m = sat_u32(std::ceil(std::cbrt(float(tris) * 0.25f)));
  if (m < 3) m = 2;
  if (m > 16) m = 16;
  MeshGrid g;
  g.dims = {m, m, m};
  Vec3 ext = s.bounds.hi - s.bounds.lo;
  // The 0.001 minimum keeps a mesh that is flat on this axis from dividing by zero.
  for (int a = 0; a < 3; ++a) g.scale[a] = float(m) / std::fmax(ext[a], 0.001f);

  size_t ncells = size_t(m) * m * m;
  // Cell ranges of the valid triangles; an empty range marks an invalid one.
  struct Range {
    std::array<int32_t, 3> a, b;
    bool valid;
  };
  std::vector<Range> ranges(tris);
  uint64_t total = 0;
  for (size_t t = 0; t < tris; ++t) {
    Vec3 p0, p1, p2;
    if (!s.triangle(t, p0, p1, p2)) {
      ranges[t].valid = false;
      continue;
    }
    Vec3 lo = vmin(vmin(p0, p1), p2), hi = vmax(vmax(p0, p1), p2);
    Range& r = ranges[t];
    r = {MeshGrid::cell_of(g, s, lo), MeshGrid::cell_of(g, s, hi), true};
    for (int a = 0; a < 3; ++a)
      if (r.b[a] < r.a[a]) r.valid = false;  // an inverted range counts nowhere
    if (r.valid) total += uint64_t(r.b[0] - r.a[0] + 1) * uint64_t(r.b[1] - r.a[1] + 1) * uint64_t(r.b[2] - r.a[2] + 1);
  }
  // Triangles that each span most of the mesh make a grid that costs far more than the
  // mesh and saves nothing; such a mesh is tested triangle by triangle.
  if (total > mesh_grid_entry_limit(tris)) return s;

  g.cells.assign(ncells + 1, 0);
  for (const Range& r : ranges) {
    if (!r.valid) continue;
    for (int32_t z = r.a[2]; z <= r.b[2]; ++z)
      for (int32_t y = r.a[1]; y <= r.b[1]; ++y)
        for (int32_t x = r.a[0]; x <= r.b[0]; ++x) ++g.cells[(size_t(z) * m + y) * m + x + 1];
  }
  // Counts were stored one place up, so summing leaves each cell's start: counts 2, 0, 3 stand as
  // 0, 2, 0, 3 and become 0, 2, 2, 5.
  for (size_t c = 0; c < ncells; ++c) g.cells[c + 1] += g.cells[c];
  g.items.resize(g.cells[ncells]);
  // Write cursors are a copy because `cells` must keep the starts. Triangles are visited in order,
  // so each cell lists them ascending.
  std::vector<uint32_t> pos(g.cells.begin(), g.cells.end() - 1);
  for (size_t t = 0; t < tris; ++t) {
    const Range& r = ranges[t];
    if (!r.valid) continue;
    for (int32_t z = r.a[2]; z <= r.b[2]; ++z)
      for (int32_t y = r.a[1]; y <= r.b[1]; ++y)
        for (int32_t x = r.a[0]; x <= r.b[0]; ++x) g.items[pos[(size_t(z) * m + y) * m + x]++] = uint32_t(t);
  }
  s.grid = std::move(g);
  return s;
}

uint64_t mesh_grid_entry_limit(size_t triangles) {
  // Multiplied in 128 bits so that a huge count cannot wrap; the cap matches the uint32 offsets.
  unsigned __int128 n = (unsigned __int128)triangles * MESH_GRID_ENTRIES_PER_TRIANGLE;
  return n > UINT32_MAX ? UINT32_MAX : uint64_t(n);
}

// ---- world grids ----

uint64_t grid_cell_count(Vec3 extent, float cell) {
  unsigned __int128 n = 1;
  for (int a = 0; a < 3; ++a) n *= (unsigned __int128)axis_cells(extent[a], cell);
  return n > UINT64_MAX ? UINT64_MAX : uint64_t(n);
}

int32_t Grid::axis_cell(int axis, float v) const { return clamp_cell((v - origin[axis]) / cell, dims[axis]); }

std::array<int32_t, 3> Grid::cell_of(Vec3 p) const { return {axis_cell(0, p.x), axis_cell(1, p.y), axis_cell(2, p.z)}; }

Grid Grid::build_at(std::span<const Collider> colliders, std::span<const uint32_t> list, Vec3 origin, float cell,
                    Vec3 extent) {
  Grid g;
  g.origin = origin;
  g.cell = cell;
  uint64_t count = grid_cell_count(extent, cell);
  // Must precede narrowing the dimensions to uint32 and allocating the cells.
  if (count > GRID_MAX_CELLS) throw tesk::Fault(fmt::format("a grid of {} cells is too large", count));
  for (int a = 0; a < 3; ++a) g.dims[a] = uint32_t(axis_cells(extent[a], cell));
  g.cells.assign(count + 1, 0);

  struct Range {
    std::array<int32_t, 3> a, b;
    uint32_t index;
  };
  std::vector<Range> ranges;
  ranges.reserve(list.size());
  uint64_t total = 0;
  for (uint32_t i : list) {
    if (i >= colliders.size()) continue;
    const Aabb& bb = colliders[i].bounds;
    Range r{g.cell_of(bb.lo), g.cell_of(bb.hi), i};
    int64_t cover = int64_t(r.b[0] - r.a[0] + 1) * (r.b[1] - r.a[1] + 1) * (r.b[2] - r.a[2] + 1);
    // A range of 17 by 16 by 16 cells is 4352, past the limit of 4096. Such a collider is in no
    // cell, so a lookup has to go through `big` as well.
    if (cover > GRID_MAX_COVER) {
      g.big.push_back(i);
      continue;
    }
    for (int32_t z = r.a[2]; z <= r.b[2]; ++z)
      for (int32_t y = r.a[1]; y <= r.b[1]; ++y)
        for (int32_t x = r.a[0]; x <= r.b[0]; ++x) {
          ++g.cells[g.cell_index(x, y, z) + 1];
          ++total;
        }
    ranges.push_back(r);
  }
  if (total > UINT32_MAX) throw tesk::Fault(fmt::format("a grid of {} entries is too large", total));
  for (size_t c = 0; c < count; ++c) g.cells[c + 1] += g.cells[c];
  g.items.resize(total);
  std::vector<uint32_t> pos(g.cells.begin(), g.cells.end() - 1);
  for (const Range& r : ranges)
    for (int32_t z = r.a[2]; z <= r.b[2]; ++z)
      for (int32_t y = r.a[1]; y <= r.b[1]; ++y)
        for (int32_t x = r.a[0]; x <= r.b[0]; ++x) g.items[pos[g.cell_index(x, y, z)]++] = r.index;
  g.fill = float(g.items.size()) / float(count);
  return g;
}

Grid Grid::build(std::span<const Collider> colliders, std::span<const uint32_t> list, float start, float smallest) {
  if (list.empty()) return Grid{};
  Vec3 lo = splat(F32_MAX), hi = splat(-F32_MAX);
  for (uint32_t i : list) {
    if (i >= colliders.size()) continue;
    lo = vmin(lo, colliders[i].bounds.lo);
    hi = vmax(hi, colliders[i].bounds.hi);
  }
  // The box is still inverted when no listed index names a collider.
  if (lo.x > hi.x) lo = hi = Vec3{};
  Vec3 ext = hi - lo;

  // An extent of 1000 on each axis at cell 4 needs 251^3 cells, too many; 6 needs 168^3, still too
  // many; 9 needs 113^3 and fits.
  float cell = start;
  // Bounded: once the cell overflows to infinity every axis needs one cell.
  while (grid_cell_count(ext, cell) > GRID_MAX_CELLS && cell * 1.5f != cell) cell *= 1.5f;
  Grid current = build_at(colliders, list, lo, cell, ext);

  for (;;) {
    // A box whose extent overflows the float range leaves an infinite cell, which
    // halving never shrinks.
    if (!std::isfinite(cell)) break;
    float half = cell * 0.5f;
    if (half < smallest || half == cell) break;
    size_t filled = 0;
    for (size_t c = 0; c + 1 < current.cells.size(); ++c)
      if (current.cells[c + 1] > current.cells[c]) ++filled;
    if (filled == 0) filled = 1;
    // Empty cells are left out of the average so that open space cannot hide crowding: 900 entries
    // in 100 filled cells is 9, so a smaller cell is tried.
    if (double(current.items.size()) / double(filled) <= 8.0) break;
    // `build_at` would throw past this limit, losing the usable grid already held.
    if (grid_cell_count(ext, half) > GRID_MAX_CELLS) break;
    Grid candidate = build_at(colliders, list, lo, half, ext);
    // Smaller cells push more colliders over the cover limit. A candidate adding more than 64 to
    // `big` is dropped and the last accepted grid is returned.
    if (candidate.big.size() > current.big.size() + 64) break;
    current = std::move(candidate);
    cell = half;
  }
  return current;
}

}  // namespace tesk_trace
