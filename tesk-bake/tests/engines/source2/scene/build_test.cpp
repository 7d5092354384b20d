// A synthetic Source 2 map folder through the build stages: world nodes with placed
// models and an aggregate, entity lumps with a child lump, models stored raw, zstd- and
// meshopt-compressed, materials, textures, world and entity physics, lightmap planes, a
// light-probe volume with its atlas, a cube array, lights, spawns, a hostage site, two
// suns, a disabled tinted sky, a post-processing resource with a colour-correction
// volume and a camera. Checked piece by piece, at one and eight threads, with the
// driver's own edge cases.
#include "engines/source2/scene/build/build.h"

#include <gtest/gtest.h>
#include <meshoptimizer.h>
#include <zstd.h>

#include <algorithm>
#include <bit>
#include <filesystem>
#include <numbers>
#include <random>

#include "core/log.h"
#include "core/pool.h"
#include "engines/source2/support/cs2_map.h"
#include "engines/source2/support/map_writer.h"
#include "engines/source2/support/material_writer.h"
#include "engines/source2/support/model_writer.h"
#include "engines/source2/scene/sky/sky.h"
#include "engines/source2/support/vtex_writer.h"
#include "scene/report/options.h"
#include "scene/report/report.h"

namespace tesk_bake::source2 {
namespace {

using namespace test;
using kv3::Value;
using tesk_test::message_of;

// The build with the options and report it holds on to.
struct Baked {
  bake::report::Options options;
  bake::report::Report report;
  std::vector<std::pair<std::string, float>> stages;
  std::vector<std::string> log;
  std::unique_ptr<scene::Build> b;
};

std::unique_ptr<Baked> run(const vfs::Source2Vfs& vfs, bake::report::Options o = {}) {
  if (o.map.empty()) o.map = "m";
  auto r = std::make_unique<Baked>();
  r->options = std::move(o);
  tesk::log::Capture log(tesk::log::Level::Warn);
  r->b = scene::build_models(vfs, r->options, r->report,
                             [s = &r->stages](std::string_view stage, float f) { s->emplace_back(stage, f); });
  r->log = log.lines();
  // The texture encoder ticks at once and then every 50 ms until it is through, so a slow
  // run gives more "textures" calls: its run is taken by its first and last.
  std::vector<std::pair<std::string, float>> runs;
  for (size_t i = 0; i < r->stages.size(); ++i) {
    const auto& [stage, f] = r->stages[i];
    const bool inner = stage == "textures" && i > 0 && i + 1 < r->stages.size() && r->stages[i - 1].first == stage &&
                       r->stages[i + 1].first == stage;
    if (!inner) runs.emplace_back(stage, f);
  }
  r->stages = std::move(runs);
  return r;
}

bool has_note(const bake::report::Report& r, std::string_view prefix) {
  return std::any_of(r.notes.begin(), r.notes.end(), [&](const std::string& n) { return n.starts_with(prefix); });
}

TEST(S2Build, SyntheticMapBecomesSceneModels) {
  Cs2Map m;
  const vfs::Source2Vfs vfs = m.f.vfs();
  bake::report::Options opt;
  auto r = run(vfs, opt);
  const scene::Build& b = *r->b;

  // Entities: the default lump, then its child; the lump naming itself is read once.
  ASSERT_EQ(b.entities.size(), 23u);
  EXPECT_EQ(b.entities.back().get("classname"), "func_breakable");
  EXPECT_EQ(r->report.entities, 23u);
  EXPECT_EQ(r->log, std::vector<std::string>{
                       "WARN tesk_bake::source2::entities: maps/m/entities/default_ents.vents: entity lump already read"});

  // World faces in node order: the floor's plain, sky and missing-material draw calls,
  // the pool, the crate, the aggregate's one fragment; then the entity pass's prop and
  // cable.
  const ir::SceneModel& w = b.world_model;
  ASSERT_EQ(w.faces.size(), 8u);
  EXPECT_EQ(w.faces[1].vertices[0].position.x, 60) << "the sky draw call";
  EXPECT_TRUE(b.finished.materials[w.faces[1].material].kind.sky);
  EXPECT_EQ(w.faces[4].vertices[0].position.x, 1000) << "the crate's placement";
  EXPECT_EQ(w.faces[5].vertices[0].position.z, 50) << "the fragment's transform";
  EXPECT_EQ(w.faces[6].vertices[0].position.z, 200) << "the prop";
  EXPECT_EQ(r->report.faces, 8u) << "draw calls drawing nothing are asked for too";
  EXPECT_EQ(r->report.skipped_faces["undrawn material"], 2u);
  EXPECT_EQ(r->report.skipped_faces["removed (retake gamemode)"], 1u);
  EXPECT_EQ(r->report.shaders, 4u) << "rock, sky, the missing one and water: counted before the entity pass";
  EXPECT_EQ(r->report.unresolved_textures.front(), "materials/gone/wall.vmat (missing material)");
  EXPECT_EQ(r->report.unresolved_models, std::vector<std::string>{});
  // Tint (255, 128, 0) on the floor: blue gone, red above green.
  const auto& c = w.faces[0].vertices[0].color;
  EXPECT_EQ(c[2], 0);
  EXPECT_GT(c[0], c[1]);
  EXPECT_GT(c[1], 0);
  // Probe light: every world vertex but the crate's lies in the volume.
  EXPECT_TRUE(has_note(r->report, "20 vertices lit by probe, 4 outside every volume"));
  EXPECT_TRUE(has_note(r->report, "1 lower level-of-detail fragments left out"));
  EXPECT_TRUE(has_note(r->report, "props lit from 1 light probe volumes"));
  ASSERT_TRUE(b.probes);
  EXPECT_EQ(b.emit.probes, &*b.probes);

  // The lightmap: one tile lighting the world from tile 0, with band 1 and the sun.
  EXPECT_TRUE(has_note(r->report, "lit from the irradiance lightmap at 4x4 (mean 0.357, the game's own units), band 1"));
  ASSERT_EQ(b.lightmaps.size(), 1u);
  EXPECT_EQ(b.lightmaps[0].texels[5], (tesk::Vec3{0.5f, 0.25f, 1}));
  EXPECT_EQ(b.lightmaps[0].sun, std::vector<uint8_t>(16, 200));
  EXPECT_EQ(b.emit.lightmap_mode, 1u);
  EXPECT_EQ(r->report.lightmaps, 1u);

  // Reflection probes and lights: one cube, the other index past the texture's two.
  ASSERT_EQ(b.reflection_probes.size(), 1u);
  EXPECT_EQ(b.reflection_probes[0].placement.pos, (tesk::Vec3{0, 64, 0}));
  EXPECT_EQ(b.reflection_probes[0].size, 128u) << "the 8-texel cube resampled to the probe size";
  EXPECT_GT(b.reflection_probes[0].faces[0][0], 0.1f) << "cube 1";
  EXPECT_TRUE(has_note(r->report, "maps/m/cubes.vtex: 2 cubemaps"));
  EXPECT_TRUE(has_note(r->report, "env_cubemap: no slice 2 in maps/m/cubes.vtex"));
  ASSERT_EQ(b.lights.size(), 2u);
  EXPECT_TRUE(has_note(r->report,
                       "1 reflection probes, 2 punctual lights in candela (1 of them stationary, masked by a baked shadow channel)"));

  // Provenance rows of world draw calls: kind 2, item numbers counted over the nodes.
  // The draw-call index is the one in the model.
  ASSERT_EQ(w.face_rows.size(), 8u);
  const std::vector<std::pair<uint32_t, uint32_t>> items = {{1, 0}, {1, 2}, {1, 4}, {2, 0}, {3, 0}, {4, 0}};
  for (size_t i = 0; i < items.size(); ++i) {
    const tesk::symbols::Source& row = b.provenance.sources[w.face_rows[i]];
    EXPECT_EQ(row.kind, 2) << i;
    EXPECT_EQ(std::pair(row.index, row.sub), items[i]) << i;
  }
  EXPECT_EQ(b.provenance.strings[b.provenance.sources[w.face_rows[0]].name], "models/Floor.vmdl");
  EXPECT_EQ(b.provenance.strings[b.provenance.sources[w.face_rows[7]].name], "path_particle_rope_clientside");

  // World collision: the box and the ladder as hulls, the floor as mesh cells, the
  // ladder's climb; then the water prisms below the pool's two triangles.
  ASSERT_EQ(b.climbs.size(), 1u);
  size_t ladders = 0, prisms = 0;
  for (const ir::Hull& h : w.hulls) {
    ladders += (h.flags & 0x1) ? 1 : 0;
    if (h.flags == 0x40) {
      ++prisms;
      EXPECT_EQ(h.kind, 5);
      float lo = INFINITY;
      for (const tesk::Vec3& p : h.points) lo = std::min(lo, p.z);
      EXPECT_FLOAT_EQ(lo, -100) << "as deep as the water body";
    }
  }
  EXPECT_EQ(ladders, 1u);
  EXPECT_EQ(prisms, 2u);
  ASSERT_FALSE(w.hull_rows.empty());
  const tesk::symbols::Source& hull_row = b.provenance.sources[w.hull_rows[0]];
  EXPECT_EQ(hull_row.kind, 7);
  EXPECT_EQ(hull_row.index, uint32_t(-1)) << "owned by the world";
  EXPECT_EQ(b.provenance.strings[hull_row.name], "maps/m/world_physics.vmdl");
  EXPECT_FALSE(w.mesh_colliders.empty());
  EXPECT_TRUE(has_note(r->report, "collision from "));
  EXPECT_EQ(r->report.brushes, b.collision.hulls + b.collision.pieces);
  EXPECT_EQ(r->report.mesh_triangles, 0u);

  // Entity models in entity order, the child lump's last: the door, the mover and the
  // glass breakable, each with its job; the hurt volume and the buy zone.
  ASSERT_EQ(b.pass.models.size(), 3u);
  ASSERT_EQ(b.pass.jobs.size(), 4u);
  EXPECT_EQ(b.pass.jobs[1], (ir::Job{ir::Owner{.door = 0}, 1, {}}));
  EXPECT_EQ(b.pass.jobs[2], (ir::Job{ir::Owner{.mover = 0}, 2, {}}));
  EXPECT_EQ(b.pass.jobs[3], (ir::Job{ir::Owner{.breakable = 0}, 3, {}}));
  ASSERT_EQ(b.pass.doors.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<tesk::DoorSlide>(b.pass.doors[0].kind));
  ASSERT_EQ(b.pass.movers.size(), 1u);
  EXPECT_NEAR(b.pass.movers[0].path[1].offset.z, -64, 1e-4);
  ASSERT_EQ(b.pass.breakables.size(), 1u);
  EXPECT_EQ(b.pass.breakables[0].health, 1u);
  EXPECT_EQ(b.pass.breakables[0].kind, tesk::BreakableKind::Glass);
  ASSERT_EQ(b.brush_sites.size(), 1u);
  EXPECT_EQ(b.brush_sites[0].kind, tesk::SiteKind::Buyzone);
  EXPECT_EQ(b.brush_sites[0].team, "ct");
  EXPECT_EQ(b.brush_sites[0].hi.z, 0) << "level axes: Source 2 y 0..20 becomes z -20..0";
  ASSERT_EQ(b.pass.hurts.size(), 1u);
  ASSERT_EQ(b.pass.water.size(), 1u);

  // Bounds over the world faces, the crate at x = 1000 the far corner.
  EXPECT_EQ(b.bounds[3], 1020);
  EXPECT_EQ(b.bounds[5], 200);

  // The probes' own grid: 4 x 4 x 4 probes at 100 units, no shadow atlas.
  ASSERT_TRUE(b.grid_cubes);
  EXPECT_EQ(b.grid_cubes->dims, (std::array<uint32_t, 3>{5, 5, 5}));
  EXPECT_FALSE(b.light_grid);
  EXPECT_TRUE(has_note(r->report,
                       "light grid: 5x5x5 ambient cubes at 100 units from the light probe volumes, the sun reaching 0%"));

  // Spawns in entity order; the hostage point site before the buy zone's brush site.
  ASSERT_EQ(b.spawns.size(), 2u);
  ASSERT_EQ(b.sites.size(), 2u);
  EXPECT_EQ(b.sites[0].kind, tesk::SiteKind::Hostage);
  EXPECT_EQ(b.sites[0].name, "hostage1");
  EXPECT_EQ(b.sites[1].kind, tesk::SiteKind::Buyzone);
  EXPECT_TRUE(has_note(r->report, "1 hostage boxes: hostage1"));

  // The first of two suns, the sky of a disabled env_sky, its tint.
  EXPECT_TRUE(has_note(r->report, "sun [1.0, 1.0, 0.21586053] x 2.000 (baked into the lightmap), shadow channel None, "
                                  "0.5 degrees across, specular true, shadows true"));
  ASSERT_TRUE(b.sun);
  EXPECT_EQ(b.sun->intensity, 2);
  EXPECT_EQ(b.sky, (std::pair<std::string, float>{"materials/skybox/day.vmat", 128}));
  EXPECT_TRUE(has_note(r->report, "env_sky sky1 starts disabled; using its sky anyway"));
  EXPECT_TRUE(has_note(r->report, "env_sky tints its cube by [1.0, 0.21586053, 1.0]"));
  EXPECT_EQ(sky::SKY_TINT.get(), (std::array<float, 3>{1, 0.21586053f, 1}));

  // Post-processing, its notes last but for the fog's: 51 off on one red of 8 texels is
  // 51 / 24 steps.
  const std::vector<std::string> tail(r->report.notes.end() - 3, r->report.notes.end() - 1);
  EXPECT_EQ(tail, (std::vector<std::string>{
                      "post from maps/m/look.vpost: the stock hable curve, no bloom a 2x2x2 colour correction volume "
                      "moving a colour 2.1 steps on average",
                      "exposure 0.500..2.000 at 1.00/s, compensation 0.00"}));
  // Cube-map fog coloured from the sky's grey cube.
  EXPECT_EQ(r->report.notes.back(),
            "env_cubemap_fog from 100 to 2500.5, at most 0.76 thick, falloff 1 and 1 vertically, from height 10 to 200");
  ASSERT_TRUE(b.fog);
  ASSERT_TRUE(b.fog->color);
  EXPECT_GT((*b.fog->color)[0], 0.1f);
  EXPECT_EQ((*b.fog->color)[0], (*b.fog->color)[2]);
  EXPECT_EQ(b.post.lut_size, 2u);
  ASSERT_TRUE(b.post.strip);
  EXPECT_EQ(b.post.post.exposure_min, 0.5f);
  ASSERT_EQ(b.cameras.size(), 1u);
  EXPECT_EQ(b.cameras[0].name, "mid");

  // Finished: the strip is the last texture and the post record's lut, RGBA as read.
  ASSERT_TRUE(b.post.post.lut);
  ASSERT_EQ(*b.post.post.lut + 1, b.finished.textures.size());
  const tesk::BakedImage& strip = b.finished.textures.back();
  EXPECT_EQ(strip.width, 4u);
  EXPECT_EQ(strip.height, 2u);
  EXPECT_EQ(strip.encoding, tesk::ImageEncoding::Rgba8);
  EXPECT_EQ(strip.bytes, b.post.strip->pixels);
  EXPECT_EQ(b.finished.materials.size(), r->report.materials);
  for (const ir::SceneFace& f : w.faces) EXPECT_LT(f.material, b.finished.materials.size());

  // The stages in order; "geometry" once per placed model or aggregate, k / 4; the
  // material finishing's own last.
  const std::vector<std::pair<std::string, float>> stages = {
      {"world", 0},    {"world", 1},     {"lightmaps", 0}, {"lightmaps", 1}, {"probes", 0},   {"probes", 1},
      {"cubemaps", 0}, {"cubemaps", 1}, {"geometry", 0.25f},
      {"geometry", 0.5f}, {"geometry", 0.75f}, {"geometry", 1}, {"collision", 0}, {"collision", 1},
      {"light grid", 0}, {"light grid", 1}, {"textures", 0}, {"textures", 1}};
  EXPECT_EQ(r->stages, stages);
}

TEST(S2Build, SameAtOneAndEightThreads) {
  Cs2Map m;
  const vfs::Source2Vfs vfs = m.f.vfs();
  auto at = [&](size_t threads) {
    tesk::pool::set_threads(threads);
    return run(vfs);
  };
  auto one = at(1), eight = at(8);
  tesk::pool::set_threads(0);
  const scene::Build &a = *one->b, &b = *eight->b;
  EXPECT_EQ(a.world_model, b.world_model);
  EXPECT_EQ(a.lightmaps, b.lightmaps);
  EXPECT_EQ(a.lights, b.lights);
  ASSERT_EQ(a.reflection_probes.size(), b.reflection_probes.size());
  for (size_t i = 0; i < a.reflection_probes.size(); ++i) {
    EXPECT_EQ(a.reflection_probes[i].faces, b.reflection_probes[i].faces);
    EXPECT_EQ(a.reflection_probes[i].placement, b.reflection_probes[i].placement);
  }
  EXPECT_EQ(a.pass.models, b.pass.models);
  EXPECT_EQ(a.pass.jobs, b.pass.jobs);
  EXPECT_EQ(a.pass.doors, b.pass.doors);
  EXPECT_EQ(a.pass.movers, b.pass.movers);
  EXPECT_EQ(a.pass.breakables, b.pass.breakables);
  EXPECT_EQ(a.pass.hurts, b.pass.hurts);
  EXPECT_EQ(a.climbs, b.climbs);
  EXPECT_EQ(a.provenance.sources, b.provenance.sources);
  EXPECT_EQ(a.provenance.strings.texts, b.provenance.strings.texts);
  EXPECT_EQ(a.materials.materials, b.materials.materials);
  EXPECT_EQ(one->report.notes, eight->report.notes);
  EXPECT_EQ(one->report.faces, eight->report.faces);
  EXPECT_EQ(one->report.brushes, eight->report.brushes);
  EXPECT_EQ(one->report.collides, eight->report.collides);
  EXPECT_EQ(one->report.kinds, eight->report.kinds);
  EXPECT_EQ(a.finished.textures, b.finished.textures);
  EXPECT_EQ(a.finished.materials, b.finished.materials);
  EXPECT_EQ(a.post.post, b.post.post);
  EXPECT_NE(a.finished.textures, std::vector<tesk::BakedImage>(a.finished.textures.size())) << "the world's textures are encoded";
}

ir::Scene scene_of(const vfs::Source2Vfs& vfs, bake::report::Report& report) {
  bake::report::Options o;
  o.map = "m";
  tesk::log::Capture log(tesk::log::Level::Warn);
  return scene::build(vfs, o, report, {});
}

TEST(S2Build, SceneCarriesTheBuild) {
  Cs2Map m;
  const vfs::Source2Vfs vfs = m.f.vfs();
  auto r = run(vfs);
  const scene::Build& b = *r->b;
  bake::report::Report report;
  const ir::Scene s = scene_of(vfs, report);
  EXPECT_EQ(report.notes, r->report.notes);

  EXPECT_EQ(s.name, "m");
  EXPECT_EQ(s.map_kind, 4) << "a Source 2 level must not read back as native";
  EXPECT_EQ(s.lightmap_factor, 1.0f);

  // World model first, carrying the bounds, then the entity models with one job each.
  ASSERT_EQ(s.models.size(), b.pass.models.size() + 1);
  EXPECT_EQ(s.models[0].faces, b.world_model.faces);
  EXPECT_EQ(s.models[0].bounds, (std::array<tesk::Vec3, 2>{tesk::Vec3{b.bounds[0], b.bounds[1], b.bounds[2]},
                                                           tesk::Vec3{1020, b.bounds[4], 200}}));
  for (size_t i = 0; i < b.pass.models.size(); ++i) EXPECT_EQ(s.models[i + 1], b.pass.models[i]);
  ASSERT_EQ(s.jobs.size(), s.models.size());
  for (size_t i = 0; i < s.jobs.size(); ++i) EXPECT_EQ(s.jobs[i].model, i);
  EXPECT_EQ(s.jobs, b.pass.jobs);

  EXPECT_EQ(s.textures, b.finished.textures);
  EXPECT_EQ(s.materials, b.finished.materials);
  EXPECT_EQ(s.white_vertex, b.finished.flags);
  EXPECT_EQ(s.provenance.sources, b.provenance.sources);
  EXPECT_EQ(s.provenance.materials, b.materials.symbols);
  EXPECT_EQ(s.lightmap_tiles, b.lightmaps);
  EXPECT_EQ(s.probes.size(), b.reflection_probes.size());
  EXPECT_EQ(s.punctual_lights, b.lights);
  ASSERT_TRUE(s.grid_cubes);
  EXPECT_EQ(s.grid_cubes->dims, b.grid_cubes->dims);
  EXPECT_FALSE(s.light_grid);
  EXPECT_EQ(s.doors, b.pass.doors);
  EXPECT_EQ(s.movers, b.pass.movers);
  EXPECT_EQ(s.breakables, b.pass.breakables);
  EXPECT_EQ(s.hurt_volumes, b.pass.hurts);
  EXPECT_EQ(s.spawns.size(), 2u);
  EXPECT_EQ(s.sites.size(), 2u);
  EXPECT_EQ(s.climbs, b.climbs);
  EXPECT_EQ(s.cameras, b.cameras);
  EXPECT_EQ(s.sky, (std::pair<std::string, float>{"materials/skybox/day.vmat", 128}));

  // The first sun in Source 2 units, baked, without a shadow channel.
  ASSERT_TRUE(s.sun);
  EXPECT_EQ(s.sun->intensity, 2);
  EXPECT_EQ(s.sun->color, (tesk::Vec3{1, 1, 0.21586053f}));
  EXPECT_EQ(s.sun->direction, (tesk::Vec3{b.sun->direction[0], b.sun->direction[1], b.sun->direction[2]}));
  EXPECT_EQ(s.sun_units, tesk::SunUnits::Source2);
  EXPECT_TRUE(s.sun_baked);
  EXPECT_EQ(s.sun_shadow_channel, std::nullopt);

  // The cube fog: its sky-taken colour with the distance exponent, its distances and
  // heights.
  EXPECT_EQ(s.fog_mode, tesk::FogMode::Gradient);
  ASSERT_TRUE(s.fog);
  EXPECT_EQ(s.fog->first, *b.fog->color);
  EXPECT_EQ(s.fog->second, 1);
  EXPECT_EQ(s.fog_start, 100);
  EXPECT_EQ(s.fog_end, 2500.5f);
  EXPECT_EQ(s.fog_max, 0.756f);
  EXPECT_EQ(s.fog_height_falloff, 1);
  EXPECT_EQ(s.fog_height_bottom, 10);
  EXPECT_EQ(s.fog_height_top, 200);

  // Post-processing with the strip's texture as its lut.
  ASSERT_TRUE(s.post);
  EXPECT_EQ(*s.post, b.post.post);
  ASSERT_TRUE(s.post->lut);
  EXPECT_EQ(*s.post->lut + 1, s.textures.size());
}

TEST(S2Build, SceneWithoutSunOrFog) {
  Cs2Map m;
  m.f.put("maps/m/entities/default_ents.vents",
          lump_value({ent({{"classname", "worldspawn"}})}));
  const vfs::Source2Vfs vfs = m.f.vfs();
  bake::report::Report report;
  const ir::Scene s = scene_of(vfs, report);
  EXPECT_FALSE(s.sun);
  EXPECT_FALSE(s.sun_baked);
  EXPECT_EQ(s.fog_mode, tesk::FogMode::None);
  EXPECT_FALSE(s.fog);
  EXPECT_FALSE(s.fog_start);
  EXPECT_FALSE(s.sky);
  EXPECT_EQ(s.map_kind, 4);
  EXPECT_EQ(s.jobs.size(), s.models.size());
}

TEST(S2Build, SceneSameAtOneAndEightThreads) {
  Cs2Map m;
  const vfs::Source2Vfs vfs = m.f.vfs();
  auto at = [&](size_t threads) {
    tesk::pool::set_threads(threads);
    bake::report::Report report;
    ir::Scene s = scene_of(vfs, report);
    return std::pair{std::move(s), std::move(report.notes)};
  };
  const auto [a, an] = at(1);
  const auto [b, bn] = at(8);
  tesk::pool::set_threads(0);
  EXPECT_EQ(an, bn);
  EXPECT_EQ(a.models, b.models);
  EXPECT_EQ(a.jobs, b.jobs);
  EXPECT_EQ(a.textures, b.textures);
  EXPECT_EQ(a.materials, b.materials);
  EXPECT_EQ(a.white_vertex, b.white_vertex);
  EXPECT_EQ(a.provenance.sources, b.provenance.sources);
  EXPECT_EQ(a.provenance.strings.texts, b.provenance.strings.texts);
  EXPECT_EQ(a.provenance.materials, b.provenance.materials);
  EXPECT_EQ(a.lightmap_tiles, b.lightmap_tiles);
  ASSERT_EQ(a.probes.size(), b.probes.size());
  for (size_t i = 0; i < a.probes.size(); ++i) {
    EXPECT_EQ(a.probes[i].faces, b.probes[i].faces);
    EXPECT_EQ(a.probes[i].placement, b.probes[i].placement);
  }
  EXPECT_EQ(a.punctual_lights, b.punctual_lights);
  EXPECT_EQ(a.doors, b.doors);
  EXPECT_EQ(a.movers, b.movers);
  EXPECT_EQ(a.breakables, b.breakables);
  EXPECT_EQ(a.hurt_volumes, b.hurt_volumes);
  EXPECT_EQ(a.climbs, b.climbs);
  EXPECT_EQ(a.spawns, b.spawns);
  EXPECT_EQ(a.sites, b.sites);
  EXPECT_EQ(a.cameras, b.cameras);
  EXPECT_EQ(a.sky, b.sky);
  EXPECT_EQ(a.sun, b.sun);
  EXPECT_EQ(a.fog, b.fog);
  EXPECT_EQ(a.post, b.post);
  EXPECT_EQ(a.light_grid, b.light_grid);
}

TEST(S2Build, DriverEdgeCases) {
  // Neither the map nor its world: the search-path error names the map file.
  {
    Cs2Map m;
    bake::report::Options o;
    o.map = "none";
    EXPECT_EQ(message_of([&] { run(m.f.vfs(), o); }), "maps/none.vmap_c is not in the search path");
  }
  // No world physics: a note, and the rest goes on.
  {
    Cs2Map m;
    std::filesystem::remove(m.f.scratch.path("g/maps/m/world_physics.vmdl_c"));
    auto r = run(m.f.vfs());
    EXPECT_TRUE(has_note(r->report, "maps/m/world_physics.vmdl: missing, no world collision"));
    EXPECT_EQ(r->b->climbs.size(), 0u);
    EXPECT_EQ(r->b->world_model.faces.size(), 8u);
  }
  // A colour-correction size whose 4n³ wraps to 0, over an empty blob: a note, no strip,
  // and the bake goes on to its fog.
  {
    Cs2Map m;
    m.f.put("maps/m/look.vpost", obj({{"m_bHasColorCorrection", boolean(true)},
                                      {"m_nColorCorrectionVolumeDim", i64(int64_t(1) << 22)},
                                      {"m_colorCorrectionVolumeData", Value{kv3::Blob{}}}}));
    auto r = run(m.f.vfs());
    EXPECT_TRUE(has_note(r->report, "post from maps/m/look.vpost: the stock hable curve, no bloom a "
                                    "4194304x4194304x4194304 colour correction volume with no data the bake reads"));
    EXPECT_FALSE(r->b->post.strip);
    EXPECT_FALSE(r->b->post.post.lut);
    EXPECT_TRUE(r->report.notes.back().starts_with("env_cubemap_fog from 100")) << r->report.notes.back();
  }
  // A world of no placed models and no aggregates: no "geometry" stage, zero bounds
  // without entity faces.
  {
    MapFolder f;
    f.put("maps/m/world.vwrld", world_value({"maps/m/node0"}, {}));
    f.put("maps/m/node0.vwnod", obj({}));
    auto r = run(f.vfs());
    for (const auto& [s, _] : r->stages) EXPECT_NE(s, "geometry");
    EXPECT_EQ(r->b->bounds, (std::array<float, 6>{}));
    EXPECT_TRUE(has_note(r->report, "no light probe volumes: "));
    EXPECT_FALSE(r->b->grid_cubes);
    EXPECT_FALSE(r->b->light_grid);
    EXPECT_EQ(r->stages.end()[-3], (std::pair<std::string, float>{"light grid", 1})) << "then the finishing's own";
    EXPECT_TRUE(has_note(r->report, "no env_sky or worldspawn skyname"));
    EXPECT_FALSE(r->b->sky);
    EXPECT_FALSE(r->b->sun);
    EXPECT_TRUE(r->b->spawns.empty());
  }
  // A tint of exactly 1 is stored over the last one, without a note.
  {
    sky::SKY_TINT.set({0, 0, 0});
    MapFolder f;
    f.put("maps/m/world.vwrld", world_value({"maps/m/node0"}, {"maps/m/e.vents"}));
    f.put("maps/m/node0.vwnod", obj({}));
    f.put("maps/m/e.vents", lump_value({ent({{"classname", "worldspawn"}, {"skyname", "materials/skybox/w.vmat"}}),
                                        ent({{"classname", "env_sky"}, {"tint_color", "255 255 255"}})}));
    auto r = run(f.vfs());
    EXPECT_EQ(sky::SKY_TINT.get(), (std::array<float, 3>{1, 1, 1}));
    EXPECT_FALSE(has_note(r->report, "env_sky tints"));
    EXPECT_FALSE(has_note(r->report, "no env_sky"));
  }
  // A stationary sun masked by a baked shadow channel: added at runtime, Some(n).
  {
    MapFolder f;
    f.put("maps/m/world.vwrld", world_value({"maps/m/node0"}, {"maps/m/e.vents"}));
    f.put("maps/m/node0.vwnod", obj({}));
    f.put("maps/m/e.vents",
          lump_value({ent({{"classname", "light_environment"}, {"bakedshadowindex", "2"}, {"baked_light_indexing", "1"},
                           {"directlight", "2"}, {"brightness", "3"}, {"angulardiameter", "1.5"},
                           {"castshadows", "0"}, {"renderspecular", "0"}})}));
    auto r = run(f.vfs());
    EXPECT_TRUE(has_note(r->report, "sun [1.0, 1.0, 1.0] x 3.000 (added at runtime), shadow channel Some(2), 1.5 degrees "
                                    "across, specular false, shadows false"))
        << testing::PrintToString(r->report.notes);
  }
  // Cube-map fog whose sky material is missing: a note, and the fog without a colour.
  {
    MapFolder f;
    f.put("maps/m/world.vwrld", world_value({"maps/m/node0"}, {"maps/m/e.vents"}));
    f.put("maps/m/node0.vwnod", obj({}));
    f.put("maps/m/e.vents", lump_value({ent({{"classname", "worldspawn"}, {"skyname", "materials/skybox/w.vmat"}}),
                                        ent({{"classname", "env_cubemap_fog"}})}));
    auto r = run(f.vfs());
    EXPECT_TRUE(has_note(r->report, "no fog colour from materials/skybox/w.vmat: no materials/skybox/w.vmat"));
    ASSERT_TRUE(r->b->fog);
    EXPECT_FALSE(r->b->fog->color);
    EXPECT_EQ(r->report.notes.back(), "env_cubemap_fog from 0 to 4000, at most 1.00 thick, falloff 1 and 1 vertically");
  }
  // The region: the far crate is out by its placement; the floor, placed without a
  // transform, is judged draw call by draw call by its own vertices; the note prints no
  // decimals.
  struct RegionCase {
    std::array<double, 3> region;
    const char* note;
    uint64_t asked;
  };
  for (const RegionCase& c : std::vector<RegionCase>{
           {{10.4, 0.6, 500.2}, "--region: 1 placements outside 500 of (10, 1) left out; anything unplaced is kept", 7},
           {{0, 0, 25}, "--region: 5 placements outside 25 of (0, 0) left out; anything unplaced is kept", 3}}) {
    Cs2Map m;
    bake::report::Options o;
    o.region = c.region;
    auto r = run(m.f.vfs(), o);
    EXPECT_TRUE(has_note(r->report, c.note)) << c.note;
    EXPECT_EQ(r->report.faces, c.asked) << c.note;
    for (const ir::SceneFace& face : r->b->world_model.faces) EXPECT_NE(face.vertices[0].position.x, 1000) << c.note;
  }
}

TEST(S2Build, LightmapStage) {
  struct Case {
    const char* what;
    std::vector<std::string> planes;
    int64_t version;
    bool remove_irradiance;
    std::string note;
    bool stage;
  } cases[] = {
      {"only planes of other names", {"directional_irradiance", "baked_light_index"}, 4, false,
       "no lightmap: the world names 2 plane(s), none of them one this build reads", false},
      {"no planes", {}, 4, false, "no lightmap: the world names 0 plane(s), none of them one this build reads", false},
      {"named, missing", {"irradiance"}, 4, true, "no lightmap: maps/m/lightmaps/irradiance.vtex is missing", true},
      {"game version 5", {"irradiance"}, 5, false, "no lightmap: lightmap game version 5 is newer than this build reads", true},
      {"directional plane absent: flat", {"irradiance"}, 4, false,
       "lit from the irradiance lightmap at 4x4 (mean 0.357, the game's own units), flat", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Cs2Map m;
    m.f.put("maps/m/world.vwrld", lit_world(c.planes, c.version));
    if (c.remove_irradiance) std::filesystem::remove(m.f.scratch.path("g/maps/m/lightmaps/irradiance.vtex_c"));
    auto r = run(m.f.vfs());
    EXPECT_TRUE(has_note(r->report, c.note)) << testing::PrintToString(r->report.notes);
    const bool lit = c.note.starts_with("lit");
    EXPECT_EQ(r->report.lightmaps, lit ? 1u : 0u);
    EXPECT_EQ(r->b->lightmaps.size(), lit ? 1u : 0u);
    EXPECT_EQ(r->b->emit.lightmap_mode, lit ? 1u : 0u);
    const bool staged = std::any_of(r->stages.begin(), r->stages.end(), [](const auto& s) { return s.first == "lightmaps"; });
    EXPECT_EQ(staged, c.stage);
    EXPECT_EQ(r->b->world_model.faces.size(), 8u) << "the bake goes on";
  }
}

TEST(S2Build, FallbackLightGridLayout) {
  struct Case {
    std::array<float, 6> bounds;  // min x, y, z, max x, y, z in Source 2 axes; none without a positive, finite volume
    std::optional<scene::GridLayout> want;
  } cases[] = {
      // Extents 100 x 200 x 300: spacing 64; counts 3, 5, 6; level dims (x, z, y).
      {{0, 0, 0, 100, 200, 300}, scene::GridLayout{{3, 6, 5}, {0, 0, -256}, {0, 0, 0}, 64}},
      // Extent 32000 on x: spacing 200; x 161 cells, y 2 (ceil(0.5) + 1), z at least 2.
      {{-16000, 10, 5, 16000, 110, 6}, scene::GridLayout{{161, 2, 2}, {-16000, 5, -210}, {-16000, 10, 5}, 200}},
      {{0, 0, 0, 100, 0, 300}, std::nullopt},
      {{}, std::nullopt},
      {{0, 0, 0, 100, NAN, 300}, std::nullopt},
      {{0, 0, -INFINITY, 100, 100, 300}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bounds));
    const std::optional<scene::GridLayout> g = scene::fallback_grid(c.bounds);
    ASSERT_EQ(g.has_value(), c.want.has_value());
    if (!g) continue;
    EXPECT_EQ(g->dims, c.want->dims);
    EXPECT_EQ(g->origin, c.want->origin);
    EXPECT_EQ(g->corner, c.want->corner);
    EXPECT_FLOAT_EQ(g->spacing, c.want->spacing);
  }
}

// The world box is the serial min/max fold over every face's vertices, bit for bit at
// 1 and 8 threads: faces past many task ranges, empty faces, NaN (never taken), both
// zeros (the first one met stays) and infinities; no vertices give six zeros.
TEST(S2Build, WorldBoundsAreTheSerialFold) {
  auto serial = [](const ir::SceneModel& m) {
    std::array<float, 6> out{INFINITY, INFINITY, INFINITY, -INFINITY, -INFINITY, -INFINITY};
    bool any = false;
    for (const ir::SceneFace& f : m.faces)
      for (const ir::SceneVertex& v : f.vertices) {
        const float p[3] = {v.position.x, v.position.y, v.position.z};
        for (int a = 0; a < 3; ++a) out[a] = std::min(out[a], p[a]), out[3 + a] = std::max(out[3 + a], p[a]);
        any = true;
      }
    return any ? out : std::array<float, 6>{};
  };
  auto bits = [](const std::array<float, 6>& b) {
    std::array<uint32_t, 6> out;
    for (int i = 0; i < 6; ++i) out[i] = std::bit_cast<uint32_t>(b[i]);
    return out;
  };
  struct Case {
    const char* name;
    size_t faces;
    std::vector<float> values;  // drawn from at random
  } cases[] = {
      {"plain", 3000, {-5, 1, 2.5f, 7, 1e30f, -1e-30f}},
      {"zeros", 3000, {0.0f, -0.0f}},
      {"NaN and zeros", 2000, {NAN, 0.0f, -0.0f, NAN}},
      {"infinities", 1500, {INFINITY, -INFINITY, 3, NAN}},
      {"NaN only", 700, {NAN}},
      {"no vertices", 900, {}},
  };
  std::mt19937 rng(7);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ir::SceneModel m;
    for (size_t i = 0; i < c.faces; ++i) {
      ir::SceneFace f;
      if (!c.values.empty() && rng() % 5 != 0)
        for (uint32_t k = rng() % 6; k > 0; --k) {
          ir::SceneVertex v;
          v.position = {c.values[rng() % c.values.size()], c.values[rng() % c.values.size()],
                        c.values[rng() % c.values.size()]};
          f.vertices.push_back(v);
        }
      m.faces.push_back(std::move(f));
    }
    const auto want = bits(serial(m));
    for (size_t threads : {1, 8}) {
      tesk::pool::set_threads(threads);
      EXPECT_EQ(bits(scene::world_bounds(m)), want) << threads;
    }
    tesk::pool::set_threads(0);
  }
}

TEST(S2Build, BlendBytesStayOnlyOnTwoLayerFaces) {
  std::vector<tesk::Material> materials(2);
  materials[1].maps.albedo_b = 3;
  ir::SceneModel m;
  for (uint32_t material : {0u, 1u, 7u}) {
    ir::SceneFace f;
    f.material = material;
    f.vertices.resize(2);
    for (auto& v : f.vertices) v.alpha_cut = 90;
    m.faces.push_back(f);
  }
  scene::zero_blend(m, materials);
  std::vector<uint8_t> got;
  for (const auto& f : m.faces) got.push_back(f.vertices[1].alpha_cut);
  EXPECT_EQ(got, (std::vector<uint8_t>{0, 90, 0}));
}

// The boxes and blend bytes emission notes stand in for a face's vertices only while
// the face holds the very buffer noted: a face replaced or grown after, and faces
// pushed by others, are read as they are. Bounds equal the serial fold bit for bit.
TEST(S2Build, EmittedNotesStandInOnlyForTheirOwnFaces) {
  auto m = std::make_shared<mesh::Mesh>();
  mesh::DrawCall d;
  for (uint32_t i = 0; i < 9; ++i) {
    d.positions.push_back({float(i % 3) - 1, i % 2 ? 0.0f : -0.0f, float(i)});
    d.normals.push_back({0, 0, 1});
    d.uvs.push_back({0, 0});
    d.colors.push_back({255, 255, 255, 255});
    d.indices.push_back(i);
  }
  m->draw_calls.push_back(d);
  std::vector<scene::Placed> placed;
  for (uint32_t i = 0; i < 600; ++i) {
    scene::Placed p{.material = i % 2, .row = i};
    p.transform = scene::Transform{{{1, 0, 0, float(i % 5) - 2}, {0, 1, 0, 0}, {0, 0, 1, -float(i)}}};
    placed.push_back(p);
  }
  ir::SceneModel model;
  scene::Emit e{.model = model};
  e.emit_all(placed, {m});
  ir::SceneVertex far;
  far.position = {-50, 60, 70};
  far.alpha_cut = 40;
  // Replaced: a buffer of its own with the same count.
  model.faces[5].vertices = std::vector<ir::SceneVertex>(model.faces[5].vertices.size(), far);
  // Grown in place or moved: its count no longer the noted one.
  model.faces[300].vertices.push_back(far);
  far.position = {-0.0f, 0.0f, 900};
  ir::SceneFace other;
  other.vertices = {far};
  model.faces.push_back(other);  // past the notes
  std::array<float, 6> want{INFINITY, INFINITY, INFINITY, -INFINITY, -INFINITY, -INFINITY};
  for (const ir::SceneFace& f : model.faces)
    for (const ir::SceneVertex& v : f.vertices) {
      const float p[3] = {v.position.x, v.position.y, v.position.z};
      for (int a = 0; a < 3; ++a) want[a] = std::min(want[a], p[a]), want[3 + a] = std::max(want[3 + a], p[a]);
    }
  auto bits = [](const std::array<float, 6>& b) {
    std::array<uint32_t, 6> out;
    for (int i = 0; i < 6; ++i) out[i] = std::bit_cast<uint32_t>(b[i]);
    return out;
  };
  for (size_t threads : {1, 8}) {
    tesk::pool::set_threads(threads);
    EXPECT_EQ(bits(scene::world_bounds(model, e.emitted)), bits(want)) << threads;
    EXPECT_EQ(bits(scene::world_bounds(model)), bits(want)) << threads;
  }
  tesk::pool::set_threads(0);
  // Material 1 keeps blend bytes, 0 has them zeroed: faces 5 (material 1) and 300
  // (material 0) and the pushed one (material 0) are read.
  std::vector<tesk::Material> materials(2);
  materials[1].maps.albedo_b = 1;
  scene::zero_blend(model, materials, e.emitted);
  EXPECT_EQ(model.faces[5].vertices[0].alpha_cut, 40);
  EXPECT_EQ(model.faces[300].vertices.back().alpha_cut, 0);
  EXPECT_EQ(model.faces.back().vertices[0].alpha_cut, 0);
}

// Each node is emitted while the next is placed: the faces still come in node order,
// each with its own provenance row, and the report lists the unresolved models in the
// order placing met them, with nodes that place nothing, nodes of missing models only
// and the last node's faces all there, at 1 and 8 threads.
TEST(S2Build, NodesEmitInOrderWhileTheNextIsPlaced) {
  MapFolder f;
  std::vector<std::string> nodes, want_models, want_missing;
  for (int n = 0; n < 7; ++n) {
    kv3::Array placed;
    auto put = [&](const std::string& model) {
      placed.push_back(obj({{"m_renderableModel", str(model)}}));
    };
    if (n != 2) {  // node 2 places nothing
      for (int k = 0; k < 3 + n; ++k) {
        const std::string model = "models/n" + std::to_string(n) + "_" + std::to_string(k % 2) + ".vmdl";
        if (n != 4) put(model), want_models.push_back(model);  // node 4: missing models only
        const std::string gone = "models/gone" + std::to_string(n) + "_" + std::to_string(k) + ".vmdl";
        if (k % 3 == 0 || n == 4) put(gone), want_missing.push_back(gone + ": missing");
      }
      for (int k = 0; k < 2; ++k)
        f.put_bytes("models/n" + std::to_string(n) + "_" + std::to_string(k) + ".vmdl_c", squares({ROCK}, float(n)));
    }
    nodes.push_back("maps/m/node" + std::to_string(n));
    f.put(nodes.back() + ".vwnod", obj({{"m_sceneObjects", arr(std::move(placed))}}));
  }
  f.put("maps/m/world.vwrld", world_value(nodes, {}));
  for (size_t threads : {1, 8}) {
    tesk::pool::set_threads(threads);
    auto r = run(f.vfs());
    const scene::Build& b = *r->b;
    std::vector<std::string> got;
    for (size_t i = 0; i < b.world_model.faces.size(); ++i) {
      const tesk::symbols::Source& row = b.provenance.sources.at(b.world_model.face_rows.at(i));
      got.push_back(b.provenance.strings.texts.at(row.name));
      EXPECT_EQ(b.world_model.faces[i].vertices.at(0).position.z, float(got.back()[8] - '0')) << i;
    }
    EXPECT_EQ(got, want_models) << threads;
    EXPECT_EQ(r->report.unresolved_models, want_missing) << threads;
    EXPECT_EQ(b.emit.emitted.size(), b.world_model.faces.size()) << threads;
  }
  tesk::pool::set_threads(0);
}

// A node's models decode window by window of the lookahead, each window beside the
// placing of the one before: at any lookahead and thread count the faces, their rows,
// the notes and counts are the same, and each unresolved model is reported once, in the
// order placing meets it. The nodes repeat models across windows and nodes, place
// missing models that are only outside the region (never asked for) and aggregates
// after the placed models; the nodes and the model cache are empty afterwards.
TEST(S2Build, ModelWindowsDecodeBesidePlacing) {
  MapFolder f;
  for (int k = 0; k < 6; ++k) f.put_bytes("models/p" + std::to_string(k) + ".vmdl_c", squares({ROCK}, float(k)));
  std::vector<std::string> want_missing;
  auto asked = [&](const std::string& model) {
    const std::string line = model + ": missing";
    if (model.find("gone") != std::string::npos &&
        std::find(want_missing.begin(), want_missing.end(), line) == want_missing.end())
      want_missing.push_back(line);
  };
  std::vector<std::string> nodes;
  for (int n = 0; n < 2; ++n) {
    kv3::Array placed, aggregates;
    for (int k = 0; k < 23; ++k) {
      const bool outside = k % 5 == 3;
      const std::string model = k % 4 == 1 ? "models/gone" + std::to_string((k + n) % 7) + ".vmdl"
                                : outside  ? "models/far" + std::to_string(k) + ".vmdl"
                                           : "models/p" + std::to_string((k + 2 * n) % 6) + ".vmdl";
      placed.push_back(obj({{"m_renderableModel", str(model)},
                            {"m_vTransform", floats({1, 0, 0, outside ? 5000.0 : 10.0 * k, 0, 1, 0, 0, 0, 0, 1, 0})}}));
      if (!outside) asked(model);
    }
    for (int k = 0; k < 4; ++k) {
      const std::string model = k == 2 ? "models/gone_agg" + std::to_string(n) + ".vmdl" : "models/p" + std::to_string(k) + ".vmdl";
      aggregates.push_back(obj({{"m_renderableModel", str(model)}, {"m_aggregateMeshes", arr({obj({})})}}));
      asked(model);
    }
    nodes.push_back("maps/m/node" + std::to_string(n));
    f.put(nodes.back() + ".vwnod", obj({{"m_sceneObjects", arr(std::move(placed))},
                                        {"m_aggregateSceneObjects", arr(std::move(aggregates))}}));
  }
  f.put("maps/m/world.vwrld", world_value(nodes, {}));
  const vfs::Source2Vfs vfs = f.vfs();

  struct Got {
    ir::SceneModel world;
    std::vector<uint32_t> rows;
    std::vector<std::string> missing, notes;
    uint64_t faces = 0;
    bool operator==(const Got&) const = default;
  };
  std::optional<Got> first;
  for (size_t threads : {1, 8})
    for (size_t lookahead : {1, 2, 3, 7, 100}) {
      tesk::pool::set_threads(threads);
      bake::report::Options o;
      o.map = "m";
      o.region = std::array<double, 3>{0, 0, 1000};
      bake::report::Report r;
      std::unique_ptr<scene::Build> b = scene::open_build(vfs, o, r, {}, uint64_t{1} << 32, threads);
      b->lookahead = lookahead;
      scene::place_world(*b);
      EXPECT_EQ(r.unresolved_models, want_missing) << threads << " " << lookahead;
      EXPECT_TRUE(b->world.nodes.empty());
      EXPECT_EQ(b->models.bytes_in_use(), 0u);
      Got g{b->world_model, b->world_model.face_rows, r.unresolved_models, r.notes, r.faces};
      // 14 placed and 3 aggregate faces a node: 4 placements outside, 5 inside missing.
      ASSERT_EQ(g.world.faces.size(), 2u * 17) << threads << " " << lookahead;
      if (!first) first = std::move(g);
      else EXPECT_TRUE(g == *first) << threads << " " << lookahead;
    }
  tesk::pool::set_threads(0);
}

// A node's textures settle once it is placed, the last node's too: each node brings
// materials of textures of their own, and once the world is placed no texture a
// material uses is left to encode, at 1 and 8 threads.
TEST(S2Build, EveryNodesTexturesSettle) {
  MapFolder f;
  std::vector<std::string> nodes;
  for (int n = 0; n < 3; ++n) {
    const std::string id = std::to_string(n), mat = "materials/s/m" + id + ".vmat", tex = "materials/s/t" + id + ".vtex";
    f.put(mat, material_value({.name = mat, .textures = {{"g_tColor", tex}}}));
    f.put_bytes(tex + "_c", solid_vtex({uint8_t(40 * n), 90, 200, 255}));
    f.put_bytes("models/s" + id + ".vmdl_c", squares({mat}, float(n)));
    nodes.push_back("maps/m/node" + id);
    f.put(nodes.back() + ".vwnod", obj({{"m_sceneObjects", arr({obj({{"m_renderableModel", str("models/s" + id + ".vmdl")}})})}}));
  }
  f.put("maps/m/world.vwrld", world_value(nodes, {}));
  const vfs::Source2Vfs vfs = f.vfs();
  for (size_t threads : {1, 8}) {
    tesk::pool::set_threads(threads);
    bake::report::Options o;
    o.map = "m";
    bake::report::Report r;
    std::unique_ptr<scene::Build> b = scene::open_build(vfs, o, r, {}, uint64_t{1} << 32, threads);
    scene::place_world(*b);
    ASSERT_EQ(b->world_model.faces.size(), 3u) << threads;
    const std::vector<ir::TexEntry>& tex = b->textures.entries();
    const ir::TexDecisions d = ir::decide_textures(b->materials.materials, tex.size());
    size_t used = 0;
    for (size_t i = 0; i < tex.size(); ++i) {
      if (i >= d.uses.size() || d.uses[i] == ir::USE_NONE) continue;
      ++used;
      EXPECT_TRUE(std::holds_alternative<ir::EncodedTex>(tex[i])) << i << " at " << threads << " threads";
    }
    EXPECT_GE(used, 3u) << threads;
  }
  tesk::pool::set_threads(0);
}

TEST(S2Build, FragmentDetailMasks) {
  struct Case {
    int64_t mask;
    bool drawn;
  };
  for (const Case& c : std::vector<Case>{{0, true}, {1, true}, {2, false}, {3, true}, {6, false}}) {
    MapFolder f;
    f.put("maps/m/world.vwrld", world_value({"maps/m/node0"}, {}));
    f.put("maps/m/node0.vwnod",
          obj({{"m_aggregateSceneObjects",
                arr({obj({{"m_renderableModel", str("models/agg.vmdl")},
                          {"m_aggregateMeshes", arr({obj({{"m_nLODGroupMask", i64(c.mask)}})})}})})}}));
    f.put_bytes("models/agg.vmdl_c", squares({ROCK}, 0));
    auto r = run(f.vfs());
    EXPECT_EQ(r->b->world_model.faces.size(), c.drawn ? 1u : 0u) << c.mask;
    EXPECT_EQ(has_note(r->report, "1 lower level-of-detail fragments left out"), !c.drawn) << c.mask;
  }
}

TEST(S2Build, CollisionLimits) {
  struct Case {
    std::optional<float> angle, spread;
    hull::MergeLimits want;
  };
  const float rad = 1 / (2 * std::numbers::pi_v<float> / 180);
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, {512, 4, 0.5f, 1024, 0.0001f}},
      {2.0f, std::nullopt, {rad, 4, 0.5f, 1024, 0.0001f}},
      {0.01f, std::nullopt, {512, 4, 0.5f, 1024, 0.0001f}},
      {-3.0f, 0.0f, {512, 4, 0.5f, 1024, 0.0001f}},
      {std::nullopt, 1.0f, {512, 4, 1, 1024, 0.01f}},
      {std::nullopt, 0.001f, {512, 4, 0.001f, 1024, 0.0001f}},
  };
  for (const Case& c : cases) {
    bake::report::Options o;
    o.collision_merge_angle = c.angle, o.collision_spread = c.spread;
    const hull::MergeLimits l = scene::collision_limits(o);
    EXPECT_FLOAT_EQ(l.normal_steps, c.want.normal_steps);
    EXPECT_FLOAT_EQ(l.distance_step, c.want.distance_step);
    EXPECT_FLOAT_EQ(l.flat_tolerance, c.want.flat_tolerance);
    EXPECT_FLOAT_EQ(l.max_span, 1024);
    EXPECT_FLOAT_EQ(l.area_tolerance, c.want.area_tolerance);
  }
}

}  // namespace
}  // namespace tesk_bake::source2
