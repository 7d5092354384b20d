// The synthetic map baked end to end: scene build, assembly, attachment, the level and
// sidecar written, and the level read back strictly with the records, report lines and
// tallies it should hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <mutex>
#include <set>

#include "core/error.h"
#include "core/fs.h"
#include "core/pool.h"
#include "file/level_file.h"
#include "jobs/q3bake/bake.h"
#include "jobs/q3bake/fixture.h"
#include "level/build.h"
#include "readers/pk3/pk3.h"
#include "scene/report/options.h"
#include "symbols/sidecar.h"

namespace {

namespace stdfs = std::filesystem;
using namespace tesk_bake;

const tesk_test::q3fix::Pk3Fixture& fixture() {
  static tesk_test::q3fix::Pk3Fixture f("tesk_q3bake_syn_");
  return f;
}

using tesk_test::q3fix::small_options;

bool has_note(const bake::report::Report& r, std::string_view text) {
  return std::find(r.notes.begin(), r.notes.end(), text) != r.notes.end();
}

TEST(SyntheticMap, BakesWritesAndReadsBackStrictly) {
  ASSERT_TRUE(fixture().made) << "the fixture script failed";
  q3::pk3::Vfs vfs;
  vfs.add_path(fixture().pk3.string());
  std::mutex mu;
  std::vector<std::string> stages;
  auto progress = [&](std::string_view s, float) {
    std::lock_guard lock(mu);
    if (stages.empty() || stages.back() != s) stages.emplace_back(s);
  };
  q3bake::Baked baked = q3bake::bake(vfs, small_options(), progress);
  const auto& r = baked.report;

  // Source counts, game detection, fog and sky.
  const auto map = tesk_test::q3fix::map();
  EXPECT_EQ(r.map, "fixture");
  EXPECT_EQ(r.shaders, map.textures.size());
  EXPECT_EQ(r.faces, map.faces.size());
  EXPECT_EQ(r.brushes, map.brushes.size());
  EXPECT_EQ(r.lightmaps, 2u);
  EXPECT_TRUE(has_note(r, "game: q3, overbright: 2"));
  EXPECT_TRUE(has_note(r,
                       "idTech3 chain: map bits 2 hardware bits 1 gamma 1: 8-bit gamma lightmap and grid, "
                       "lightmap gain 2, post exposure 2"));
  EXPECT_TRUE(has_note(r, "1 fog volumes from the fog lump; visibleSide 0:5 (not carried)"));
  EXPECT_TRUE(has_note(r, "1 flag boxes: red (red)"));
  EXPECT_EQ(r.sky, "env/fixsky");
  EXPECT_TRUE(r.sun.has_value());
  EXPECT_EQ(r.lightgrid, (std::array<uint32_t, 3>{9, 3, 9}));

  // Tallies and counters of the gameplay records and surfaces.
  const std::vector<std::string> not_drawn = {"textures/fix/clip", "textures/fix/trigger"};
  ASSERT_EQ(r.skipped_shaders.size(), 1u);
  EXPECT_EQ(r.skipped_shaders.begin()->second, not_drawn);
  EXPECT_TRUE(r.skipped_faces.empty());
  EXPECT_TRUE(r.entity_notes.empty());
  EXPECT_TRUE(r.match_type_entities.empty());
  EXPECT_EQ(r.unresolved_textures.size(), 1u);  // the fog shader has no image
  EXPECT_EQ(r.sliding_doors, 1u);
  EXPECT_EQ(r.jump_pads, 1u);
  EXPECT_EQ(r.teleporters, 1u);
  EXPECT_EQ(r.damage_volumes, 1u);  // the lava
  EXPECT_EQ(r.movers, 2u);
  EXPECT_EQ(r.water_colliders, 2u);
  EXPECT_GT(r.patch_colliders, 0u);
  EXPECT_EQ(r.emissive_materials, 2u);  // lava and glow
  for (std::string_view s : {"bsp", "shaders", "textures", "atlas", "assemble", "colliders", "probes", "skies"})
    EXPECT_NE(std::find(stages.begin(), stages.end(), s), stages.end()) << s;

  // Written, read back strictly, sidecar beside it.
  const std::string path = (fixture().dir / "fixture.tesk").string();
  const auto sidecar = q3bake::write(path, baked.level, baked.report.symbols);
  EXPECT_EQ(sidecar, tesk::symbols::sidecar_path(path));
  const auto lf = tesk::file::LevelFile::read(path);
  const tesk::BakedLevel back = tesk::file::level(lf);
  const auto loaded = tesk::symbols::load_for(path);
  ASSERT_TRUE(loaded.status.is<tesk::symbols::Status::Matches>()) << loaded.status.text();
  EXPECT_EQ(loaded.symbols->bake.generator, "tesk-bake 0.12.0");
  EXPECT_EQ(loaded.symbols->bake.options, small_options().text());
  EXPECT_EQ(loaded.symbols->report.notes, r.notes);
  // The bake stores the map kind in the origin only; the sidecar and every reader of
  // the level's kind take it from there.
  ASSERT_TRUE(back.meta.origin.has_value());
  EXPECT_EQ(back.meta.origin->kind, tesk::MapKind::Q3);
  EXPECT_EQ(back.meta.kind, tesk::MapKind::Native);
  EXPECT_EQ(tesk::map_kind_of(back.meta), tesk::MapKind::Q3);
  EXPECT_EQ(loaded.symbols->bake.kind, uint8_t(tesk::MapKind::Q3));

  // The records the fixture's entities and surfaces make.
  EXPECT_EQ(back.name, "fixture");
  // The two deathmatch spawns, then those the free-for-all pass adds.
  ASSERT_GE(back.spawns.size(), 2u);
  EXPECT_EQ(back.spawns.size(), 2u + r.spawns_made_ffa);
  EXPECT_EQ(back.doors.size(), 1u);
  EXPECT_EQ(back.movers.size(), 2u);  // plat and train
  EXPECT_EQ(back.triggers.size(), 2u);  // jump pad and teleporter
  ASSERT_EQ(back.teleport_dests.size(), 1u);
  // At the feet of (64, 448, 24) in level axes; the heading -90 is a real one.
  EXPECT_EQ(back.teleport_dests[0].pos, (tesk::Point3{64, 0, -448}));
  EXPECT_FLOAT_EQ(back.teleport_dests[0].yaw, -180);
  EXPECT_EQ(back.sites.size(), 1u);  // the red flag
  EXPECT_EQ(back.fog_volumes.size(), 1u);
  EXPECT_EQ(back.hurt_volumes.size(), 1u);
  ASSERT_TRUE(back.light_grid.has_value());
  EXPECT_EQ(back.lightmaps.size(), 1u);
  EXPECT_FALSE(back.skies.empty());
  EXPECT_FALSE(back.batches.empty());
  EXPECT_FALSE(back.colliders.empty());
  EXPECT_EQ(back.entities.size(), 14u);
  EXPECT_EQ(back.spawns, baked.level.spawns);
  EXPECT_EQ(back.doors, baked.level.doors);
  EXPECT_EQ(back.movers, baked.level.movers);
  EXPECT_EQ(back.triggers, baked.level.triggers);
  EXPECT_EQ(back.fog_volumes, baked.level.fog_volumes);
  if (!back.fog_volumes.empty()) {
    const auto& fog = back.fog_volumes[0];
    EXPECT_FLOAT_EQ(fog.depth, 256);
  }

  // Materials: none for the nodraw textures; the surface lights emit.
  std::set<std::string> names;
  for (const auto& m : back.materials) names.insert(m.name);
  for (std::string_view n : {"textures/fix/clip", "textures/fix/trigger"})
    EXPECT_EQ(names.count(std::string(n)), 0u) << n;
  for (std::string_view n : {"textures/fix/floor", "textures/fix/lava", "textures/fix/anim"})
    EXPECT_EQ(names.count(std::string(n)), 1u) << n;
}

// The same map at one thread and at several gives the same level bytes.
TEST(SyntheticMap, SameBytesAtOneAndManyThreads) {
  ASSERT_TRUE(fixture().made);
  q3::pk3::Vfs vfs;
  vfs.add_path(fixture().pk3.string());
  std::vector<std::vector<uint8_t>> files;
  for (size_t threads : {size_t(1), size_t(4)}) {
    tesk::pool::set_threads(threads);
    auto baked = q3bake::bake(vfs, small_options(), {});
    const std::string path = (fixture().dir / ("t" + std::to_string(threads) + ".tesk")).string();
    q3bake::write(path, baked.level, baked.report.symbols);
    files.push_back(tesk::fs::read_file(path));
  }
  tesk::pool::set_threads(0);
  EXPECT_EQ(files[0], files[1]);
}

// A map that no source holds: the scene build's message.
TEST(SyntheticMap, AMissingMapNamesItsPath) {
  ASSERT_TRUE(fixture().made);
  q3::pk3::Vfs vfs;
  vfs.add_path(fixture().pk3.string());
  auto o = small_options();
  o.map = "nowhere";
  try {
    q3bake::bake(vfs, o, {});
    FAIL() << "no error";
  } catch (const tesk::Error& e) {
    EXPECT_EQ(e.message(), "maps/nowhere.bsp is not in the search path");
  }
}

}  // namespace
