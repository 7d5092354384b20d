// The Halo 2 light grid: each cell takes the lightmap light of the floor at most 24
// units above it (or, where there is none, of its nearest covered neighbour), plus the
// sun where a ray from the cell reaches the bounds unblocked.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "core/vec.h"
#include "lighting/lighting.h"
#include "scene/ir/lightmap.h"
#include "scene/ir/model.h"
#include "scene/report/report.h"

namespace tesk_bake::halo2::grid {

inline constexpr float FLOOR_CELL = 128;
inline constexpr uint64_t MAX_FLOOR_CELLS = 4096;  // per triangle
inline constexpr uint64_t MAX_CELLS = 262144;
inline constexpr uint64_t MAX_SIDE = 16384;

// The lightmapped triangles of the world model, indexed by 128-unit cells of scene xy.
struct Floor {
  struct Tri {
    std::array<std::array<float, 2>, 3> uv;
    std::array<tesk::Vec3, 3> p;  // scene axes
    uint32_t tile = 0;
  };
  std::vector<Tri> tris;
  // Each cell's triangles, in `tris` order, are list[offsets[s], offsets[s + 1]) of its
  // slot s: (i - i0) · span + (j - j0) when the cells in use fill their box densely
  // enough, else the slot `slots` gives the cell's key.
  std::vector<uint32_t> list;
  std::vector<size_t> offsets;
  int64_t i0 = 0, i1 = -1, j0 = 0, j1 = -1;
  uint64_t span = 0;  // j1 - j0 + 1; zero for the keyed slots
  std::unordered_map<uint64_t, size_t> slots;

  // The triangles of faces that name a tile; those with a non-finite or too wide xy box
  // are left out.
  static Floor build(std::span<const ir::SceneFace> faces);
  // The light of the highest floor under scene point `p`, at most 24 units above it,
  // among the triangles of p's own cell; none without one.
  std::optional<tesk::Vec3> under(tesk::Vec3 p, std::span<const ir::LightmapTile> tiles) const;
};

// Bilinear at texel centres, clamped at the edges; with a directional layer each texel
// is weighted by the light that reaches a surface facing the tile's normal.
tesk::Vec3 sample_flat(const ir::LightmapTile& tile, float u, float v);

// The cell size and counts of a grid over level extents; counts saturate, so any
// finite extents end the search.
struct Dims {
  float cell = FLOOR_CELL;
  std::array<uint64_t, 3> counts{};
};
Dims dims_for(tesk::Vec3 extent);

// The light grid of the world model (its bounds set), or none with a note when there is
// no lightmapped floor under any cell; none without a note for empty bounds or when
// the images fail. The cells run on the pool; the bytes do not depend on its size.
std::optional<tesk::BakedLightGrid> build(const ir::SceneModel& model, std::span<const ir::LightmapTile> tiles,
                                          const std::optional<tesk::Sun>& sun, bake::report::Report& report);

namespace detail {
// `build` with the images encoded only once the whole grid is made: the plain form that
// tests hold `build` against.
std::optional<tesk::BakedLightGrid> build_serial(const ir::SceneModel& model, std::span<const ir::LightmapTile> tiles,
                                                 const std::optional<tesk::Sun>& sun, bake::report::Report& report);
}  // namespace detail

}  // namespace tesk_bake::halo2::grid
