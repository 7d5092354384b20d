#include "jobs/games/games.h"

#include <gtest/gtest.h>

#include "core/error.h"
#include "jobs/dispatch/frontend.h"
#include "jobs/job/mount.h"
#include "readers/pk3/zip_writer.h"
#include "readers/steam/steam_home.h"

using namespace tesk_bake;
using games::Detection;
using games::Found;
using games::Invalid;

namespace {

const games::Game& row(std::string_view id) {
  const games::Game* g = games::game(id);
  EXPECT_NE(g, nullptr) << id;
  return *g;
}

// Makes a real-looking install of `g` under `root`: every game folder and the probe.
void install(const games::Game& g, const fs::path& root) {
  fs::create_directories(root);
  for (std::string_view f : g.folders) fs::create_directories(root / fs::path(f));
  if (g.probe.empty()) return;
  fs::path p = root / fs::path(g.probe);
  fs::create_directories(p.parent_path());
  // Probes without an extension are folders ("zone", "maps", "q3ut4").
  if (p.has_extension()) std::ofstream(p) << "x";
  else fs::create_directories(p);
}

}  // namespace

TEST(Games, CatalogueAndLookup) {
  ASSERT_EQ(games::catalogue().size(), 19u);
  EXPECT_EQ(games::game("Q3"), nullptr);
  EXPECT_EQ(games::game("q3"), &games::catalogue().front());
  EXPECT_EQ(games::catalogue().back().id, "ow2");
}

TEST(Games, Availability) {
  const std::vector<std::string_view> all = {"q3",  "source", "source2", "apex", "cod4",  "bo1",
                                             "bo3", "halo2",  "mw2",     "reflex", "swbf2"};
  std::vector<std::string_view> unavailable;
  for (const games::Game& g : games::catalogue()) {
    std::optional<std::string> why = g.available_among(all);
    if (why) {
      unavailable.push_back(g.id);
      EXPECT_EQ(*why, *g.note);
    }
    // This build's own importers.
    std::optional<std::string> here = g.available();
    bool built = std::find(job::engines().begin(), job::engines().end(), g.engine) != job::engines().end();
    if (g.note) EXPECT_EQ(here, std::string(*g.note)) << g.id;
    else if (!built) EXPECT_EQ(here, "needs files this tool cannot make itself") << g.id;
    else EXPECT_EQ(here, std::nullopt) << g.id;
    if (g.id == "cs2" || g.id == "deadlock") EXPECT_EQ(here, std::nullopt) << g.id << " bakes";
    if (g.id == "css" || g.id == "tf2" || g.id == "hl2" || g.id == "csgo") EXPECT_EQ(here, std::nullopt) << g.id << " bakes";
    if (g.id == "apex") EXPECT_EQ(here, std::nullopt) << g.id << " bakes";
  }
  EXPECT_EQ(unavailable, (std::vector<std::string_view>{"quakelive", "bo3", "valorant", "ow2"}));
}

TEST_F(SteamHome, JudgingAFolder) {
  EXPECT_EQ(row("q3").at(root / "none", std::nullopt), Detection(Invalid{root / "none", "there is no such folder"}));
  fs::create_directories(root / "q3");
  EXPECT_EQ(row("q3").at(root / "q3", std::nullopt), Detection(Invalid{root / "q3", "no baseq3/pak0.pk3 in it"}));
  EXPECT_EQ(row("urt").at(root / "q3", std::nullopt),
            Detection(Invalid{root / "q3", "no q3ut4 in it: pick the folder that holds q3ut4"}));

  // The user picks cstrike inside an install that has no hl2 folder.
  fs::path css = root / "css";
  fs::create_directories(css / "cstrike");
  std::ofstream(css / "cstrike/cstrike_pak_dir.vpk") << "x";
  Detection d = row("css").check(css / "cstrike");
  ASSERT_TRUE(std::holds_alternative<Found>(d));
  EXPECT_EQ(std::get<Found>(d), (Found{css, {css / "cstrike"}, std::nullopt}));
  // Nothing up the chain: the reason is the picked folder's own.
  EXPECT_EQ(row("css").check(root / "q3"),
            Detection(Invalid{root / "q3", "no cstrike/cstrike_pak_dir.vpk in it"}));
}

