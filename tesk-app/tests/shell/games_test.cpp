#include "shell/games.h"

#include <gtest/gtest.h>

#include "readers/steam/steam_home.h"
#include "shell/settings.h"

namespace tesk_app::games {
namespace {
namespace bg = tesk_bake::games;
using settings::Mode;

// A Steam client in the home's ~/.local/share/Steam with a second library named by its
// libraryfolders.vdf: Quake III Arena installed whole in the client, Team Fortress 2
// whole and Counter-Strike: Source without its probe file in the second library.
class SteamTree : public SteamHome {
 protected:
  void SetUp() override {
    SteamHome::SetUp();
    client = root / "home" / ".local" / "share" / "Steam";
    fs::create_directories(client / "steamapps" / "common");
    client = fs::canonical(client);
    second = library("second");
    write(client / "steamapps" / "libraryfolders.vdf", folders_vdf({{second, "\"440\" \"1\"\n\"240\" \"1\"\n"}}));
    manifest(client, 2200, "Quake 3 Arena", "4");
    write(client / "steamapps/common/Quake 3 Arena/baseq3/pak0.pk3", "pk");
    manifest(second, 440, "Team Fortress 2", "4");
    write(second / "steamapps/common/Team Fortress 2/tf/tf2_misc_dir.vpk", "vpk");
    manifest(second, 240, "Counter-Strike Source", "4");
    fs::create_directories(second / "steamapps/common/Counter-Strike Source/cstrike");
    // Urban Terror in a folder of its own, chosen by the user.
    urt = root / "games" / "UrbanTerror43";
    fs::create_directories(urt / "q3ut4");
  }
  fs::path client, second, urt;
};

TEST_F(SteamTree, ResolutionFollowsTheEntries) {
  const auto libraries = scan_libraries();
  ASSERT_EQ(libraries.size(), 2u);
  EXPECT_EQ(libraries[0].path, second);  // the libraries the client names, then the client
  EXPECT_EQ(libraries[1].path, client);

  settings::Settings s;
  s.game("q3") = {Mode::Manual, "", {}};                     // manual without a folder
  s.game("urt") = {Mode::Auto, (urt / "q3ut4").string(), {}};  // no Steam app: checked at the folder
  s.game("tf2") = {Mode::Auto, "/nowhere", {}};              // auto: Steam, whatever the folder
  s.game("hl2") = {Mode::Manual, (root / "nothing").string(), {}};
  const Detections d = resolve(s, libraries);

  std::vector<std::string> ids;
  for (const auto& [id, _] : d) ids.push_back(id);
  EXPECT_EQ(ids, (std::vector<std::string>{"apex", "bo1", "bo3", "cod4", "cs2", "csgo", "css", "deadlock", "halo2",
                                            "hl2", "mw2", "ow2", "q3", "quakelive", "reflex", "swbf2", "tf2", "urt",
                                            "valorant"}));
  const fs::path tf2 = second / "steamapps/common/Team Fortress 2";
  const fs::path css = second / "steamapps/common/Counter-Strike Source";
  const struct {
    const char* id;
    bg::Detection want;
  } cases[] = {
      {"q3", bg::Missing{}},  // though Steam has it
      {"urt", bg::Found{urt, {urt / "q3ut4"}, std::nullopt}},
      {"tf2", bg::Found{tf2, {tf2 / "tf"}, bg::SteamInfo{"77", true}}},
      {"css", bg::Invalid{css, "no cstrike/cstrike_pak_dir.vpk in it"}},
      {"hl2", bg::Invalid{root / "nothing", "there is no such folder"}},
      {"csgo", bg::Missing{}},  // no entry and no Steam app
      {"apex", bg::Missing{}},
  };
  for (const auto& c : cases) EXPECT_EQ(d.at(c.id), c.want) << c.id;

  // Without an entry Quake III is found through Steam.
  s.games.erase("q3");
  const fs::path q3 = client / "steamapps/common/Quake 3 Arena";
  EXPECT_EQ(resolve(s, libraries).at("q3"), bg::Detection(bg::Found{q3, {q3 / "baseq3"}, bg::SteamInfo{"77", true}}));
  // Before any scan every Steam game is missing.
  EXPECT_EQ(resolve(s, {}).at("q3"), bg::Detection(bg::Missing{}));
}

}  // namespace
}  // namespace tesk_app::games
