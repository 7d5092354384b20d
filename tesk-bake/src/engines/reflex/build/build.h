// The Reflex Arena scene build: one map's brushes, entities, props and baked light
// into the intermediate scene, with its gradient sky, and the bake of one map end to end.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "assembly/assemble/bake.h"
#include "core/progress.h"
#include "engines/reflex/material/material.h"
#include "engines/reflex/scene/flatten.h"
#include "engines/reflex/sky/sky.h"
#include "engines/reflex/vfs/vfs.h"
#include "level/level.h"
#include "scene/ir/scene.h"
#include "scene/report/report.h"

namespace tesk_bake::bake::report {
struct Options;
}

namespace tesk_bake::reflex::scene {

inline constexpr size_t MAX_LIGHTS = 512;
// The skipped-faces label of a face left with fewer than three corners once the
// indices past its brush's vertices are dropped.
inline constexpr std::string_view PAST_VERTICES = "vertex index past the brush's vertices";

// Every source row of a Reflex scene is named by its numbers alone.
std::string describe(uint32_t, uint32_t);

// A placed entity as a raw entity: classname, properties, origin, angle, prefab, then
// `extra`, a later key replacing an earlier one.
q3::entities::RawEntity raw_entity(const FlatEntity& entity, const std::vector<std::pair<std::string, std::string>>& extra);

// The brush step: every world brush into faces, hulls and hazard volumes. `grey` is
// resolved with `Materials::resolve_held`: the first face it draws releases its misses.
struct BrushStep {
  material::Materials& materials;
  material::Resolved grey;
  std::unordered_map<std::string, material::Resolved> cache;
  ir::SceneModel& world;
  ir::SymCtx& ctx;
  std::vector<tesk::BakedHurtVolume>& hurt;
  bake::report::Report& report;
  // The spelling met last and its cache entry (entries never move).
  std::string last_path;
  const material::Resolved* last = nullptr;
  std::vector<const material::Resolved*> resolved;  // the current brush's, per face
  uint32_t last_row = ir::NONE;                      // the row made last, through `row`
  // Scratch kept across brushes: a face's cleaned indices and vertices, and the fan
  // indices of the largest face met.
  std::vector<size_t> cleaned;
  std::vector<ir::SceneVertex> corners;
  std::vector<uint32_t> fan;
  // The last face's scale and texel divisors, whether all three have exact
  // reciprocals, and those reciprocals; `exact` is already right for the first NaNs.
  std::array<float, 3> divisors{std::nanf(""), std::nanf(""), std::nanf("")};
  bool exact = false;
  std::array<float, 3> reciprocals{};
  bool grey_drawn = false;  // the fallback's held misses were released

  const material::Resolved& of(const map::Face& face);
  const material::Resolved& lookup(const std::string& path);
  // A row through `ctx`, keyed (key, 0), as `ctx.row` makes it.
  uint32_t row(uint8_t kind, uint32_t brush, uint32_t face, uint32_t material, uint32_t key);
  void brush(const map::Brush& brush, uint32_t index);
  void run(const std::vector<map::Brush>& brushes, const tesk::Progress& progress);
};

// Whether x / d and x * (1 / d) round alike for every x: d is a normal power of two,
// so its reciprocal is exact.
inline bool exact_reciprocal(float d) {
  uint32_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  const uint32_t exponent = bits >> 23 & 0xff;
  return (bits & 0x7fffff) == 0 && exponent != 0 && exponent != 0xff;
}

// What the entity step makes.
struct Entities {
  std::vector<q3::entities::RawEntity> raw;
  std::vector<tesk::Spawn> spawns;
  std::vector<tesk::BakedSite> sites;
  std::vector<tesk::BakedTrigger> triggers;
  std::vector<tesk::BakedTeleportDest> dests;
  std::vector<tesk::PunctualLight> lights;
  std::vector<const FlatEntity*> effects;
};

// The entity step over the placed entities, with gravity `g`.
Entities entities(const Flat& flat, float g, bake::report::Report& report);

// The pickup item name of a number, "unknown" outside the table.
std::string_view item_name(int64_t n);

// sRGB byte to linear light.
float linear(uint8_t byte);

// Falloff constant of a near and far distance.
float falloff_c(float near, float far);

// Sorts lights by intensity × range, largest first (stable; NaN keys last), and keeps
// the first `MAX_LIGHTS`.
void keep_strongest(std::vector<tesk::PunctualLight>& lights);

struct Built {
  ir::Scene scene;
  sky::Sky sky;
};

// The whole scene. Fails when the map cannot be loaded or parsed ("{}.map"), the sky
// does not render or material finishing fails; everything else is noted or counted.
Built build(const vfs::ReflexVfs& vfs, const bake::report::Options& options, bake::report::Report& report,
            const tesk::Progress& progress);

}  // namespace tesk_bake::reflex::scene

namespace tesk_bake::reflex {

// A fresh report, the scene build, assembly with its sky, then attach.
bake::Baked bake_reflex_with(const vfs::ReflexVfs& vfs, const bake::report::Options& options,
                             const tesk::Progress& progress);

}  // namespace tesk_bake::reflex
