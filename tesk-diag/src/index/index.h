// The spatial index of a decoded level: colliders by ground column, upward-facing drawn
// triangles, drawn vertices and drawn triangles by art cell, the batch that first names
// each vertex, the collision world, and the ray and point tests that go with them. Built
// once, then only read, from any thread.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "root/aabb.h"
#include "trace/world.h"
#include "view/view.h"

namespace tesk_diag::index {

inline constexpr float COLUMN = 128;   // ground columns, x and z
inline constexpr float ART_CELL = 16;  // art cells, x, y and z
// Beyond these a box is scanned (colliders) or not walked at all (art cells).
inline constexpr uint64_t WIDE_COLUMNS = 4096;
inline constexpr uint64_t ART_CELLS_MAX = 100000;
// The most (column, collider) entries the grid files; past it colliders go to `wide`.
inline constexpr uint64_t COLUMN_ENTRIES_MAX = uint64_t(1) << 26;
// Drawn triangles are filed in cells of this size: coarser than the vertex cells, since
// every query tests its candidates exactly anyway.
inline constexpr float TRIANGLE_CELL = 128;
// A triangle whose box spans more triangle cells than this, or that crosses more than
// `TRIANGLE_CELLS_MAX` of them, is kept on the short list of large triangles instead.
inline constexpr uint64_t TRIANGLE_BOX_CELLS_MAX = 32768;
inline constexpr uint64_t TRIANGLE_CELLS_MAX = 1024;
// The most (cell, triangle) entries the art triangles file; past it triangles go to the
// large list.
inline constexpr uint64_t TRIANGLE_ENTRIES_MAX = uint64_t(1) << 24;
// The most cell tests the filing makes in all; past it triangles go to the large list.
inline constexpr uint64_t TRIANGLE_TESTS_MAX = uint64_t(1) << 27;
// A large list longer than this makes every art query too large to tell.
inline constexpr uint64_t LARGE_TRIANGLES_MAX = 16384;
// How far a triangle may stand off a solid's face and still lie on it.
inline constexpr float INSIDE = 0.5f;
inline constexpr float FACED = 2.0f;
inline constexpr uint32_t NO_BATCH = 0xffffffffu;

struct ColumnKey {
  int32_t x = 0, z = 0;
  bool operator==(const ColumnKey&) const = default;
};
struct CellKey {
  int32_t x = 0, y = 0, z = 0;
  bool operator==(const CellKey&) const = default;
};
struct KeyHash {
  size_t operator()(const ColumnKey& k) const;
  size_t operator()(const CellKey& k) const;
};

// floor(v / size) as i32, saturating; NaN gives 0.
int32_t cell_of(float v, float size);

// An inclusive range of cells on one axis, in 64 bits so that a range up to the largest
// i32 ends; empty when hi < lo.
struct Span {
  int64_t lo = 0, hi = -1;
  uint64_t count() const { return hi >= lo ? uint64_t(hi - lo + 1) : 0; }
};
// The cells of [min, max] on one axis; empty for a NaN or inverted box (`valid`).
Span span_of(float min, float max, float size);
uint64_t mul_sat(uint64_t a, uint64_t b);

// A sparse map of keys to ascending lists of u32: every list one run of a flat array,
// keys and runs in entry order, found through an open-addressing table of entry
// numbers (linear probing, at most half full) that stays small enough to cache well.
template <typename Key>
struct Lists {
  struct Run {
    uint32_t first = 0;  // into `items`; the caps on entries keep it within u32
    uint32_t count = 0;
  };
  std::vector<Key> keys;     // per entry
  std::vector<Run> runs;     // per entry
  std::vector<uint32_t> items;
  std::vector<uint32_t> table;  // entry number + 1; 0 is an empty slot

  std::span<const uint32_t> find(const Key& k) const {
    const uint32_t e = lookup(k);
    if (e == NONE) return {};
    return {items.data() + runs[e].first, runs[e].count};
  }
  bool contains(const Key& k) const { return lookup(k) != NONE; }
  size_t size() const { return runs.size(); }

  // The run of `k`, made empty when missing.
  Run& slot(const Key& k) {
    if (2 * (runs.size() + 1) > table.size()) grow();
    const size_t mask = table.size() - 1;
    size_t i = KeyHash{}(k) & mask;
    for (; table[i] != 0; i = (i + 1) & mask)
      if (keys[table[i] - 1] == k) return runs[table[i] - 1];
    keys.push_back(k);
    runs.push_back(Run{});
    table[i] = static_cast<uint32_t>(runs.size());
    return runs.back();
  }
  // Room for `n` keys without growing.
  void reserve(size_t n) {
    keys.reserve(n);
    runs.reserve(n);
    while (2 * n > table.size()) grow();
  }

