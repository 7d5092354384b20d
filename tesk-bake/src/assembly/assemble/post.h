// The passes after the skies stage: the collision world of the assembled level,
// derived lights, freed spawns, sky and sun visibility, acoustics, free-for-all spawns,
// flag stands and the minimap. Each stage is a step of `assemble`; they are apart here
// so that a test can hold the world between them.
#pragma once

#include <span>
#include <string>

#include "core/progress.h"
#include "images/atlas/atlas.h"

namespace tesk {
struct BakedLevel;
}
namespace tesk_trace {
struct World;
}
namespace tesk_bake::bake::report {
struct Options;
struct Report;
}  // namespace tesk_bake::bake::report

namespace tesk_bake::assemble {

inline constexpr const char* NO_POST_LINE =
    "--no-post: no lights, spawn fixups, free-for-all spawns, sky visibility, sun visibility, acoustics or minimap";

// "sim index: ..." for the world's query index.
std::string index_line(const tesk_trace::World& world);

// "sim world": the world, its index line and the derived lights (counted in the report).
tesk_trace::World sim_world(tesk::BakedLevel& level, bake::report::Report& report, const tesk::Progress& progress);
// "spawns": spawn points and teleport destinations out of solid.
void spawns_stage(tesk::BakedLevel& level, const tesk_trace::World& world, const bake::report::Options& options,
                  bake::report::Report& report, const tesk::Progress& progress);
// "sky visibility".
void sky_stage(tesk::BakedLevel& level, tesk_trace::World& world, bake::report::Report& report,
               const tesk::Progress& progress);
// "sun visibility": the lightmap page's plane, then the light grid's.
void sun_stage(tesk::BakedLevel& level, tesk_trace::World& world, bake::report::Report& report,
               const tesk::Progress& progress);
// Acoustics, free-for-all spawns ("deathmatch spawns") and flag stands.
void gameplay_stage(tesk::BakedLevel& level, const tesk_trace::World& world, const bake::report::Options& options,
                    bake::report::Report& report, const tesk::Progress& progress);
// "minimap", drawn from `images` when they hold one decoded image per level texture,
// else from the level's textures decoded afresh.
void minimap_stage(tesk::BakedLevel& level, std::span<const bake::atlas::RgbaImage> images,
                   const bake::report::Options& options, bake::report::Report& report, const tesk::Progress& progress);

// Every stage above in order, or the one no-post line when `no_post` is set.
void post(tesk::BakedLevel& level, std::span<const bake::atlas::RgbaImage> images,
          const bake::report::Options& options, bake::report::Report& report, const tesk::Progress& progress);

}  // namespace tesk_bake::assemble