// Folders chosen for a Quake III-format game that have no baseq3/pak0.pk3 (OpenArena's
// baseoa, its parent, a folder of loose maps) are taken when their file system lists a
// map; a folder of archives without one keeps the probe's reason, and an archive that does
// not open gives its own.
TEST_F(SteamHome, QuakeThreeFoldersByTheirMaps) {
  namespace zip = tesk_test::zip;
  auto pk3 = [&](const fs::path& p, const std::vector<zip::Entry>& entries) {
    const zip::Bytes b = zip::build(entries);
    write(p, std::string(b.begin(), b.end()));
  };
  const fs::path game = root / "openarena", base = game / "baseoa";
  pk3(base / "pak1-maps.pk3", {zip::deflated("maps/oa_dm1.bsp", "IBSP"), zip::deflated("levelshots/oa_dm1.jpg", "j")});
  pk3(base / "pak4-textures.pk3", {zip::deflated("textures/base/wall.jpg", "j")});
  fs::create_directories(game / "aaa-empty");  // before baseoa in byte order, with no map
  const fs::path textures = root / "textures-only";
  pk3(textures / "pak4-textures.pk3", {zip::deflated("textures/base/wall.jpg", "j")});
  pk3(textures / "pak5-misc.pk3", {zip::deflated("maps/oa_dm1/readme.txt", "x"), zip::deflated("oa_dm2.bsp", "IBSP")});
  const fs::path loose = root / "loose";
  write(loose / "Maps" / "Room.BSP", "IBSP");
  const fs::path broken = root / "broken";
  write(broken / "pak0.pk3", "not a zip at all, just text");

  const struct {
    const char* id;
    fs::path chosen;
    Detection want;
  } cases[] = {
      {"q3", base, Found{base, {base}, std::nullopt}},
      {"q3", game, Found{game, {base}, std::nullopt}},
      {"q3", loose, Found{loose, {loose}, std::nullopt}},
      {"urt", base, Found{base, {base}, std::nullopt}},
      {"q3", textures, Invalid{textures, "no baseq3/pak0.pk3 in it"}},
      {"urt", textures, Invalid{textures, "no q3ut4 in it: pick the folder that holds q3ut4"}},
      {"q3", broken, Invalid{broken, (broken / "pak0.pk3").string() + ": no zip end-of-central-directory"}},
      {"q3", root / "none", Invalid{root / "none", "there is no such folder"}},
      // Only Quake III-format games look at maps.
      {"css", base, Invalid{base, "no cstrike/cstrike_pak_dir.vpk in it"}},
  };
  for (const auto& c : cases) EXPECT_EQ(row(c.id).check(c.chosen), c.want) << c.id << " " << c.chosen;
  // An install with its pak0 stays judged by it: the root and its base folder.
  const fs::path q3 = root / "q3";
  pk3(q3 / "baseq3" / "pak0.pk3", {zip::deflated("maps/q3dm1.bsp", "IBSP")});
  EXPECT_EQ(row("q3").check(q3 / "baseq3"), Detection(Found{q3, {q3 / "baseq3"}, std::nullopt}));
  // The found folder is what a bake mounts.
  EXPECT_EQ(row("q3").source(std::get<Found>(row("q3").check(game)).folders, {}),
            (job::Source{job::Source::Pk3{{base.string()}}}));
}

TEST_F(SteamHome, DetectingEveryGameInALibrary) {
  fs::path lib = library("lib");
  std::vector<steam::Library> libs = {{lib, {}}};
  for (const games::Game& g : games::catalogue()) {
    if (g.steam_folder.empty()) {
      EXPECT_EQ(g.detect(libs), Detection(games::Missing{})) << g.id;
      continue;
    }
    fs::path dir = lib / "steamapps/common" / fs::path(g.steam_folder);
    install(g, dir);
    uint32_t app = g.steam_apps.front();
    manifest(lib, app, std::string(g.steam_folder), "4");
    Detection d = g.detect(libs);
    ASSERT_TRUE(std::holds_alternative<Found>(d)) << g.id;
    const Found& f = std::get<Found>(d);
    EXPECT_EQ(f.root, dir) << g.id;
    EXPECT_EQ(f.steam, (games::SteamInfo{"77", true})) << g.id;
    EXPECT_EQ(f.folders.size(), g.folders.size()) << g.id;
  }
}

