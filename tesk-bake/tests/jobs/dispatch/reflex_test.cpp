// Reflex installs through the dispatch: mounting (folders and "steam"), the map list,
// and the synthetic duel map baked, written and read back strictly with its sidecar.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "core/fs.h"
#include "core/pool.h"
#include "engines/reflex/duel.h"
#include "file/level_file.h"
#include "level/build.h"
#include "jobs/dispatch/frontend.h"
#include "jobs/job/job.h"
#include "jobs/job/mount.h"
#include "jobs/q3bake/bake.h"
#include "readers/steam/steam_home.h"
#include "scene/report/options.h"
#include "symbols/sidecar.h"

namespace {

using namespace tesk_bake;
using job::Explicit;
using job::Source;
using tesk_test::message_of;

// The members initialise in declaration order, so scratch has to come first: write_duel fills its
// root, and folder is a path inside it. A test asserts made before using folder, since a failed
// write would leave nothing sound to mount.
struct Duel {
  tesk_test::Scratch scratch;
  bool made = reflex::testing::write_duel(scratch.root);
  std::string folder = scratch.path("reflex");
};

// Small textures, sky, probes and minimap keep a bake short. The figures the tests expect come
// from a bake at these settings, so changing one here can change those too.
bake::report::Options small() {
  bake::report::Options o;
  o.map = "duel";
  o.textures_max = 64;
  o.sky_max = 32;
  o.probe_size = 16;
  o.probe_samples = 4;
  o.minimap.resolution = 64;
  return o;
}

TEST(ReflexDispatch, BakesTheDuelMapEndToEnd) {
  Duel d;
  ASSERT_TRUE(d.made);
  bake::report::Options options = small();
  const bake::Frontend f = job::open_frontend(Source{Source::Reflex{{d.folder}}}, options, Explicit{});
  EXPECT_EQ(f.map_names(), std::vector<std::string>{"duel"});
  std::vector<std::string> stages;
  // A stage that reports several times in a row is kept once: "map", "map", "light" gives two
  // entries. A stage that comes back after another one is listed again.
  const bake::Baked baked = f.bake_with(options, [&](std::string_view s, float) {
    if (stages.empty() || stages.back() != s) stages.emplace_back(s);
  });
  const auto& r = baked.report;
  // The streamed element [0] is evaluated only when the expectation fails, which means the list
  // has an element. On a pass the list is empty and is not indexed.
  EXPECT_TRUE(r.unresolved_textures.empty()) << r.unresolved_textures[0];
  EXPECT_TRUE(r.unresolved_models.empty()) << r.unresolved_models[0];
  // The whole note has to match, so a change to the grid (4x2x4 is 32 probes), the spacing or the
  // wording fails here.
  EXPECT_NE(std::find(r.notes.begin(), r.notes.end(),
                      "baked light: 4x2x4 probes at 256 units, 1 inside geometry, 1 reflection probes"),
            r.notes.end());
  EXPECT_NE(std::find(r.notes.begin(), r.notes.end(),
                      "1 prop instances of 1 meshes flattened into 3 triangles (0 instances at a lower LOD, budget 3000000)"),
            r.notes.end());
  // Only the presence of each stage is checked, not its order, and further stages may appear.
  for (std::string_view s : {"map", "brushes", "entities", "props", "light", "sky", "textures"})
    EXPECT_NE(std::find(stages.begin(), stages.end(), s), stages.end()) << s;

  const std::string path = d.scratch.path("duel.tesk");
  q3bake::write(path, baked.level, const_cast<bake::Baked&>(baked).report.symbols);
  const auto lf = tesk::file::LevelFile::read(path);
  const tesk::BakedLevel back = tesk::file::level(lf);
  // load_for finds the sidecar from the level's path. The assertion stops the test unless the
  // sidecar matches the level just written.
  const auto loaded = tesk::symbols::load_for(path);
  ASSERT_TRUE(loaded.status.is<tesk::symbols::Status::Matches>()) << loaded.status.text();

  EXPECT_EQ(back.name, "Duel Room");
  EXPECT_EQ(tesk::map_kind_of(back.meta), tesk::MapKind::Reflex);
  // Spawns without a team are skipped, and the set drops duplicates and order, so any number of
  // spawns per team passes.
  std::set<std::string> teams;
  for (const tesk::Spawn& s : back.spawns)
    if (s.team) teams.insert(*s.team);
  EXPECT_EQ(teams, (std::set<std::string>{"blue", "red"}));
  std::set<std::string> sites;
  for (const auto& s : back.sites) sites.insert(s.name);
  EXPECT_EQ(sites, (std::set<std::string>{"blue", "red"}));
  // The size is asserted first because the next two lines index the list. They also fix the order:
  // push, then teleport.
  ASSERT_EQ(back.triggers.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<tesk::TriggerPush>(back.triggers[0].kind));
  EXPECT_TRUE(std::holds_alternative<tesk::TriggerTeleport>(back.triggers[1].kind));
  ASSERT_EQ(back.teleport_dests.size(), 1u);
  EXPECT_EQ(back.punctual_lights.size(), 3u);
  EXPECT_TRUE(back.light_grid.has_value());
  EXPECT_EQ(back.probes.size(), 1u);
  EXPECT_FALSE(back.skies.empty());
  EXPECT_EQ(back.hurt_volumes.size(), 1u);
  std::set<std::string> names;
  // Names are gathered in a set, so each count below is 0 or 1. Materials beyond the four listed
  // do not fail the test.
  for (const auto& m : back.materials) names.insert(m.name);
  for (std::string_view n : {"env/floor", "env/wall", "env/liquids/lava", "models/lamp_mat"})
    EXPECT_EQ(names.count(std::string(n)), 1u) << n;
}

TEST(ReflexDispatch, SameLevelAtOneAndFourThreads) {
  Duel d;
  ASSERT_TRUE(d.made);
  std::vector<std::vector<uint8_t>> files;
  // Each thread count opens its own frontend and writes its own file, t1.tesk or t4.tesk, so the
  // second bake reuses no result held by the first frontend.
  for (size_t threads : {size_t(1), size_t(4)}) {
    tesk::pool::set_threads(threads);
    bake::report::Options options = small();
    bake::Baked baked = job::open_frontend(Source{Source::Reflex{{d.folder}}}, options, Explicit{}).bake_with(options, {});
    const std::string path = d.scratch.path("t" + std::to_string(threads) + ".tesk");
    q3bake::write(path, baked.level, baked.report.symbols);
    files.push_back(tesk::fs::read_file(path));
  }
  // The thread count outlives the loop, so it is replaced here and later tests do not inherit four
  // threads.
  tesk::pool::set_threads(0);
  EXPECT_EQ(files[0], files[1]);
}

TEST_F(SteamHome, ReflexSteamMountsOrNamesTheFolder) {
  bake::report::Options o;
  // The same Source is opened before and after the install is written. The first open fails and
  // the second succeeds, so the Steam search runs on opening, not when the Source is built.
  const Source steam{Source::Reflex{{"steam"}}};
  EXPECT_EQ(message_of([&] { job::open_frontend(steam, o, Explicit{}); }),
            "--reflex steam: no Reflex Arena install (steamapps/common/reflexfps) in the local Steam libraries");
  const fs::path client = root / "home/.local/share/Steam";
  // The client folder is listed as its own library, so the game written under its steamapps/common
  // is found through this file.
  write(client / "steamapps/libraryfolders.vdf", folders_vdf({{client, ""}}));
  write(client / "steamapps/common/reflexfps/maps/dm1.map", "global\n");
  EXPECT_EQ(job::open_frontend(steam, o, Explicit{}).map_names(), std::vector<std::string>{"dm1"});
  // "steam" among other paths is a path like any other.
  EXPECT_EQ(message_of([&] { job::open_frontend(Source{Source::Reflex{{"steam", "x"}}}, o, Explicit{}); }),
            "--reflex steam: steam is not a directory or a .map file");
}

}  // namespace
