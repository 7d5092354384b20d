/*
 * Runs the passes that need a finished level. post builds one collision world in sim_world and
 * lends it to the spawn, sky, sun and gameplay stages in turn, then drops it and draws the
 * minimap. The stages pass results on through the level itself, so their order matters: what one
 * stage writes there, the next one reads. Notes and counts go to the shared report.
 */
#include "assembly/assemble/post.h"

#include <optional>

#include <fmt/format.h>

#include "assembly/assemble/flags.h"
#include "assembly/lights/lights.h"
#include "core/error.h"
#include "level/level.h"
#include "passes/acoustics/acoustics.h"
#include "passes/deathmatch/deathmatch.h"
#include "passes/minimap/render.h"
#include "passes/skyvis/skyvis.h"
#include "passes/spawns/spawns.h"
#include "passes/sunvis/sunvis.h"
#include "scene/report/options.h"
#include "scene/report/report.h"
#include "trace/world.h"

namespace tesk_bake::assemble {

std::string index_line(const tesk_trace::World& world) {
  const tesk_trace::Index& ix = world.index();
  // With no cells in either grid there are no dimensions to print.
  if (!ix.fine.has_cells() && !ix.coarse.has_cells()) return "sim index: none, every trace scans every collider";
  std::string coarse;
  if (ix.coarse.cell > 0)
    coarse = fmt::format("; coarse {:.0f}u cells, {}x{}x{}", ix.coarse.cell, ix.coarse.dims[0], ix.coarse.dims[1],
                         ix.coarse.dims[2]);
  // The entry count joins both grids, while the coarse part appears only if that grid has a cell
  // size. 300 fine and 20 coarse items might read "sim index: 128u cells, 10x8x4, 320 entries, 5
  // everywhere; coarse 1024u cells, 2x2x1".
  return fmt::format("sim index: {:.0f}u cells, {}x{}x{}, {} entries, {} everywhere{}", ix.fine.cell, ix.fine.dims[0],
                     ix.fine.dims[1], ix.fine.dims[2], ix.fine.items.size() + ix.coarse.items.size(),
                     ix.always.size(), coarse);
}

tesk_trace::World sim_world(tesk::BakedLevel& level, bake::report::Report& report, const tesk::Progress& progress) {
  tesk::report(progress, "sim world", 0.0f);
  tesk_trace::World world = tesk_trace::World::from_baked_with_models(level.colliders, level.collision_models,
                                                                      level.triggers, level.teleport_dests);
  report.note(index_line(world));
  // The derived lights are gathered in a list of their own and appended afterwards, so
  // level.lights does not change while derive reads the level.
  std::vector<tesk::BakedLight> derived = lights::derive(level, world);
  level.lights.insert(level.lights.end(), derived.begin(), derived.end());
  report.emissive_lights = level.lights.size();
  return world;
}

void spawns_stage(tesk::BakedLevel& level, const tesk_trace::World& world, const bake::report::Options& options,
                  bake::report::Report& report, const tesk::Progress& progress) {
  tesk::report(progress, "spawns", 0.0f);
  // gameplay_stage makes its box from the same options, so spawns are freed for the same player
  // size that the later passes work with.
  const bake::PlayerBox box = bake::player_box(options);
  bake::spawns::free_spawns(level, world, box, report);
  bake::spawns::free_teleport_dests(level, world, box, report);
  tesk::report(progress, "spawns", 1.0f);
}

// Unlike the spawn and gameplay stages, this one and sun_stage take the world as mutable, so any
// change they make to it is seen by the stages after them.
void sky_stage(tesk::BakedLevel& level, tesk_trace::World& world, bake::report::Report& report,
               const tesk::Progress& progress) {
  tesk::report(progress, "sky visibility", 0.0f);
  bake::skyvis::bake(level, world, report);
  tesk::report(progress, "sky visibility", 1.0f);
}

void sun_stage(tesk::BakedLevel& level, tesk_trace::World& world, bake::report::Report& report,
               const tesk::Progress& progress) {
  tesk::report(progress, "sun visibility", 0.0f);
  bake::sunvis::bake(level, world, report);
  bake::sunvis::bake_grid(level, world, report);
  tesk::report(progress, "sun visibility", 1.0f);
}

void gameplay_stage(tesk::BakedLevel& level, const tesk_trace::World& world, const bake::report::Options& options,
                    bake::report::Report& report, const tesk::Progress& progress) {
  const bake::PlayerBox box = bake::player_box(options);
  bake::acoustics::bake(level, world, box, report, progress);
  bake::deathmatch::bake(level, world, box, report, progress);
  // Flag sites are placed from the team spawns, so this has to come after spawns_stage has moved
  // those out of solid.
  flag_stands(level, world, box, report);
}

void minimap_stage(tesk::BakedLevel& level, std::span<const bake::atlas::RgbaImage> images,
                   const bake::report::Options& options, bake::report::Report& report, const tesk::Progress& progress) {
  tesk::report(progress, "minimap", 0.0f);
  std::optional<minimap::Minimap> made;
  // A level can do without a minimap, so a tesk::Error becomes a note and the bake goes on, with
  // level.minimap and report.minimap left as they were. Exceptions of other types still pass
  // through.
  try {
    made = minimap::render(level, images, options.minimap, [&](float f) { tesk::report(progress, "minimap", f); });
  } catch (const tesk::Error& e) {
    report.note("no minimap: " + e.message());
  }
  if (made) {
    level.minimap = std::move(made->minimap);
    const minimap::Stats& s = made->stats;
    report.minimap = {s.trimmed ? bake::report::MinimapState::Trimmed : bake::report::MinimapState::Made,
                      s.bytes,
                      s.triangles,
                      s.overlays,
                      s.width,
                      s.height,
                      s.supersample};
  }
  tesk::report(progress, "minimap", 1.0f);
}

void post(tesk::BakedLevel& level, std::span<const bake::atlas::RgbaImage> images,
          const bake::report::Options& options, bake::report::Report& report, const tesk::Progress& progress) {
  // The level stays as assembled; the note is the only change.
  if (options.no_post) {
    report.note(NO_POST_LINE);
    return;
  }
  {
    // The block bounds the world's lifetime, so its memory is released before the minimap is
    // rendered.
    tesk_trace::World world = sim_world(level, report, progress);
    spawns_stage(level, world, options, report, progress);
    sky_stage(level, world, report, progress);
    sun_stage(level, world, report, progress);
    gameplay_stage(level, world, options, report, progress);
  }  // the world goes before the minimap
  minimap_stage(level, images, options, report, progress);
}

}  // namespace tesk_bake::assemble