 private:
  static constexpr uint32_t NONE = 0xffffffffu;
  uint32_t lookup(const Key& k) const {
    if (table.empty()) return NONE;
    const size_t mask = table.size() - 1;
    for (size_t i = KeyHash{}(k) & mask; table[i] != 0; i = (i + 1) & mask)
      if (keys[table[i] - 1] == k) return table[i] - 1;
    return NONE;
  }
  void grow() {
    table.assign(table.empty() ? 64 : 2 * table.size(), 0);
    const size_t mask = table.size() - 1;
    for (size_t e = 0; e < keys.size(); ++e) {
      size_t i = KeyHash{}(keys[e]) & mask;
      while (table[i] != 0) i = (i + 1) & mask;
      table[i] = static_cast<uint32_t>(e + 1);
    }
  }
};

// Keys in ascending (x, y, z) order with their runs: a row of cells along z is one
// binary search and a scan, and building it is one sort of (cell, vertex) pairs.
struct SortedCells {
  using Run = Lists<CellKey>::Run;
  std::vector<CellKey> keys;
  std::vector<Run> runs;
  std::vector<uint32_t> items;

  std::span<const uint32_t> find(const CellKey& k) const;
  bool contains(const CellKey& k) const { return !find(k).empty(); }
  size_t size() const { return keys.size(); }
  // Calls `f(run)` for the cells (x, y, z0..z1) that exist, in z order.
  template <typename F>
  void row(int32_t x, int32_t y, int64_t z0, int64_t z1, F&& f) const;
};

struct ColliderGrid {
  std::vector<uint32_t> wide;  // ascending: covering more than 4096 columns, or past the entry cap
  Lists<ColumnKey> columns;

  static ColliderGrid build(std::span<const tesk::BakedCollider> colliders,
                            uint64_t max_entries = COLUMN_ENTRIES_MAX);
  // The colliders whose box overlaps [min, max], ascending; `out` is replaced.
  void overlapping(std::span<const tesk::BakedCollider> colliders, Vec3 min, Vec3 max,
                   std::vector<uint32_t>& out) const;
  // The colliders filed under the column of (x, z), then the wide ones; `out` is replaced.
  void column(std::vector<uint32_t>& out, float x, float z) const;
};

struct FloorTri {
  uint32_t triangle = 0;
  uint32_t batch = 0;
  Vec3 centre;
  float area = 0;  // of its projection on the ground plane
  bool operator==(const FloorTri&) const = default;
};

struct FloorTris {
  std::vector<FloorTri> tris;
  Lists<ColumnKey> columns;  // positions in `tris`, each under the column of its centre

  static FloorTris build(const view::MeshView& mesh, std::span<const tesk::Batch> batches);
};

// Drawn vertices by art cell: the inspectors' and the report's "what is drawn here"
// lists. The checks judge art by `ArtTriangles`; `has_art` here only says whether a
// vertex lies near.
struct ArtCells {
  SortedCells cells;
  // The smallest and largest occupied cell per axis: walks skip the empty space
  // around the art (a box far from it costs nothing).
  CellKey lo{0, 0, 0}, hi{-1, -1, -1};

  static ArtCells build(std::span<const Vec3> positions);
  // The vertices inside [min, max] by cell, then by number; false (and `out` empty)
  // when the box covers more than 100000 cells.
  bool vertices_in(std::span<const Vec3> positions, Vec3 min, Vec3 max, std::vector<uint32_t>& out) const;
  // The same for a box of any size: past the cell limit the occupied cells are walked
  // instead, so the cost stays bounded by the vertex count. Same order as `vertices_in`.
  void vertices_in_exact(std::span<const Vec3> positions, Vec3 min, Vec3 max, std::vector<uint32_t>& out) const;
  // Whether any cell the box touches holds a vertex; none when too large to tell.
  std::optional<bool> has_art(Vec3 min, Vec3 max) const;
  // The count and box of the vertices inside; none when too large to walk.
  std::optional<std::pair<uint64_t, Aabb>> art_bounds(std::span<const Vec3> positions, Vec3 min, Vec3 max) const;
};

// Drawn triangles by the art cells they cross: a long triangle with its vertices far
// apart is found in every cell along it, not only where its corners are.
struct ArtTriangles {
  SortedCells cells;  // of `TRIANGLE_CELL`; items: triangle numbers (first index / 3), ascending per cell
  CellKey lo{0, 0, 0}, hi{-1, -1, -1};  // the occupied cells' bounds per axis
  std::vector<uint32_t> large;  // ascending: tested directly by every query
  uint64_t triangles = 0;       // of the mesh it was built from

