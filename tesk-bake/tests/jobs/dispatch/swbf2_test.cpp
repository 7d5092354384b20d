// Battlefront II installs through the dispatch: mounting (the install, GameData and
// `_lvl_pc` folders, "steam"), the map list, and the synthetic tat2 map baked, written
// and read back strictly with its sidecar, the same at one and four threads.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/fs.h"
#include "core/pool.h"
#include "engines/swbf2/tat2.h"
#include "file/level_file.h"
#include "jobs/dispatch/frontend.h"
#include "jobs/job/job.h"
#include "jobs/q3bake/bake.h"
#include "level/build.h"
#include "readers/pk3/scratch.h"
#include "readers/steam/steam_home.h"
#include "scene/report/options.h"
#include "symbols/sidecar.h"

namespace {

using namespace tesk_bake;
using job::Explicit;
using job::Source;
using tesk_test::message_of;

// Shared starting point for the tests here: one map, with low caps on texture, sky, probe and
// minimap sizes. The mode argument ends up in swbf2_mode and decides which mode layer is baked on
// top of conquest, so a test that needs the flag site has to pass "ctf".
bake::report::Options small(const std::string& mode = "conquest") {
  bake::report::Options o;
  o.map = "tat2";
  o.swbf2_mode = mode;
  o.textures_max = 64;
  o.sky_max = 32;
  o.probe_size = 16;
  o.probe_samples = 4;
  o.minimap.resolution = 64;
  return o;
}

TEST(Swbf2Dispatch, MountsTheInstallItsGameDataAndItsLevelFolder) {
  tesk_test::Scratch t;
  swbf2_test::write_tat2(t.root);
  // The empty path is the scratch root, which stands for the install itself. The other two entries
  // are the deeper folders a user may pick instead.
  for (const std::string& path : {t.path(""), t.path("GameData"), t.path("GameData/data/_lvl_pc")}) {
    bake::report::Options o = small();
    // The whole list is compared, so a map found twice through nested folders would fail as surely
    // as a missing one.
    EXPECT_EQ(job::open_frontend(Source{Source::Swbf2{path}}, o, Explicit{}).map_names(),
              std::vector<std::string>{"tat2"})
        << path;
  }
  bake::report::Options o = small();
  const std::string none = t.dir("empty");
  // The folder appears twice in the message: first as the value given to the flag, then as the
  // place that was searched.
  EXPECT_EQ(message_of([&] { job::open_frontend(Source{Source::Swbf2{none}}, o, Explicit{}); }),
            "--swbf2 " + none + ": " + none +
                ": no `common.lvl` here, under `GameData/data/_lvl_pc` or under `data/_lvl_pc`. Point the swbf2 "
                "source at the install or at the `_lvl_pc` folder");
}

TEST(Swbf2Dispatch, BakesTat2EndToEnd) {
  tesk_test::Scratch t;
  swbf2_test::write_tat2(t.root);
  bake::report::Options options = small("ctf");
  const bake::Frontend f = job::open_frontend(Source{Source::Swbf2{t.path("")}}, options, Explicit{});
  bake::Baked baked = f.bake_with(options, {});
  const auto& r = baked.report;
  // The width of 10 in the format counts the 0x prefix, so the hash is padded to eight hex digits:
  // 0x1a2b would read 0x00001a2b. Both modes are named in the note because ctf is baked together
  // with conquest.
  EXPECT_NE(std::find(r.notes.begin(), r.notes.end(),
                      fmt::format("mode layer {:#010x} of conquest, ctf", swbf2_test::hash("tat2_ctf"))),
            r.notes.end());

  const std::string path = t.path("tat2.tesk");
  // The symbols go in along with the level so that a sidecar exists for load_for, which is given
  // only the level's path and must report a match with that very file.
  q3bake::write(path, baked.level, baked.report.symbols);
  const tesk::BakedLevel back = tesk::file::level(tesk::file::LevelFile::read(path));
  const auto loaded = tesk::symbols::load_for(path);
  ASSERT_TRUE(loaded.status.is<tesk::symbols::Status::Matches>()) << loaded.status.text();

  EXPECT_EQ(tesk::map_kind_of(back.meta), tesk::MapKind::Swbf2);
  // Stops the test on a wrong count, since the next lines index both sites. Their order is part of
  // what is checked.
  ASSERT_EQ(back.sites.size(), 2u);
  EXPECT_EQ(back.sites[0].kind, tesk::SiteKind::Capture);
  EXPECT_EQ(back.sites[1].kind, tesk::SiteKind::Flag);
  // The team spawns at the path nodes (set onto the terrain by the spawn pass), besides
  // what the passes add.
  std::vector<std::pair<float, float>> team;
  // Only x and z are kept, because the height comes from the terrain and not from the path node.
  // The team filter leaves out spawns of other kinds and teams.
  for (const tesk::Spawn& s : back.spawns)
    if (s.kind == tesk::SpawnKind::Team && s.team == "1") team.emplace_back(s.pos.x, s.pos.z);
  EXPECT_EQ(team, (std::vector<std::pair<float, float>>{{64, 96}, {-64, 96}}));
  auto kinds = [&](tesk::ColliderKind k) {
    return std::count_if(back.colliders.begin(), back.colliders.end(), [&](const auto& c) { return c.kind == k; });
  };
  EXPECT_GT(kinds(tesk::ColliderKind::Patch), 0) << "terrain prisms";
  EXPECT_GT(kinds(tesk::ColliderKind::Prop), 0) << "the building's primitive hulls";
  EXPECT_FALSE(back.props.props.empty());
  EXPECT_EQ(back.punctual_lights.size(), 1u);
  EXPECT_TRUE(back.punctual_lights[0].baked);
  ASSERT_FALSE(back.skies.empty());
  ASSERT_FALSE(back.profiles.empty());
  const auto& profile = back.profiles[0];
  EXPECT_TRUE(profile.sun);
  EXPECT_EQ(profile.fog_mode, tesk::FogMode::Linear);
  // Exact float comparison is fine here: 320 and 8000 are whole numbers that a float holds without
  // rounding.
  EXPECT_EQ(profile.fog_start, 320.0f);
  EXPECT_EQ(profile.fog_end, 8000.0f);
}

TEST(Swbf2Dispatch, SameLevelAtOneAndFourThreads) {
  tesk_test::Scratch t;
  swbf2_test::write_tat2(t.root);
  std::vector<std::vector<uint8_t>> files;
  for (size_t threads : {size_t(1), size_t(4)}) {
    // The thread count is set for the pool as a whole, not passed to the bake, so it has to be in
    // place before the front end is opened.
    tesk::pool::set_threads(threads);
    bake::report::Options options = small();
    bake::Baked baked = job::open_frontend(Source{Source::Swbf2{t.path("")}}, options, Explicit{}).bake_with(options, {});
    // Each run writes its own file, t1.tesk and t4.tesk, so the second bake cannot overwrite the
    // first.
    const std::string path = t.path("t" + std::to_string(threads) + ".tesk");
    q3bake::write(path, baked.level, baked.report.symbols);
    files.push_back(tesk::fs::read_file(path));
  }
  // Without this, tests that run later in the same process would inherit the four threads of the
  // last round.
  tesk::pool::set_threads(0);
  // Compares the files byte for byte, so even a change in the order of otherwise equal records
  // between thread counts fails.
  EXPECT_EQ(files[0], files[1]);
}

TEST_F(SteamHome, Swbf2SteamMountsOrSaysItFoundNone) {
  bake::report::Options o = small();
  const Source steam{Source::Swbf2{"steam"}};
  // This has to run before the library below is created. The same source is opened again
  // afterwards and must then succeed, so a failed search may not be remembered.
  EXPECT_EQ(message_of([&] { job::open_frontend(steam, o, Explicit{}); }),
            "--swbf2 steam: no Star Wars Battlefront II Classic install in the local Steam libraries");
  const fs::path client = root / "home/.local/share/Steam";
  // The client folder is listed as a library of its own, and the install is then placed under that
  // library's steamapps/common.
  write(client / "steamapps/libraryfolders.vdf", folders_vdf({{client, ""}}));
  swbf2_test::write_tat2(client / "steamapps/common/Star Wars Battlefront II Classic");
  EXPECT_EQ(job::open_frontend(steam, o, Explicit{}).map_names(), std::vector<std::string>{"tat2"});
}

}  // namespace
