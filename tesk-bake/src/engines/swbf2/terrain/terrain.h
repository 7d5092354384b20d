// Battlefront II terrain ("tern" chunks): a square grid of height points in patches of
// 8 x 8 cells, each patch with its own vertices and texture layers; and the terrain
// stage of the scene build, which draws each patch with its first layer and makes a
// collision prism per cell. Cells whose corners the game cut away are left out.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/vec.h"
#include "engines/swbf2/material/material.h"
#include "engines/swbf2/ucfb/ucfb.h"
#include "engines/swbf2/vfs/vfs.h"
#include "engines/swbf2/world/world.h"
#include "scene/ir/model.h"
#include "scene/report/report.h"

namespace tesk_bake::swbf2::terrain {

inline constexpr uint32_t PATCH_CELLS = 8, PATCH_POINTS = 9, POINTS = PATCH_POINTS * PATCH_POINTS;
inline constexpr uint32_t VERTEX_STRIDE = 28;
inline constexpr unsigned MAX_PATCH_LAYERS = 3;

struct TerrainPoint {
  float height = 0;
  tesk::Vec3 normal;
  uint32_t colour = 0;  // the bytes red, green, blue, 255 in memory order
};

// Point 9·row + column, row along z, column along x. An empty patch has no layers, no
// points filled, and keeps no point storage (so that runs of empty patches stay small).
struct Patch {
  std::vector<uint8_t> layers;
  uint32_t point_count = 0;
  std::vector<TerrainPoint> points;  // POINTS entries when filled, else none
  std::array<bool, POINTS> present{};
};

struct Terrain {
  std::string name;
  std::vector<std::string> layer_names;
  std::vector<Patch> patches;
  uint64_t extra_layer_uses = 0;
  float grid_unit = 0;
  uint32_t grid_size = 0;
};

// LTEX: the pieces between NULs, empties skipped, the first `count`, lossy UTF-8,
// lower-cased in ASCII.
std::vector<std::string> layer_names(std::span<const uint8_t> ltex, size_t count);

// None without a usable INFO (24 bytes, a unit above 0), without PCHS, with a grid
// size of 0 or without any PTCH.
std::optional<Terrain> read(const ucfb::Chunk& tern);

// What the terrain stage works with; it adds faces, prisms, rows, materials and report
// lines, and never fails.
struct Stage {
  const vfs::Level& level;
  std::optional<uint32_t> mode_layer;
  material::Materials& materials;
  ir::SceneModel& world;
  ir::SymCtx& ctx;
  float scale;
  bake::report::Report& report;

  // The terrain named by the first layer that names one (already lower-cased).
  void run(const std::optional<std::string>& terrain_name);
  // One read terrain into the world model, with its count notes.
  void draw(const Terrain& terrain);
};

}  // namespace tesk_bake::swbf2::terrain
