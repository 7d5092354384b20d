// The Source 2 file system over synthetic game folders: search-path order, archive and
// folder precedence, lookups whatever the case, compiled names, map listing, and the
// Steam games under a stand-in home folder.
#include "engines/source2/resources/vfs/vfs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "core/log.h"
#include "engines/source2/support/game_folder.h"
#include "engines/source2/support/resource_writer.h"

namespace tesk_bake::source2 {
namespace {

using namespace test;
using tesk_test::message_of;
using tesk_test::Scratch;
using kv3::Value;
using vfs::Source2Vfs;

std::string text(const std::optional<std::vector<uint8_t>>& b) {
  // The marker keeps a missing file apart from an empty one, which would give an empty string.
  return b ? std::string(b->begin(), b->end()) : std::string("<none>");
}

TEST(Source2Vfs, SearchPathsMountLastToFirst) {
  Scratch t;
  for (const char* d : {"A", "B", "C"}) t.put(fmt::format("game/{}/who.txt", d), d);
  t.put("game/C/only_c.txt", "C");
  t.put("game/M/who.txt", "M");
  // Entries are resolved against the parent of the folder holding gameinfo.gi, so A means game/A.
  // The key matches in any case, and A is listed twice on purpose: its first place must count. If
  // the fourth entry fixed its rank, B would win who.txt.
  t.put("game/top/gameinfo.gi", gameinfo({{"Game", "A"}, {"Game", "B"}, {"game", "C"}, {"Game", "A"}, {"Mod", "M"}}));
  Source2Vfs v;
  v.add_path(t.path("game/top"));
  EXPECT_EQ(v.sources().size(), 3u);  // A once, M not at all
  EXPECT_EQ(text(v.read("who.txt")), "A");
  EXPECT_EQ(text(v.read("only_c.txt")), "C");

  // Neither folder exists, so mounting fails, and the message lists the entries as written,
  // backslash included.
  t.put("game/none/gameinfo.gi", gameinfo({{"Game", "X"}, {"Game", "Y\\Z"}}));
  EXPECT_EQ(message_of([&] { Source2Vfs().add_game_dir(t.path("game/none")); }),
            t.path("game/none") + ": none of the search paths in gameinfo.gi exist (X, Y\\Z)");

  // Paths from game data stay under the game's root.
  t.put("game/climb/gameinfo.gi", gameinfo({{"Game", "/etc"}, {"Game", "../../x"}, {"Game", "A"}}));
  tesk::log::Capture log;
  Source2Vfs c;
  // Bad entries are skipped with a warning and A is still mounted. The warnings come in reverse
  // order of the listing, ../../x before /etc, because paths are mounted from last to first.
  c.add_game_dir(t.path("game/climb"));
  EXPECT_EQ(c.sources().size(), 1u);
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("search path ../../x leaves"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("search path /etc leaves"), std::string::npos) << lines[1];
  EXPECT_EQ(lines[0].rfind("WARN tesk_bake::source2::vfs: ", 0), 0u);
}

TEST(Source2Vfs, GameSearchPaths) {
  struct Case {
    std::string text, want;
  };
  // Entries are returned as written, in file order and without repeats, so |gameinfo_path| is not
  // expanded here. A Game key holding a block instead of a string is not an entry, which is why
  // that case ends with no entries at all.
  const std::vector<Case> cases = {
      {gameinfo({{"Game", "csgo"}, {"Game", "|gameinfo_path|."}, {"GAME", "csgo"}, {"Write", "w"}}),
       "csgo,|gameinfo_path|."},
      {"\"Other\" { }", "no GameInfo block"},
      {"GameInfo \"text\"", "no FileSystem.SearchPaths"},
      {"GameInfo { FileSystem { SearchPaths \"x\" } }", "no FileSystem.SearchPaths"},
      {"gameinfo { filesystem { searchpaths { Game { nested 1 } Mod x } } }", "no Game entries in SearchPaths"},
      {"GameInfo { \"unterminated", "unterminated string starting on line 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string got;
    try {
      for (const auto& e : vfs::game_search_paths(c.text)) got += (got.empty() ? "" : ",") + e;
    } catch (const tesk::Error& e) {
      got = e.message();
    }
    EXPECT_EQ(got, c.want);
  }
}

TEST(Source2Vfs, AddPath) {
  Scratch t;
  put_vpk(t, "g", "pak01_dir", {{"a.txt", bytes_of("in pak01")}, {"b.txt", bytes_of("b")}});
  put_vpk(t, "g", "My_Map.VPK_", {{"maps/my_map/world.vwrld_c", bytes_of("w")}}, false);
  // The rename gives the archive an upper-case extension, which must be accepted like a lower-case
  // one.
  std::filesystem::rename(t.path("g/My_Map.VPK_.vpk"), t.path("g/My_Map.VPK"));
  t.put("g/readme.txt", "text");
  t.put("g/.vpk", "hidden");
  t.put("g/bad_dir.vpk", "not a vpk");
  // Without this file the numbered archive case would fail with "does not exist" and would not
  // test its own message.
  ASSERT_TRUE(std::filesystem::exists(t.path("g/pak01_000.vpk")));
  struct Case {
    std::string path, want;
  };
  // A bare .vpk has no name before the extension and is not taken as an archive. The signature in
  // the last message is the text "not " read as a little-endian number: 6e 6f 74 20 becomes
  // 0x20746f6e.
  const std::vector<Case> cases = {
      {t.path("g/pak01_dir.vpk"), "ok"},
      {t.path("g/My_Map.VPK"), "ok"},
      {t.path("g/pak01_000.vpk"), t.path("g/pak01_000.vpk") + ": a numbered archive; point at the *_dir.vpk beside it instead"},
      {t.path("g/readme.txt"), t.path("g/readme.txt") + ": not a .vpk or a directory"},
      {t.path("g/.vpk"), t.path("g/.vpk") + ": not a .vpk or a directory"},
      {t.path("g/missing"), t.path("g/missing") + ": does not exist"},
      {t.path("g/bad_dir.vpk"), t.path("g/bad_dir.vpk") + ": not a vpk (signature 0x20746f6e)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Source2Vfs v;
    std::string got = message_of([&] { v.add_path(c.path); });
    EXPECT_EQ(got == "no error" ? "ok" : got, c.want);
  }
  // A numbered name ends in an underscore and exactly three digits, with or without the extension.
  // Four digits, a letter among them or a missing underscore rule it out.
  for (std::string_view n : {"pak01_000.vpk", "x_001", "a/b_123.vpk"}) EXPECT_TRUE(vfs::is_numbered_vpk(n)) << n;
  for (std::string_view n : {"pak01_dir.vpk", "pak01_0001.vpk", "pak01.vpk", "pak01_00x.vpk", "000.vpk"})
    EXPECT_FALSE(vfs::is_numbered_vpk(n)) << n;
}

TEST(Source2Vfs, PlainFolderPrecedenceAndLookups) {
  Scratch t;
  // The three files are spread so that each step of the order shows: the loose folder beats pak02,
  // which beats pak01. one.txt exists only in pak01 and proves that the lowest source is still
  // reached.
  put_vpk(t, "g", "pak02_dir", {{"all.txt", bytes_of("pak02")}, {"both.txt", bytes_of("pak02")}});
  put_vpk(t, "g", "pak01_dir",
          {{"all.txt", bytes_of("pak01")}, {"both.txt", bytes_of("pak01")}, {"one.txt", bytes_of("pak01")}});
  t.put("g/all.txt", "folder");
  // Materials and materials differ only in case and are separate folders on a case-sensitive disk.
  // A lookup that stopped at the first match would miss files in the other one.
  t.put("g/Materials/Brick/Wall.VMAT_C", "wall");
  t.put("g/materials/plain.vmat_c", resource_file({{"DATA", kv3_block(obj({{"m_shader", str("x.vfx")}}))}}));
  t.put("g/materials/raw.vmat", resource_file({{"DATA", kv3_block(obj({{"raw", Value{true}}}))}}));
  t.put("g/materials/broken.vmat_c", "junk");
  Source2Vfs v;
  v.add_path(t.path("g"));
  ASSERT_EQ(v.sources().size(), 3u);
  EXPECT_EQ(text(v.read("all.txt")), "folder");
  EXPECT_EQ(text(v.read("both.txt")), "pak02");
  EXPECT_EQ(text(v.read("ONE.txt")), "pak01");
  EXPECT_EQ(text(v.read("materials\\BRICK\\wall.vmat_c")), "wall");
  EXPECT_TRUE(v.contains("./materials//brick/WALL.vmat_c"));
  // Folders are not files, even when something lies inside them.
  EXPECT_FALSE(v.contains("materials/brick"));
  EXPECT_EQ(text(v.read("missing.txt")), "<none>");
  // The result is the path as spelled on disk, not as asked for, so it can be opened directly.
  EXPECT_EQ(vfs::find_in_dir(t.path("g"), "materials/brick/wall.vmat_c"), t.path("g/Materials/Brick/Wall.VMAT_C"));
  EXPECT_EQ(vfs::find_in_dir(t.path("g"), "all.txt"), t.path("g/all.txt"));
  EXPECT_EQ(vfs::find_in_dir(t.path("g"), "nothing"), std::nullopt);

  // The caller gives the plain name and the compiled one, with _c added, is found. Where only the
  // plain name exists, as with raw.vmat, that file is read.
  auto plain = v.read_resource("materials/plain.vmat");
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain->kv3("DATA").get("m_shader")->string(), "x.vfx");
  auto raw = v.read_resource("Materials/Raw.vmat");
  ASSERT_TRUE(raw);
  EXPECT_TRUE(raw->kv3("DATA").get("raw"));
  EXPECT_FALSE(v.read_resource("materials/none.vmat"));
  // The error names the file that was opened, not the one asked for. "junk" is four bytes, so the
  // header's next field at byte 4 is already past the end.
  EXPECT_EQ(message_of([&] { v.read_resource("materials/broken.vmat"); }),
            "materials/broken.vmat_c: truncated: 2 bytes wanted at 4 of 4");

  // Names come out in lower case and sorted, with both spellings of the folder merged. The
  // argument is a plain prefix, so "all" works too, and all.txt is listed once although three
  // sources hold it.
  EXPECT_EQ(v.list("MATERIALS/"), (std::vector<std::string>{"materials/brick/wall.vmat_c", "materials/broken.vmat_c",
                                                            "materials/plain.vmat_c", "materials/raw.vmat"}));
  EXPECT_EQ(v.list("all").size(), 1u);
}

TEST(Source2Vfs, MapNames) {
  Scratch t;
  Files archived;
  // A map needs both its .vmap_c and its world file, so nowld drops out. Lobby, vanity, preview,
  // error and settings scenes have both and are still left out, as are maps in subfolders.
  for (const char* m : {"de_dust2", "cs_office", "lobby_mapveto", "error", "graphics_settings", "de_x_vanity",
                        "workshop_preview_a", "nowld"})
    archived.push_back({fmt::format("maps/{}.vmap_c", m), bytes_of("m")});
  for (const char* m : {"de_dust2", "cs_office", "lobby_mapveto", "error", "graphics_settings", "de_x_vanity",
                        "workshop_preview_a"})
    archived.push_back({fmt::format("maps/{}/world.vwrld_c", m), bytes_of("w")});
  archived.push_back({"maps/sub/deep.vmap_c", bytes_of("m")});
  archived.push_back({"maps/sub/deep/world.vwrld_c", bytes_of("w")});
  archived.push_back({"maps/a.vmap_c", bytes_of("short")});
  archived.push_back({"maps/a/world.vwrld_c", bytes_of("w")});
  std::string g = cs2_like(t, "steam", archived, {}, {"My_Map", "ar_baggage"});
  // These must not be listed: a split archive's parts, a file of another type, a preview and a
  // folder named like an archive. The contents are not real archives, yet add_path succeeds, so
  // files under maps are not opened when mounting.
  t.put("steam/game/csgo/maps/x_dir.vpk", "x");
  t.put("steam/game/csgo/maps/x_001.vpk", "x");
  t.put("steam/game/csgo/maps/notes.txt", "x");
  t.put("steam/game/csgo/maps/workshop_preview_b.vpk", "x");
  t.dir("steam/game/csgo/maps/folder.vpk");
  Source2Vfs v;
  v.add_path(g);
  // Map names keep their case, and the sort is by byte, which puts My_Map before a.
  EXPECT_EQ(v.map_names(), (std::vector<std::string>{"My_Map", "a", "ar_baggage", "cs_office", "de_dust2"}));
}

// A stand-in Steam client in a temporary HOME, restored afterwards.
struct SteamHome {
  Scratch t;
  // The old values are read by member initializers, which run before the constructor body replaces
  // them. getenv may return null, and an unset variable is kept as an empty string, so an empty
  // HOME is restored as unset.
  std::string old_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  std::string old_xdg = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
  SteamHome() {
    // The library list points at a folder inside the scratch directory, so a search for games
    // through HOME stays within it. Doubled braces are fmt's escape for single ones.
    t.put(".steam/steam/steamapps/libraryfolders.vdf",
          fmt::format("\"libraryfolders\"\n{{\n \"0\"\n {{\n  \"path\" \"{}\"\n }}\n}}\n", t.path("lib")));
    t.dir("lib/steamapps");
    ::setenv("HOME", t.root.c_str(), 1);
    ::unsetenv("XDG_DATA_HOME");
  }
  ~SteamHome() {
    old_home.empty() ? ::unsetenv("HOME") : ::setenv("HOME", old_home.c_str(), 1);
    if (!old_xdg.empty()) ::setenv("XDG_DATA_HOME", old_xdg.c_str(), 1);
  }
  std::string install(const std::string& steam_folder, const std::string& game, const Files& files,
                      const std::vector<std::string>& maps) {
    return cs2_like(t, "lib/steamapps/common/" + steam_folder, files, {}, maps, game);
  }
};

TEST(Source2Vfs, SteamGames) {
  {
    // Declared before the file system so that it is destroyed after it, when the environment is
    // restored.
    SteamHome h;
    Source2Vfs v;
    auto m = v.add_steam_games();
    EXPECT_TRUE(m.mounted.empty());
    EXPECT_EQ(m.problems, (std::vector<std::string>{"Counter-Strike Global Offensive: no Steam install of "
                                                    "Counter-Strike Global Offensive found",
                                                    "Deadlock: no Steam install of Deadlock found"}));
    EXPECT_TRUE(v.sources().empty());
    EXPECT_EQ(v.add_steam_game_owning("de_dust2"), std::nullopt);
  }
  {
    SteamHome h;
    std::string cs = h.install("Counter-Strike Global Offensive", "csgo", {{"shared.txt", bytes_of("cs")}}, {"de_dust2"});
    std::string dl = h.install("Deadlock", "citadel", {{"shared.txt", bytes_of("deadlock")}}, {"dl_hideout"});
    // Both sides are compared in canonical form, as the temporary folder may itself be reached
    // through a symbolic link.
    EXPECT_EQ(vfs::steam_game_dir("Deadlock", "citadel"), std::filesystem::canonical(dl).string());
    Source2Vfs v;
    auto m = v.add_steam_games();
    ASSERT_EQ(m.mounted.size(), 2u);
    EXPECT_TRUE(m.mounted[0].ends_with("/csgo"));
    EXPECT_TRUE(m.mounted[1].ends_with("/citadel"));
    EXPECT_TRUE(m.problems.empty());
    // Both games hold shared.txt, and Deadlock, mounted second, wins.
    EXPECT_EQ(text(v.read("shared.txt")), "deadlock");

    Source2Vfs owning;
    auto found = owning.add_steam_game_owning("dl_hideout");
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->ends_with("/citadel"));
    EXPECT_EQ(text(owning.read("shared.txt")), "deadlock");
    // Only the game that has the map is mounted, so de_dust2 from the other install is absent.
    EXPECT_EQ(owning.map_names(), (std::vector<std::string>{"dl_hideout"}));

    // A game whose mount fails mounts nothing.
    h.t.put("lib/steamapps/common/Deadlock/game/citadel/zz_dir.vpk", "broken");
    Source2Vfs failing;
    EXPECT_EQ(failing.add_steam_game_owning("dl_hideout"), std::nullopt);
    // No sources remain, so whatever was mounted before the broken archive was met has been taken
    // back.
    EXPECT_TRUE(failing.sources().empty());
    // The failure of one game is reported as a problem and does not throw, so only Deadlock is
    // listed.
    auto half = failing.add_steam_games();
    ASSERT_EQ(half.problems.size(), 1u);
    EXPECT_EQ(half.problems[0].rfind("Deadlock: ", 0), 0u);
    EXPECT_NE(half.problems[0].find("zz_dir.vpk: not a vpk"), std::string::npos) << half.problems[0];
  }
}

}  // namespace
}  // namespace tesk_bake::source2