  // The triangles of every batch (the index walk bounded by `walk_budget`), each filed
  // once; triangles with a vertex out of the list or not finite are left out. Filing
  // costs at most `TRIANGLE_TESTS_MAX` cell tests and `max_entries` entries.
  static ArtTriangles build(const view::MeshView& mesh, std::span<const tesk::Batch> batches,
                            uint64_t max_entries = TRIANGLE_ENTRIES_MAX);
  // The triangles that may cross [min, max], without repeats, in no fixed order; false
  // (and `out` empty) when the box covers more than 100000 art cells or the large list
  // is longer than `LARGE_TRIANGLES_MAX`.
  bool candidates(Vec3 min, Vec3 max, std::vector<uint32_t>& out) const;
  // Whether a drawn triangle crosses the box (faces and edges count); none when the box
  // is too large to tell.
  std::optional<bool> has_art(const view::MeshView& mesh, Vec3 min, Vec3 max) const;
  // The count of the triangles crossing the box and the box of their parts inside it;
  // none when too large to walk. An empty answer has count 0 and an inverted box.
  std::optional<std::pair<uint64_t, Aabb>> art_bounds(const view::MeshView& mesh, Vec3 min, Vec3 max) const;
  // The same for the art a solid's box draws: triangles crossing its inside (held
  // `INSIDE` in from every face), or lying on one of its faces with their front facing
  // out of it, as the solid's own faces do. A floor under the box, a wall beside it or
  // a ceiling over it faces into the box and does not count.
  std::optional<std::pair<uint64_t, Aabb>> art_of_solid(const view::MeshView& mesh, Vec3 min, Vec3 max) const;
  // Whether a drawn triangle within `FACED` of the box has the box's centre in front of
  // it: the box stands in drawn, open space. None when too large to tell.
  std::optional<bool> faced(const view::MeshView& mesh, Vec3 min, Vec3 max) const;
  // What a ray from `origin` along axis `axis` (0 x, 1 y, 2 z), towards + when `up`,
  // meets first within `length`: 1 the front of a drawn triangle, -1 its back, 0
  // nothing; none when the ray's cells are too many to walk.
  std::optional<int> first_side(const view::MeshView& mesh, Vec3 origin, int axis, bool up, float length) const;
};

// Separating-axis test: whether the triangle touches the closed box.
bool triangle_box(Vec3 p0, Vec3 p1, Vec3 p2, Vec3 min, Vec3 max);
// The box of the part of the triangle inside [min, max]; none when nothing is.
std::optional<Aabb> clipped_triangle(Vec3 p0, Vec3 p1, Vec3 p2, Vec3 min, Vec3 max);

struct Index {
  ColliderGrid grid;
  FloorTris floors;
  tesk_trace::World world;
  std::vector<uint32_t> vertex_batch;  // first batch naming each vertex, or NO_BATCH
  std::vector<std::pair<uint32_t, uint32_t>> batch_starts;  // (first index / 3, batch), ascending
  ArtCells art;
  ArtTriangles drawn;
  Aabb play_bounds;
  uint32_t build_ms = 0;

  static Index build(const view::LevelView& level, const view::MeshView& mesh);
  // The batches that draw a vertex inside [min, max], ascending, without repeats.
  std::vector<uint32_t> batches_with_vertices_in(const view::MeshView& mesh, Vec3 min, Vec3 max) const;
  // The same for a box of any size (`ArtCells::vertices_in_exact`).
  std::vector<uint32_t> batches_with_vertices_in_exact(const view::MeshView& mesh, Vec3 min, Vec3 max) const;
};

// The first vertex-batch table entries as `Index::build` fills them.
std::vector<uint32_t> vertex_batch_of(const view::MeshView& mesh, std::span<const tesk::Batch> batches);

struct SurfaceHit {
  float distance = 0;
  uint32_t batch = 0;
  uint32_t triangle = 0;
  Vec3 point;
  Vec3 normal;  // unit, or zero when it cannot be normalised
};

// Slab test: the entry parameter along `dir` (0 from inside), or none.
// Inline, so that the pickers' tree walks run it without a call.
inline std::optional<float> ray_aabb(Vec3 origin, Vec3 dir, Vec3 min, Vec3 max) {
  float tmin = 0, tmax = tesk::F32_MAX;
  for (int a = 0; a < 3; ++a) {
    if (std::fabs(dir[a]) < 1e-9f) {
      if (origin[a] < min[a] || origin[a] > max[a]) return std::nullopt;
      continue;
    }
    const float t1 = (min[a] - origin[a]) / dir[a];
    const float t2 = (max[a] - origin[a]) / dir[a];
    tmin = std::max(tmin, std::min(t1, t2));
    tmax = std::min(tmax, std::max(t1, t2));
    if (tmin > tmax) return std::nullopt;
  }
  return tmin;
}

// Möller–Trumbore: the ray parameter of a hit on (p0, p1, p2), or none.
std::optional<float> ray_triangle(Vec3 origin, Vec3 dir, Vec3 p0, Vec3 p1, Vec3 p2);
// The nearest drawn triangle the ray hits beyond 1e-4 and within `max_distance`.
std::optional<SurfaceHit> pick_surface(const view::MeshView& mesh, std::span<const tesk::Batch> batches, Vec3 origin,
                                       Vec3 dir, float max_distance);
// Whether the point lies in a Planes or Hull collider (faces count, up to 0.001 outside).
bool point_in_collider(const tesk::BakedCollider& collider, Vec3 point);

}  // namespace tesk_diag::index