TEST_F(SteamHome, DetectionOrder) {
  fs::path a = library("a"), b = library("b");
  std::vector<steam::Library> libs = {{a, {}}, {b, {}}};
  // Modern Warfare 2 under its second app id only.
  const games::Game& mw2 = row("mw2");
  manifest(a, 10180, "mw2dir", "6");
  install(mw2, a / "steamapps/common/mw2dir");
  Detection d = mw2.detect(libs);
  ASSERT_TRUE(std::holds_alternative<Found>(d));
  EXPECT_EQ(std::get<Found>(d).root, a / "steamapps/common/mw2dir");
  EXPECT_EQ(std::get<Found>(d).steam, (games::SteamInfo{"77", false}));

  // The manifest names a folder without the probe; another library has a good copy
  // under the Steam folder name.
  const games::Game& tf2 = row("tf2");
  manifest(a, 440, "tf-broken", "4");
  fs::path good = b / "SteamApps/common/Team Fortress 2";
  fs::create_directories(b / "SteamApps");
  install(tf2, good);
  d = tf2.detect(libs);
  ASSERT_TRUE(std::holds_alternative<Found>(d));
  EXPECT_EQ(std::get<Found>(d).root, good);
  EXPECT_EQ(std::get<Found>(d).steam, (games::SteamInfo{"", std::nullopt}));

  // Only bad candidates: the first one's reason.
  const games::Game& hl2 = row("hl2");
  manifest(a, 220, "hl2-a", "4");
  fs::create_directories(b / "steamapps/common/Half-Life 2");
  EXPECT_EQ(hl2.detect(libs),
            Detection(Invalid{a / "steamapps/common/hl2-a", "no hl2/hl2_misc_dir.vpk in it"}));
}

TEST_F(SteamHome, ReflexListsItsWorkshopLast) {
  fs::path client = root / "home/.local/share/Steam";
  fs::create_directories(client / "steamapps/workshop/content/328070");
  const games::Game& reflex = row("reflex");
  fs::path dir = client / "steamapps/common/reflexfps";
  install(reflex, dir);
  Detection d = reflex.at(dir, std::nullopt);
  ASSERT_TRUE(std::holds_alternative<Found>(d));
  std::vector<fs::path> want = {dir, fs::canonical(client) / "steamapps/workshop/content/328070"};
  EXPECT_EQ(std::get<Found>(d).folders, want);
}

TEST(Games, JobSources) {
  const std::vector<fs::path> folders = {"/g/hl2", "/g/cstrike"}, extra = {"/mods/x"};
  using S = job::Source;
  EXPECT_EQ(row("css").source(folders, extra), (S{S::Source1{{"/g/hl2", "/g/cstrike", "/mods/x"}}}));
  EXPECT_EQ(row("q3").source(folders, {}), (S{S::Pk3{{"/g/hl2", "/g/cstrike"}}}));
  EXPECT_EQ(row("cs2").source(folders, extra), (S{S::Source2{{"/g/hl2", "/g/cstrike", "/mods/x"}, false}}));
  EXPECT_EQ(row("reflex").source(folders, extra), (S{S::Reflex{{"/g/hl2", "/g/cstrike", "/mods/x"}}}));
  EXPECT_EQ(row("apex").source(folders, extra), (S{S::Apex{"/g/hl2"}}));
  EXPECT_EQ(row("halo2").source(folders, extra), (S{S::Halo2{"/g/hl2"}}));
  EXPECT_EQ(row("cod4").source({}, extra), std::nullopt);
  EXPECT_EQ(row("valorant").source(folders, extra), std::nullopt);
  // Paths that are not UTF-8 travel with the bytes replaced.
  EXPECT_EQ(row("bo1").source({fs::path("/g/\xff")}, {}), (S{S::Bo1{"/g/\xEF\xBF\xBD"}}));
}

// Folders may be added to a game whose engine takes a list of them: Quake III, Source,
// Source 2 and Reflex; every other game has one folder.
TEST(Games, TakesFolders) {
  for (const games::Game& g : games::catalogue()) {
    const bool many = g.engine == "q3" || g.engine == "source" || g.engine == "source2" || g.engine == "reflex";
    EXPECT_EQ(g.takes_folders(), many) << g.id;
  }
}

TEST_F(SteamHome, CallOfDutyInstalls) {
  EXPECT_EQ(job::installed("/any/where", "--cod4", "Call of Duty 4"), "/any/where");
  try {
    job::installed("steam", "--cod4", "Call of Duty 4");
    FAIL();
  } catch (const tesk::Error& e) {
    EXPECT_EQ(e.message(), "--cod4 steam: no Call of Duty 4 folder in the local Steam libraries");
  }
  fs::path client = root / "home/.local/share/Steam";
  fs::path other = library("other");
  fs::create_directories(client / "steamapps/common/Call of Duty 4");  // no zone
  fs::create_directories(other / "steamapps/common/Call of Duty 4/zone");
  write(client / "steamapps/libraryfolders.vdf", folders_vdf({{client, ""}, {other, ""}}));
  EXPECT_EQ(job::installed("steam", "--cod4", "Call of Duty 4"),
            (other / "steamapps/common/Call of Duty 4").string());
}
