// The Call of Duty frontends: each kind opens its install (and its Steam folder for
// "steam") under the flag's context and logs its maps; the listings leave out the
// common, patch and load fastfiles; the Black Ops III bake refuses without reading.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/log.h"
#include "engines/iw/install_writer.h"
#include "jobs/dispatch/frontend.h"
#include "jobs/job/job.h"
#include "readers/pk3/scratch.h"
#include "readers/steam/steam_home.h"
#include "scene/report/options.h"

namespace tesk_bake::job::iw_mount_test {
namespace {

using tesk_test::message_of;
using tesk_test::iw::InstallGame;
using Strings = std::vector<std::string>;

bake::Frontend open(const Source& s) {
  bake::report::Options o;
  return open_frontend(s, o, Explicit{});
}

struct Kind {
  Source source;
  InstallGame game;
  const char* steam_folder;
  size_t alternative;
};

// The frontend's alternatives in their fixed order: q3, source, source2, cod4, bo1, bo3,
// halo2, mw2, ...
std::vector<Kind> kinds(const std::string& path) {
  return {{Source{Source::Cod4{path}}, InstallGame::Cod4, "Call of Duty 4", 3},
          {Source{Source::Bo1{path}}, InstallGame::Bo1, "Call of Duty Black Ops", 4},
          {Source{Source::Mw2{path}}, InstallGame::Mw2, "Call of Duty Modern Warfare 2", 7}};
}

TEST(IwMount, OpensEachInstallAndListsItsMaps) {
  tesk_test::Scratch t;
  const std::string root = t.path("game");
  const std::string bare = t.dir("bare");
  const std::vector<Kind> at_root = kinds(root), at_bare = kinds(bare);
  for (size_t i = 0; i < at_root.size(); ++i) {
    const Kind& k = at_root[i];
    SCOPED_TRACE(k.source.flag());
    fs::remove_all(root);
    const fs::path zone = tesk_test::iw::write_install(root, k.game, "mp_yard", "{\n\"classname\" \"worldspawn\"\n}\n");
    tesk::log::Capture logs(tesk::log::Level::Info);
    const bake::Frontend f = open(k.source);
    EXPECT_EQ(f.v.index(), k.alternative);
    EXPECT_EQ(f.map_names(), Strings{"mp_yard"});
    EXPECT_EQ(logs.lines(), Strings{fmt::format("INFO tesk_bake::job: 1 maps under {}, 1 archives under {}/main",
                                                zone.string(), root)});
    // A folder the kind cannot open fails under the flag and the folder.
    const std::string m = message_of([&] { open(at_bare[i].source); });
    EXPECT_EQ(m.rfind(fmt::format("{} {}: ", k.source.flag(), bare), 0), 0u) << m;
  }
}

TEST(IwMount, BlackOpsThreeListsAndRefusesWithoutReading) {
  tesk_test::Scratch t;
  for (const char* stem : {"zm_zod", "mp_x", "mp_common", "mp_x_all", "mp_x_patch", "en_zm_zod"})
    t.put(std::string("game/zone/") + stem + ".ff", "");
  tesk::log::Capture logs(tesk::log::Level::Info);
  const bake::Frontend f = open(Source{Source::Bo3{t.path("game")}});
  EXPECT_EQ(f.v.index(), 5u);
  EXPECT_EQ(f.map_names(), (Strings{"mp_x", "zm_zod"}));
  EXPECT_EQ(logs.lines(), Strings{"INFO tesk_bake::job: 2 maps under " + t.path("game/zone")});
  // The zone folder is gone: the bake still only refuses, reading nothing.
  fs::remove_all(t.path("game"));
  for (const char* map : {"zm_zod", "mp_none"}) {
    bake::report::Options o;
    o.map = map;
    EXPECT_EQ(message_of([&] { f.bake_with(o, tesk::Progress{}); }),
              fmt::format("the Black Ops III reader cannot bake {} yet; it reads a zone's asset index but no asset "
                          "bodies.",
                          map));
  }
}

class IwSteam : public SteamHome {};

TEST_F(IwSteam, SteamFindsTheFolderWithAZoneFolder) {
  std::vector<Kind> all = kinds("steam");
  all.push_back({Source{Source::Bo3{"steam"}}, InstallGame::Cod4, "Call of Duty Black Ops III", 5});
  for (const Kind& k : all)
    EXPECT_EQ(message_of([&] { open(k.source); }),
              fmt::format("{} steam: no {} folder in the local Steam libraries", k.source.flag(), k.steam_folder));

  // The first library holds the folders without a zone folder; the second the installs.
  const fs::path empty = library("empty"), lib = library("lib");
  write(root / "home/.local/share/Steam/steamapps/libraryfolders.vdf", folders_vdf({{empty, ""}, {lib, ""}}));
  for (const Kind& k : all) {
    SCOPED_TRACE(k.source.flag());
    fs::create_directories(empty / "steamapps/common" / k.steam_folder / "main");
    const fs::path install = lib / "steamapps/common" / k.steam_folder;
    if (k.alternative == 5) {
      fs::create_directories(install / "zone");
      std::ofstream(install / "zone/mp_x.ff") << "";
    } else {
      tesk_test::iw::write_install(install, k.game, "mp_yard", "{\n}\n");
    }
    const bake::Frontend f = open(k.source);
    EXPECT_EQ(f.v.index(), k.alternative);
    EXPECT_EQ(f.map_names(), Strings{k.alternative == 5 ? "mp_x" : "mp_yard"});
  }
  // A folder that is found but does not open fails under the resolved folder.
  fs::remove_all(lib / "steamapps/common/Call of Duty Black Ops/zone/Common");
  const std::string bo1 = (lib / "steamapps/common/Call of Duty Black Ops").string();
  const std::string m = message_of([&] { open(Source{Source::Bo1{"steam"}}); });
  EXPECT_EQ(m, "--bo1 " + bo1 + ": " + bo1 + "/zone holds no Common folder; Black Ops keeps its maps there");
}

}  // namespace
}  // namespace tesk_bake::job::iw_mount_test
