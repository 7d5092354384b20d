// The Battlefront II scene build: one map's level files loaded with the chosen game-mode
// sublevel, then the stages "level", "terrain", "instances", "lights", "sky" and
// "textures" into one intermediate scene and the map's sky source; and the bake of one
// map end to end.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "assembly/assemble/bake.h"
#include "core/progress.h"
#include "engines/swbf2/entity/entity.h"
#include "engines/swbf2/material/material.h"
#include "engines/swbf2/sky/sky.h"
#include "engines/swbf2/vfs/vfs.h"
#include "engines/swbf2/world/world.h"
#include "level/level.h"
#include "scene/ir/scene.h"
#include "scene/report/report.h"

namespace tesk_bake::bake::report {
struct Options;
}

namespace tesk_bake::swbf2::scene {

inline constexpr float SITE_HALF_SIZE = 16.0f;
inline constexpr uint32_t PROGRESS_EVERY = 128;
inline constexpr size_t MAX_MISSING_MODEL_LINES = 40;

// "solid" for (0, 0), else "surface {:#x} contents {:#x}".
std::string describe(uint32_t surface, uint32_t contents);

// A Team value: trimmed, an unsigned 32-bit decimal with an optional "+", written
// back without leading zeros; none for 0 and for anything unreadable.
std::optional<std::string> team_of(std::string_view value);

// The yaw in degrees a path node's rotation faces: (0, 0, 1) turned, then
// atan2(-x, z).
float yaw_of(const std::array<float, 4>& rotation);

// What the instances stage gathers; the lists go into the scene.
struct Instances {
  std::vector<q3::entities::RawEntity> entities;
  std::vector<tesk::BakedSite> sites;
  std::vector<tesk::Spawn> spawns;
  std::map<std::string, uint64_t> class_placements;
  std::unordered_map<std::string, std::optional<uint32_t>> model_cache;
  std::set<std::string> missing_models;  // byte order, so the report lines are stable
  uint64_t solids = 0;
};

// The instances stage over the world layers in order: entities for every placement,
// sites and team spawns of control zones and flags, props with their collision for the
// rest. Never fails.
struct InstanceStage {
  const vfs::Level& level;
  std::optional<uint32_t> mode_layer;
  const std::vector<world::Layer>& layers;
  material::Materials& materials;
  ir::Props& props;
  ir::SceneModel& world;
  ir::SymCtx& ctx;
  float scale;
  bake::report::Report& report;
  const tesk::Progress& progress;

  Instances run() const;
};

// The world model's bounds as the build's completion makes them: the box over every
// face vertex, hull point, prism corner and prop position, met in that order, the first
// starting it and each later one joining through fmin and fmax (the box first); the
// zero box when nothing is met or the box came out empty.
std::array<tesk::Vec3, 2> world_bounds(const ir::SceneModel& world, const ir::Props& props);

struct Built {
  ir::Scene scene;
  sky::Skies skies;
};

// Fails only when the map does not load or the material finishing fails; everything
// else becomes a line of the report.
Built build(const vfs::Swbf2Vfs& vfs, const bake::report::Options& options, bake::report::Report& report,
            const tesk::Progress& progress);

}  // namespace tesk_bake::swbf2::scene

namespace tesk_bake::swbf2 {

// A fresh report, the scene build, assembly with the map's sky, then attach.
bake::Baked bake_swbf2_with(const vfs::Swbf2Vfs& vfs, const bake::report::Options& options,
                            const tesk::Progress& progress);

}  // namespace tesk_bake::swbf2
