// A Source 2 job's frontend over a synthetic Counter-Strike 2-like folder: its paths,
// the map's own archive beside each mounted root, the Steam switch under a stand-in
// home folder, and a bake of a map it does not hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "core/fs.h"
#include "core/log.h"
#include "core/pool.h"
#include "engines/source2/support/cs2_map.h"
#include "geometry/meta.h"
#include "jobs/q3bake/bake.h"
#include "engines/source2/support/game_folder.h"
#include "jobs/dispatch/frontend.h"
#include "jobs/job/job.h"
#include "scene/report/options.h"

namespace tesk_bake {
namespace {

using job::Source;
using source2::test::bytes_of;
using source2::test::cs2_like;
using tesk_test::message_of;

// game/csgo: pak01 holds de_dust2 whole, and the vmap of cs_office whose world lives in
// maps/cs_office.vpk; a loose override, excluded names, and a map archive My_Map.vpk.
std::string cs2(const tesk_test::Scratch& t, const std::string& root) {
  return cs2_like(t, root,
                  {{"maps/de_dust2.vmap_c", bytes_of("m")},
                   {"maps/de_dust2/world.vwrld_c", bytes_of("w")},
                   {"maps/cs_office.vmap_c", bytes_of("m")},
                   {"maps/lobby_mapveto.vmap_c", bytes_of("m")},
                   {"maps/lobby_mapveto/world.vwrld_c", bytes_of("w")},
                   {"readme.txt", bytes_of("archived")}},
                  {{"readme.txt", bytes_of("loose")}}, {"My_Map", "cs_office", "x_vanity"});
}

TEST(MountSource2, PathsAndTheMapArchive) {
  tesk_test::Scratch t;
  const std::string g = cs2(t, "cs2");
  const Source s{Source::Source2{{g}, false}};
  bake::report::Options o;
  const bake::Frontend f = job::open_frontend(s, o, job::Explicit{});
  EXPECT_EQ(f.map_names(), (std::vector<std::string>{"My_Map", "cs_office", "de_dust2"}));
  const auto& vfs = std::get<bake::Frontend::Source2>(f.v).vfs;
  EXPECT_EQ(vfs.read("README.TXT"), bytes_of("loose"));
  const size_t plain = vfs.sources().size();

  // The map's archive beside the root is mounted when its world is not reachable yet.
  bake::report::Options office;
  office.map = "cs_office";
  const bake::Frontend fo = job::open_frontend(s, office, job::Explicit{});
  EXPECT_EQ(std::get<bake::Frontend::Source2>(fo.v).vfs.sources().size(), plain + 1);
  EXPECT_TRUE(std::get<bake::Frontend::Source2>(fo.v).vfs.contains("maps/cs_office/world.vwrld_c"));
  bake::report::Options dust;
  dust.map = "de_dust2";
  EXPECT_EQ(std::get<bake::Frontend::Source2>(job::open_frontend(s, dust, job::Explicit{}).v).vfs.sources().size(), plain);
  // A map given as a .vpk file mounts and becomes its stem.
  bake::report::Options file;
  file.map = g + "/maps/My_Map.vpk";
  const bake::Frontend ff = job::open_frontend(Source{Source::Source2{{}, false}}, file, job::Explicit{});
  EXPECT_EQ(file.map, "My_Map");
  EXPECT_TRUE(std::get<bake::Frontend::Source2>(ff.v).vfs.contains("maps/my_map/world.vwrld_c"));

  const std::string numbered = g + "/pak01_000.vpk";
  EXPECT_EQ(message_of([&] { job::open_frontend(Source{Source::Source2{{numbered}, false}}, o, job::Explicit{}); }),
            "--source2 " + numbered + ": " + numbered + ": a numbered archive; point at the *_dir.vpk beside it instead");
  // The bake reaches the Source 2 importer, which looks for the map.
  bake::report::Options missing;
  missing.map = "missing";
  EXPECT_EQ(message_of([&] { f.bake_with(missing, tesk::Progress{}); }),
            "maps/missing.vmap_c is not in the search path");
  EXPECT_TRUE(job::open_frontend(Source{Source::Source2{{}, false}}, o, job::Explicit{}).map_names().empty());
}

// HOME and XDG_DATA_HOME as they were, whatever way the test ends.
struct Home {
  std::optional<std::string> home, xdg;
  explicit Home(const std::string& to) {
    if (const char* h = std::getenv("HOME")) home = h;
    if (const char* x = std::getenv("XDG_DATA_HOME")) xdg = x;
    ::setenv("HOME", to.c_str(), 1);
    ::unsetenv("XDG_DATA_HOME");
  }
  ~Home() {
    home ? ::setenv("HOME", home->c_str(), 1) : ::unsetenv("HOME");
    if (xdg) ::setenv("XDG_DATA_HOME", xdg->c_str(), 1);
  }
};

TEST(MountSource2, SteamSwitch) {
  tesk_test::Scratch t;
  Home home(t.root.string());
  t.put(".steam/steam/steamapps/libraryfolders.vdf",
        fmt::format("\"libraryfolders\" {{ \"0\" {{ \"path\" \"{}\" }} }}", t.path("lib")));
  t.dir("lib/steamapps");
  cs2(t, "lib/steamapps/common/Counter-Strike Global Offensive");
  cs2_like(t, "lib/steamapps/common/Deadlock", {{"maps/dl_a.vmap_c", bytes_of("m")}}, {}, {"dl_hideout"}, "citadel");
  const Source s{Source::Source2{{}, true}};
  {
    tesk::log::Capture logs(tesk::log::Level::Info);
    bake::report::Options o;
    const bake::Frontend f = job::open_frontend(s, o, job::Explicit{});
    EXPECT_EQ(f.map_names(), (std::vector<std::string>{"My_Map", "cs_office", "de_dust2", "dl_hideout"}));
    auto lines = logs.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].starts_with("INFO tesk_bake::job: mounted ") && lines[0].ends_with("/game/csgo")) << lines[0];
    EXPECT_TRUE(lines[1].ends_with("/game/citadel")) << lines[1];
  }
  {
    tesk::log::Capture logs(tesk::log::Level::Info);
    bake::report::Options o;
    o.map = "dl_hideout";
    const bake::Frontend f = job::open_frontend(s, o, job::Explicit{});
    EXPECT_EQ(f.map_names(), (std::vector<std::string>{"dl_hideout"}));
    EXPECT_EQ(logs.lines().size(), 1u);
  }
}

}  // namespace
// The synthetic map baked in process at one and eight threads: byte-identical levels.
TEST(Source2Dispatch, SameLevelAtOneAndEightThreads) {
  tesk_bake::source2::test::Cs2Map m;
  std::vector<std::vector<uint8_t>> files;
  for (size_t threads : {size_t(1), size_t(8)}) {
    tesk::pool::set_threads(threads);
    bake::report::Options o;
    o.map = "m";
    o.textures_max = 64;
    o.sky_max = 32;
    o.probe_size = 16;
    o.probe_samples = 4;
    o.minimap.resolution = 64;
    tesk::log::Capture log(tesk::log::Level::Warn);
    bake::Baked baked =
        job::open_frontend(Source{Source::Source2{{m.f.scratch.dir("g")}, false}}, o, job::Explicit{}).bake_with(o, {});
    EXPECT_EQ(tesk::map_kind_of(baked.level.meta), tesk::MapKind::Source2);
    // The report carries the lightmap, probe, sun and exposure notes; the level its
    // lightmap, reflection probes, light grid and sky.
    for (std::string_view prefix : {"lit from the irradiance lightmap", "props lit from", "sun [", "exposure "})
      EXPECT_TRUE(std::any_of(baked.report.notes.begin(), baked.report.notes.end(),
                              [&](const std::string& n) { return n.starts_with(prefix); }))
          << prefix;
    EXPECT_FALSE(baked.level.lightmaps.empty());
    EXPECT_FALSE(baked.level.probes.empty());
    EXPECT_TRUE(baked.level.light_grid);
    EXPECT_FALSE(baked.level.skies.empty());
    const std::string path = m.f.scratch.path("t" + std::to_string(threads) + ".tesk");
    q3bake::write(path, baked.level, baked.report.symbols);
    files.push_back(tesk::fs::read_file(path));
  }
  tesk::pool::set_threads(0);
  ASSERT_GT(files[0].size(), 1000u);
  EXPECT_EQ(files[0], files[1]);
}

}  // namespace tesk_bake
