// The assembly driver: its progress sequence, failures, counters and the level it
// composes, stored and read back with its sidecar.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "assembly/assemble/assemble.h"
#include "core/error.h"
#include "core/pool.h"
#include "embed/write.h"
#include "file/level_file.h"
#include "images/atlas/atlas.h"
#include "images/cubemap/cubemap.h"
#include "level/build.h"
#include "scene/report/options.h"
#include "scene/report/report.h"
#include "symbols/sidecar.h"
#include "support/hull_faces.h"

namespace tesk_bake::assemble {
namespace {

using tesk::Vec3;
using Steps = std::vector<std::pair<std::string, float>>;

// A sky source without files. `pick` returns `offer` whatever it is asked, and `load` gives a
// small cube filled with 0.5, or throws for any name once `fail` is set.
struct FakeSky : ir::SkySource {
  std::optional<std::pair<std::string, float>> offer;
  bool fail = false;
  std::optional<std::pair<std::string, float>> pick(bool, std::string_view) const override { return offer; }
  cubemap::Cube load(std::string_view name, uint32_t) const override {
    if (fail) throw tesk::Error(std::string("no sky ") + std::string(name));
    cubemap::Cube c = cubemap::Cube::black(4);
    for (auto& f : c.faces) std::fill(f.begin(), f.end(), 0.5f);
    return c;
  }
};

// What one run leaves behind. After a failure `level` and `symbols` are still empty, while
// `report` and `steps` hold what was written up to the throw, so tests can check how far the
// assembly came.
struct Outcome {
  tesk::BakedLevel level;
  tesk::symbols::Symbols symbols;
  bake::report::Report report;
  Steps steps;
  std::string error;
};

// `seed` is the report a scene builder hands on with its own counts.
Outcome run(ir::Scene scene, FakeSky sky = {}, bool no_post = true, bake::report::Report seed = {}) {
  Outcome r;
  r.report = std::move(seed);
  bake::report::Options options;
  options.map = "yard";
  options.no_post = no_post;
  options.probe_samples = 4;
  auto progress = [&](std::string_view s, float f) {
    // Steps named "probes" are not recorded, so the sequences compared below do not depend on how
    // probe work reports itself.
    if (s != "probes") r.steps.emplace_back(std::string(s), f);
  };
  try {
    // The report is passed by reference and already holds the seed, so the driver adds to a
    // builder's notes and counts instead of starting from a blank report.
    auto [level, symbols] = assemble(std::move(scene), sky, options, r.report, progress);
    r.level = std::move(level);
    r.symbols = std::move(symbols);
  } catch (const tesk::Error& e) {
    r.error = e.message();
  }
  return r;
}

// One triangle that collides.
ir::MeshCollider triangle() { return {{{0, 0, 0}, {64, 0, 0}, {0, 64, 0}}, {0, 1, 2}, std::nullopt, 0}; }

// The world model holds one collision triangle, so that the map is a level.
ir::Scene with_jobs(size_t models, size_t jobs) {
  ir::Scene s;
  s.models.resize(models);
  if (models > 0) s.models[0].mesh_colliders.push_back(triangle());
  // The jobs name model 0 even when `models` is 0; that combination is how the missing world model
  // is provoked.
  for (size_t i = 0; i < jobs; ++i) s.jobs.push_back({.model = 0});
  return s;
}

// Copies the steps up to and including the first one where `stop` reaches 1, leaving out the
// stages after it. If that never happens the whole list comes back, and the comparison then shows
// what was reported instead.
Steps leading(const Steps& steps, std::string_view stop) {
  Steps out;
  for (const auto& s : steps) {
    out.push_back(s);
    if (s.first == stop && s.second == 1.0f) break;
  }
  return out;
}

TEST(Assemble, ProgressSequences) {
  struct Case {
    size_t models, jobs;
    Steps want;
  };
  // Fractions are finished jobs over all jobs: four jobs give 0, 0.25, 0.5 and 0.75 before each
  // job, then a closing 1. "colliders" starts with two zeros, the stage's own start and the report
  // before its first job.
  const Case cases[] = {
      {1, 1, {{"atlas", 0}, {"atlas", 1}, {"assemble", 0}, {"assemble", 1}, {"colliders", 0}, {"colliders", 0},
              {"colliders", 1}}},
      {1, 4, {{"atlas", 0}, {"atlas", 1}, {"assemble", 0}, {"assemble", 0.25f}, {"assemble", 0.5f},
              {"assemble", 0.75f}, {"assemble", 1}, {"colliders", 0}, {"colliders", 0}, {"colliders", 0.25f},
              {"colliders", 0.5f}, {"colliders", 0.75f}, {"colliders", 1}}},
  };
  for (const Case& c : cases) {
    Outcome r = run(with_jobs(c.models, c.jobs));
    ASSERT_EQ(r.error, "");
    Steps got = leading(r.steps, "colliders");
    // The placement loop reports before each job; its 0.0 start is the first job's.
    EXPECT_EQ(got, c.want) << c.jobs << " jobs";
    EXPECT_EQ(r.steps.back().first, "skies");
    EXPECT_EQ(r.report.notes.back(),
              "--no-post: no lights, spawn fixups, free-for-all spawns, sky visibility, sun visibility, acoustics "
              "or minimap");
    // Both profiles exist even though neither the scene nor the sky source supplies a sky, and a
    // scene without tiles gets no lightmap although the "atlas" stage still reports.
    EXPECT_EQ(r.level.profiles.size(), 2u);
    EXPECT_TRUE(r.level.lightmaps.empty());
  }
  Outcome none = run(with_jobs(0, 2));
  EXPECT_EQ(none.error, "the map has no world model");
  // A missing world model is not refused at the start: the collider stage has run to its end
  // before the error is thrown.
  EXPECT_EQ(none.steps.back(), (std::pair<std::string, float>{"colliders", 1}));
}

// A 64x64 square facing +z with its low corner at `o`, both UV sets running from 0 to 1, split
// into two triangles. `lighting` is 1 to go with the tile in `full_scene`; a scene without tiles
// has to change it, as the refusal test does.
ir::SceneFace quad(Vec3 o, uint32_t material) {
  ir::SceneFace f;
  for (Vec3 d : {Vec3{0, 0, 0}, Vec3{64, 0, 0}, Vec3{64, 64, 0}, Vec3{0, 64, 0}}) {
    ir::SceneVertex v;
    v.position = o + d;
    v.normal = {0, 0, 1};
    v.uv = {d.x / 64, d.y / 64};
    v.lightmap_uv = {d.x / 64, d.y / 64};
    f.vertices.push_back(v);
  }
  f.indices = {0, 1, 2, 0, 2, 3};
  f.normal = Vec3{0, 0, 1};
  f.lighting = 1;
  f.material = material;
  return f;
}

// One scene that touches most stages, with totals that can be worked out by hand. The world draws
// two quads and the four owned jobs draw model 1's single quad each, so six quads give 24 vertices
// and 12 triangles. Adding a face, job or collider here changes the counts the tests below expect.
ir::Scene full_scene() {
  ir::Scene s;
  s.name = "yard";
  s.title = "The Yard";
  s.textures.push_back(bake::atlas::encode_png({.pixels = {9, 9, 9, 255}, .width = 1, .height = 1}));
  s.materials.resize(2);
  s.materials[0].name = "wall";
  s.materials[1].name = "floor";
  // One entry for each of the two materials, so the list has to grow together with `materials`.
  s.white_vertex = {0, 1};
  ir::LightmapTile tile;
  tile.width = 4;
  tile.height = 4;
  tile.texels.assign(16, ir::Rgb{0.5f, 0.5f, 0.5f});
  s.lightmap_tiles.push_back(tile);
  s.models.resize(2);
  ir::SceneModel& world = s.models[0];
  const uint32_t row = s.provenance.push({.kind = 1, .model = 0, .index = 0});
  world.push_face_fog(quad({0, 0, 0}, 0), row, std::nullopt);
  world.push_face_fog(quad({2000, 0, 0}, 1), row, std::nullopt);
  // Each plane is a normal and a distance, with the inside where the dot product is at most the
  // distance. {0, 0, -1, 16} means z >= -16, so the six planes enclose a slab 64 by 64 and 16
  // deep, directly under the first quad.
  world.push_brush({.planes = {{1, 0, 0, 64}, {-1, 0, 0, 0}, {0, 1, 0, 64}, {0, -1, 0, 0}, {0, 0, 1, 0}, {0, 0, -1, 16}},
                    .flags = 0x41},
                   row);
  ir::Hull tet{.points = {{0, 0, 0}, {8, 0, 0}, {0, 8, 0}, {0, 0, 8}},
               .face_list = tesk_test::flat_faces({{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}}),
               .source = 0};
  // The same hull is pushed twice, with the same source index, so that two colliders have to share
  // one provenance row and differ only in their part number.
  world.hulls.push_back(tet);
  world.hulls.push_back(tet);
  world.bounds = {Vec3{0, 0, -16}, Vec3{2064, 64, 0}};
  s.models[1].push_face_fog(quad({0, 0, 100}, 0), ir::NONE, std::nullopt);
  s.collider_sources = {"crate.phy"};
  s.breakables.resize(1);
  s.doors.resize(1);
  s.movers.resize(1);
  // One job for the world and one for each kind of owner. The last names model 9 where only two
  // exist; it must be passed over without an error and add nothing to the vertex count.
  s.jobs = {{.model = 0},
            {.owner = {.breakable = 0}, .model = 1, .translation = {0, 0, 10}},
            {.owner = {.door = 0}, .model = 1},
            {.owner = {.mover = 0}, .model = 1},
            {.owner = {.gametypes = 3}, .model = 1},
            {.model = 9}};
  q3::entities::RawEntity e;
  // The mixed-case key must still be found as the class name. The repeated "origin" is kept apart
  // in `repeats` but counts as a pair, so the baked entity has 2 + 1 = 3 keys.
  e.keys = {{"ClassName", "info_player_start"}, {"origin", "0 0 0"}};
  e.repeats = {{"origin", "1 1 1"}};
  s.entities.push_back(e);
  s.sky = std::pair<std::string, float>{"sky_day", 256.0f};
  ir::SceneProbe probe;
  probe.size = 4;
  for (auto& f : probe.faces) f.assign(4 * 4 * 3, 0.25f);
  s.probes.push_back(probe);
  s.map_kind = 1;
  return s;
}

// A map that gave nothing to draw and nothing to collide with is refused, naming the first
// of its readers' notes; one that gave only one of the two is kept with a note.
TEST(Assemble, AMapWithoutGeometryIsRefused) {
  // `error` and `note` exclude each other: a refused map has no level to inspect. The error quotes
  // the first seeded note and counts the rest, so three notes end in "2 more".
  struct Case {
    bool face, collider;
    std::vector<std::string> seed_notes;
    std::string error, note;
  };
  const Case cases[] = {
      {false, false, {"cluster 0: a geometry block at 0x40 runs past the cache", "cluster 1: x", "cluster 2: y"},
       "yard gave no geometry: cluster 0: a geometry block at 0x40 runs past the cache; 2 more", ""},
      {false, false, {}, "yard gave no geometry: no reader noted a fault; 0 more", ""},
      {false, true, {}, "", "the level has collision but nothing drawn"},
      {true, false, {}, "", "the level has drawn art but no collision"},
      {true, true, {}, "", ""},
  };
  for (const Case& c : cases) {
    ir::Scene s;
    s.name = "yard";
    s.materials.resize(1);
    s.white_vertex = {0};
    s.models.resize(1);
    if (c.face) {
      s.models[0].faces.push_back(quad({0, 0, 0}, 0));
      s.models[0].faces.back().lighting = 2;
    }
    if (c.collider) s.models[0].mesh_colliders.push_back(triangle());
    s.jobs.push_back({.model = 0});
    bake::report::Report seed;
    seed.notes = c.seed_notes;
    const Outcome r = run(std::move(s), {}, true, seed);
    EXPECT_EQ(r.error, c.error) << c.face << c.collider;
    if (!c.error.empty()) continue;
    const bool noted = std::find(r.report.notes.begin(), r.report.notes.end(), c.note) != r.report.notes.end();
    EXPECT_EQ(noted, !c.note.empty()) << c.note;
    // The two notes contradict each other, so besides finding the expected one the loop makes sure
    // that the other is absent, and that both are when the map has faces and colliders.
    for (const char* other : {"the level has collision but nothing drawn", "the level has drawn art but no collision"})
      if (c.note != other)
        EXPECT_EQ(std::count(r.report.notes.begin(), r.report.notes.end(), other), 0) << other;
  }
}

TEST(Assemble, ComposesCountsAndReadsBack) {
  FakeSky sky;
  // The scene's own sky becomes index 0 and this offered counterpart index 1, which gives the
  // "night" profile a sky of its own.
  sky.offer = std::pair<std::string, float>{"sky_night", 0.5f};
  Outcome r = run(full_scene(), sky);
  ASSERT_EQ(r.error, "");
  const tesk::BakedLevel& l = r.level;
  EXPECT_EQ(l.name, "yard");
  EXPECT_EQ(l.meta.title, "The Yard");
  EXPECT_EQ(l.vertices.size(), 4u * 6);
  EXPECT_EQ(r.report.triangles, 12u);
  EXPECT_EQ(l.lightmaps.size(), 1u);
  EXPECT_EQ(l.skies.size(), 2u);
  EXPECT_EQ(l.profiles[0].sky, 0u);
  EXPECT_EQ(l.profiles[1].sky, 1u);
  EXPECT_EQ(l.profiles[0].lightmap, 0u);
  EXPECT_EQ(l.probes.size(), 1u);
  ASSERT_EQ(l.colliders.size(), 3u);
  // Hulls are placed before brushes, so the single brush is collider 2. It is counted both as a
  // brush collider and as a water collider.
  EXPECT_EQ(l.colliders[2].flags, 0x41u | 0x1a0u);  // water wins over ladder
  EXPECT_EQ(r.report.patch_colliders, 2u);
  EXPECT_EQ(r.report.brush_colliders, 1u);
  EXPECT_EQ(r.report.water_colliders, 1u);
  EXPECT_EQ(r.report.breakables, 1u);
  // The two hulls share one new row, parts 0 and 1; the brush has its own row.
  ASSERT_EQ(r.symbols.colliders.size(), 3u);
  EXPECT_EQ(r.symbols.colliders[0].source, r.symbols.colliders[1].source);
  EXPECT_EQ(r.symbols.colliders[1].part, 1u);
  EXPECT_EQ(r.symbols.sources[r.symbols.colliders[0].source].kind, 7u);
  EXPECT_EQ(r.symbols.colliders[2], (tesk::symbols::ColliderSym{0, 0}));
  ASSERT_EQ(l.entities.size(), 1u);
  EXPECT_EQ(l.entities[0].classname, "info_player_start");
  EXPECT_EQ(l.entities[0].keys.size(), 3u);
  EXPECT_EQ(r.report.entity_pairs, 3u);
  EXPECT_EQ(l.movers[0].batches.size(), 1u);
  EXPECT_EQ(r.report.profiles, (std::vector<std::string>{"map", "night"}));
  EXPECT_LT(l.bounds[0], l.bounds[3]);
  // `bounds` holds the low corner in its first three values and the high corner in the last three,
  // so the kill height lies 64 units below the lowest point.
  EXPECT_FLOAT_EQ(l.kill_y, l.bounds[1] - 64.0f);

  // The process id in the folder name keeps test processes that run at the same time from
  // overwriting each other's files.
  const auto dir = std::filesystem::temp_directory_path() / ("asm_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "yard.tesk").string();
  tesk::file::write(path, l);
  tesk::symbols::Symbols symbols = r.symbols;
  tesk::symbols::save_for(path, symbols);
  tesk::BakedLevel back = tesk::file::level(tesk::file::LevelFile::read(path));
  EXPECT_EQ(back.bounds, l.bounds);
  EXPECT_EQ(back.kill_y, l.kill_y);
  EXPECT_EQ(back.vertices, l.vertices);
  EXPECT_EQ(back.colliders, l.colliders);
  EXPECT_EQ(back.batches, l.batches);
  EXPECT_EQ(tesk::symbols::load_for(path).status.text(), "matches");
  std::filesystem::remove_all(dir);
}

// A builder that counted its own hulls and ladder brushes (the IW collision stage does)
// gets the level's counts, not the sum of both: the same colliders are not counted twice.
TEST(Assemble, ColliderTalliesCountTheLevelOnce) {
  bake::report::Report seed;
  seed.patch_colliders = 2;
  seed.ladder_colliders = 1;
  Outcome r = run(full_scene(), {}, true, seed);
  ASSERT_EQ(r.error, "");
  // The scene places two hulls and the seed already says 2; adding them up would give 4.
  EXPECT_EQ(r.report.patch_colliders, 2u);
  EXPECT_EQ(r.report.ladder_colliders, 1u);
  EXPECT_EQ(r.report.brush_colliders, 1u);
}

TEST(Assemble, SameLevelAtAnyThreadCount) {
  std::optional<tesk::BakedLevel> first;
  // The single-threaded level is the reference, and the whole level is compared, so a result that
  // depends on the order in which workers finish would show as a difference.
  for (size_t threads : {1, 2, 8}) {
    tesk::pool::set_threads(threads);
    Outcome r = run(full_scene());
    ASSERT_EQ(r.error, "");
    if (!first)
      first = r.level;
    else
      EXPECT_TRUE(*first == r.level) << threads << " threads";
  }
  tesk::pool::set_threads(0);
}

// Both loads fail here, the scene's own sky and the offered counterpart. Each has to leave exactly
// one note with its own prefix, and the level is still built, with no skies and no sky index in
// its first profile.
TEST(Assemble, SkyFailuresBecomeNotes) {
  FakeSky sky;
  sky.fail = true;
  sky.offer = std::pair<std::string, float>{"other", 1.0f};
  Outcome r = run(full_scene(), sky);
  ASSERT_EQ(r.error, "");
  EXPECT_TRUE(r.level.skies.empty());
  EXPECT_FALSE(r.level.profiles[0].sky);
  int skybox = 0, counterpart = 0;
  for (const auto& n : r.report.notes) {
    // `rfind` with position 0 matches only at the start of the note, and the true or false result
    // is added as 1 or 0.
    skybox += n.rfind("no skybox: ", 0) == 0;
    counterpart += n.rfind("no counterpart sky: ", 0) == 0;
  }
  EXPECT_EQ(skybox, 1);
  EXPECT_EQ(counterpart, 1);
  // With no sky loaded, the fog colour is this fixed fallback.
  EXPECT_EQ(r.level.profiles[0].fog_color, (Vec3{0.55f, 0.65f, 0.8f}));
}

}  // namespace
}  // namespace tesk_bake::assemble
