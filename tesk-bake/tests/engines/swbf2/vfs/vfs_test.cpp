/*
 * Builds level folders on disk and checks how they are found, listed and loaded. The folder tests
 * open a path or a made-up Steam library and compare the map keys, the chosen root or the error
 * text. The index tests write one map with its base files through `Folder`, load it as a `Level`
 * and query assets, worlds, game modes and notes on damage. Map files are stretched to one
 * mebibyte, since smaller ones are not listed, and the folder of each case goes away with its
 * `TempDir`.
 */
#include "engines/swbf2/vfs/vfs.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "../../../readers/steam/steam_home.h"
#include "../ucfb_writer.h"
#include "core/error.h"

using namespace tesk_bake::swbf2;
using namespace tesk_bake::swbf2::vfs;
using namespace swbf2_test;

namespace {

// The smallest size at which a file counts as a map: a file of exactly this size is listed, one
// byte less is not.
constexpr uint64_t MIB = 1048576;

// Writes `bytes` and creates the parent folders first. A `size` above the content length extends
// the file with zeros, while 0 or a smaller value leaves it as written.
void put(const fs::path& p, const std::string& bytes, uint64_t size = 0) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
  // Sparse past the content: the map-size threshold without writing a megabyte.
  if (size > bytes.size()) fs::resize_file(p, size);
}

// Returns the message of a `tesk::Error`, or "no error" when nothing was thrown, so a call that
// wrongly succeeds shows up as a text mismatch. Exceptions of other types pass through to the test
// runner.
std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const tesk::Error& e) {
    return e.message();
  }
  return "no error";
}

struct TempDir {
  TempDir() {
    char tmpl[] = "/tmp/tesk-swbf2-XXXXXX";
    // The ASSERT macros return from the function and can't be used in a constructor, so a failed
    // mkdtemp ends the process.
    if (!mkdtemp(tmpl)) std::abort();
    path = tmpl;
  }
  ~TempDir() { fs::remove_all(path); }
  fs::path path;
};

// Keys come out in the map's own iteration order, so the expected lists below have to be written
// in that order.
std::vector<std::string> keys(const Swbf2Vfs& v) {
  std::vector<std::string> out;
  for (auto& [k, p] : v.maps) out.push_back(k);
  return out;
}

}  // namespace

// Each case fills a fresh folder, opens `open` inside it and expects either the listed maps and
// root or an error. A non-empty `error` selects the second path, and `maps` and `root` are then
// not looked at.
TEST(Swbf2Folders, ListingCases) {
  const std::string lvl = container("");
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
    std::string open;  // relative to the temp folder
    std::vector<std::string> maps;
    std::string root;   // expected root relative to the temp folder, or an error's tail
    std::string error;  // expected error with {} as the temp folder
  };
  // A `common.lvl` is what makes a folder count as a level folder; a header with an empty body is
  // enough, since opening only lists.
  auto base = [&](const fs::path& root) { put(root / "common.lvl", lvl); };
  auto map = [&](const fs::path& p, uint64_t size = MIB) { put(p, lvl, size); };
  const Case cases[] = {
      {"the _lvl_pc folder itself",
       [&](const fs::path& d) { base(d / "lvl"); map(d / "lvl/tat/tat2.lvl"); }, "lvl", {"tat2"}, "lvl", ""},
      {"the install folder",
       [&](const fs::path& d) { base(d / "GameData/data/_lvl_pc"); map(d / "GameData/data/_lvl_pc/tat/tat2.lvl"); },
       "", {"tat2"}, "GameData/data/_lvl_pc", ""},
      {"the GameData folder",
       [&](const fs::path& d) { base(d / "data/_lvl_pc"); map(d / "data/_lvl_pc/tat/tat2.lvl"); }, "", {"tat2"},
       "data/_lvl_pc", ""},
      {"the path beats GameData/data/_lvl_pc, which beats data/_lvl_pc",
       [&](const fs::path& d) {
         // The empty string stands for the opened folder itself. Its map gets a different name
         // from the other two, so the key alone tells which root was taken.
         for (auto r : {"", "GameData/data/_lvl_pc", "data/_lvl_pc"}) {
           base(d / r);
           map(d / r / "m" / (std::string(r).empty() ? "own.lvl" : "other.lvl"));
         }
       },
       "", {"own"}, "", ""},
      {"GameData/data/_lvl_pc beats data/_lvl_pc",
       [&](const fs::path& d) {
         base(d / "GameData/data/_lvl_pc"); map(d / "GameData/data/_lvl_pc/m/gd.lvl");
         base(d / "data/_lvl_pc"); map(d / "data/_lvl_pc/m/d.lvl");
       },
       "", {"gd"}, "GameData/data/_lvl_pc", ""},
      {"bases and top-level files are never maps; skipped folders in any case; sounds is scanned",
       [&](const fs::path& d) {
         base(d);
         // These have the full map size, so it is their place directly in the root that keeps them
         // out, not the threshold.
         for (auto f : {"core.lvl", "ingame.lvl", "top.lvl"}) map(d / f);
         // Skipped folders match on the whole name, whatever the case: "Sound" is skipped, yet
         // "sounds" below is scanned.
         for (auto f : {"Sound", "MOVIES", "Fpm", "load", "side"}) map(d / f / "hidden.lvl");
         map(d / "sounds/shown.lvl");
       },
       "", {"shown"}, "", ""},
      {"the size threshold, letter case, _sky names and sky.lvl",
       [&](const fs::path& d) {
         base(d);
         map(d / "a/exact.lvl", MIB);
         map(d / "a/short.lvl", MIB - 1);
         // The extension matches in any case and the key is lower-cased, so this file is listed as
         // "tat2".
         map(d / "a/Tat2.LVL");
         map(d / "a/tat2_sky.lvl");
         map(d / "a/TAT2_SKY.lvl");
         // Only names that end in "_sky" are dropped. Plain "sky" stays a map, while ".lvl" has no
         // name before its dot and gives none.
         map(d / "a/sky.lvl");
         map(d / "a/.lvl");
         map(d / "a/notes.lvl.txt");
         fs::create_directories(d / "a/dir.lvl");
       },
       "", {"exact", "sky", "tat2"}, "", ""},
      {"only skipped folders hold maps",
       [&](const fs::path& d) { base(d); map(d / "sound/x.lvl"); map(d / "x.lvl"); }, "", {}, "",
       "no map `.lvl` files under {}"},
      {"no common.lvl anywhere",
       [&](const fs::path& d) { map(d / "a/x.lvl"); put(d / "GameData/data/_lvl_pc/core.lvl", lvl); }, "", {}, "",
       "{}: no `common.lvl` here, under `GameData/data/_lvl_pc` or under `data/_lvl_pc`. Point the swbf2 source at "
       "the install or at the `_lvl_pc` folder"},
      {"a common.lvl that is a folder is not one",
       [&](const fs::path& d) { fs::create_directories(d / "common.lvl"); map(d / "a/x.lvl"); }, "", {}, "",
       "{}: no `common.lvl` here, under `GameData/data/_lvl_pc` or under `data/_lvl_pc`. Point the swbf2 source at "
       "the install or at the `_lvl_pc` folder"},
  };
  for (const auto& c : cases) {
    TempDir t;
    c.make(t.path);
    // With an empty `open` the joined path ends in a slash. The error text repeats the path as
    // given, so `want` is filled from this string and not from `t.path`.
    std::string given = (t.path / c.open).string();
    if (!c.error.empty()) {
      std::string want = c.error;
      // Every error text above holds exactly one "{}". Without one, find would give npos and
      // replace would throw.
      want.replace(want.find("{}"), 2, given);
      EXPECT_EQ(error_of([&] { Swbf2Vfs::open(given); }), want) << c.what;
      continue;
    }
    Swbf2Vfs v = Swbf2Vfs::open(given);
    EXPECT_EQ(keys(v), c.maps) << c.what;
    EXPECT_EQ(v.root, t.path / c.root) << c.what;
  }
}

TEST(Swbf2Folders, LastFolderWinsLookupAndBases) {
  TempDir t;
  put(t.path / "common.lvl", container(""));
  put(t.path / "ingame.lvl", container(""));
  fs::create_directories(t.path / "core.lvl");  // not a regular file: no base
  put(t.path / "a/tat2.lvl", container(""), MIB);
  put(t.path / "b/tat2.lvl", container(""), MIB);
  Swbf2Vfs v = Swbf2Vfs::open(t.path.string());
  // Both folders hold the key "tat2" and the one from "b" replaces the one from "a". The lookup
  // folds the case of the name asked for.
  EXPECT_EQ(v.map_path("TAT2"), t.path / "b/tat2.lvl");
  EXPECT_FALSE(v.map_path("tat3"));
  EXPECT_EQ(v.bases, (std::vector<fs::path>{t.path / "common.lvl", t.path / "ingame.lvl"}));
}

// Adds the game's place inside a Steam library to the shared fixture. `point_at` writes the
// library list in the order given, and the tests depend on that order.
class Swbf2Steam : public SteamHome {
 protected:
  fs::path game(const fs::path& lib) {
    return lib / "steamapps/common/Star Wars Battlefront II Classic/GameData/data/_lvl_pc";
  }
  void point_at(const std::vector<fs::path>& libs) {
    std::vector<std::pair<fs::path, std::string>> l;
    for (auto& p : libs) l.emplace_back(p, "");
    write(root / "home/.steam/steam/steamapps/libraryfolders.vdf", folders_vdf(l));
  }
};

// The library without the game is passed over, then "a" settles the search. "kas2" from "b" must
// not appear, so libraries are not merged.
TEST_F(Swbf2Steam, FirstLibraryWithTheGameDecides) {
  fs::path empty = library("empty"), a = library("a"), b = library("b");
  point_at({empty, a, b});
  put(game(a) / "common.lvl", container(""));
  put(game(a) / "m/tat2.lvl", container(""), MIB);
  put(game(b) / "common.lvl", container(""));
  put(game(b) / "m/kas2.lvl", container(""), MIB);
  auto v = Swbf2Vfs::steam();
  ASSERT_TRUE(v);
  EXPECT_EQ(keys(*v), std::vector<std::string>{"tat2"});
}

// The game folder in "a" ends the search even though it lists no map, so "b" is not tried. A
// folder like this makes `open` throw, but here the result is just empty.
TEST_F(Swbf2Steam, FirstLibraryWithoutMapsGivesNone) {
  fs::path a = library("a"), b = library("b");
  point_at({a, b});
  put(game(a) / "common.lvl", container(""));  // an empty _lvl_pc but for common.lvl
  put(game(b) / "common.lvl", container(""));
  put(game(b) / "m/kas2.lvl", container(""), MIB);
  EXPECT_FALSE(Swbf2Vfs::steam());
}

TEST_F(Swbf2Steam, NoLibraryHoldsTheGame) {
  point_at({library("a")});
  EXPECT_FALSE(Swbf2Vfs::steam());
}

namespace {

// A level folder with one map and chosen base files.
struct Folder {
  TempDir t;
  Swbf2Vfs vfs;
  // Writes the map under "m/" and opens the folder. The file is stretched to the map size, without
  // which it would not be listed and `open` would throw; the added zeros lie behind the
  // container's body. `core.lvl` exists only when `core` is given.
  Folder(const std::string& map_name, const std::string& map, const std::string& common = container(""),
         const std::string* core = nullptr) {
    put(t.path / "common.lvl", common);
    if (core) put(t.path / "core.lvl", *core);
    put(t.path / "m" / (map_name + ".lvl"), map, MIB);
    vfs = Swbf2Vfs::open(t.path.string());
  }
};

std::string text(const ucfb::Chunk& c) { return std::string(reinterpret_cast<const char*>(c.data.data()), c.data.size()); }

std::vector<std::string> texts(const std::vector<ucfb::Chunk>& cs) {
  std::vector<std::string> out;
  for (auto& c : cs) out.push_back(text(c));
  return out;
}

}  // namespace

TEST(Swbf2Index, AssetLookups) {
  uint32_t conquest = ucfb::name_hash("tat2_conquest");
  std::string map = container(named("tex_", "Rock", "MAP0") + named("modl", "box", "TOP_") +
                         sublevel(conquest, named("modl", "box", "SUB_") + named("tex_", "only_sub")) +
                         chunk("prim", chunk("DATA", "a")) + chunk("prim", chunk("DATA", "b")) +
                         chunk("entc", chunk("TYPE", "Soldier")) + chunk("modl", chunk("name", "low")) +
                         chunk("zzzz", chunk("NAME", "ignored")));
  std::string common = container(named("tex_", "rock", "COMMON") + named("tex_", "shared", "COMM"));
  Folder f("tat2", map, common);
  Level l = f.vfs.load("Tat2");
  // The last four payload bytes are a tag that tells which of several chunks with the same name
  // was found. The payload must have at least four bytes.
  auto tail = [](std::optional<ucfb::Chunk> c) { return c ? text(*c).substr(text(*c).size() - 4) : "none"; };
  // The map's file is filed first and keeps the key; lookups fold case.
  EXPECT_EQ(tail(l.asset("tex_", "ROCK", std::nullopt)), "MAP0");
  // Base assets are found through a sublevel too.
  EXPECT_EQ(tail(l.asset("tex_", "shared", conquest)), "COMM");
  // The sublevel beats the top level only when asked for.
  EXPECT_EQ(tail(l.asset("modl", "box", conquest)), "SUB_");
  EXPECT_EQ(tail(l.asset("modl", "box", std::nullopt)), "TOP_");
  EXPECT_TRUE(l.asset("tex_", "only_sub", conquest));
  EXPECT_FALSE(l.asset("tex_", "only_sub", std::nullopt));
  // The chunk exists only inside the conquest sublevel, so neither the top level nor an unknown
  // sublevel hash may find it.
  EXPECT_FALSE(l.asset("tex_", "only_sub", 12345u));
  // Two nameless prims under their positions; entc by TYPE; a lower-case "name" is no name.
  EXPECT_EQ(l.all("prim", std::nullopt).size(), 2u);
  // A chunk without a name gets the key "@", file index, ":", payload offset. The map is file 0,
  // hence "@0:".
  for (auto& p : l.all("prim", std::nullopt))
    EXPECT_TRUE(l.asset("prim", "@0:" + std::to_string(p.offset), std::nullopt));
  EXPECT_TRUE(l.asset("entc", "soldier", std::nullopt));
  auto low = l.all("modl", std::nullopt);
  ASSERT_EQ(low.size(), 2u);
  EXPECT_TRUE(l.asset("modl", "@0:" + std::to_string(low[1].offset), std::nullopt));
  // Kinds outside the index are left out even when they carry a NAME.
  EXPECT_TRUE(l.all("zzzz", std::nullopt).empty());
  // Offsets are positions in the file.
  const auto& file = l.files[0];
  // Comparing with file 0 alone works because the common file has no `modl`. The offset counts
  // from the start of the file for chunks inside a sublevel too.
  for (auto& c : l.all("modl", conquest)) EXPECT_EQ(c.data.data(), file.data() + c.offset) << c.offset;
}

TEST(Swbf2Index, WorldsSingletonsAndPositions) {
  uint32_t sub = 77;
  std::string map = container(chunk("wrld", "W0a") + named("lght", "zeta") + named("tern", "t") +
                              sublevel(sub, chunk("wrld", "S0") + named("lght", "sub")) + chunk("wrld", "W0b"));
  std::string common = container(chunk("wrld", "W1") + named("lght", "alpha"));
  Folder f("tat2", map, common);
  Level l = f.vfs.load("tat2");
  // Top-level worlds of every file in file order, then the sublevel's.
  EXPECT_EQ(texts(l.all("wrld", sub)), (std::vector<std::string>{"W0a", "W0b", "W1", "S0"}));
  EXPECT_EQ(texts(l.all("wrld", std::nullopt)), (std::vector<std::string>{"W0a", "W0b", "W1"}));
  EXPECT_FALSE(l.asset("wrld", "@0:8", std::nullopt));
  // The smallest position wins, whatever the name; only the singleton kinds answer.
  ASSERT_TRUE(l.singleton("lght"));
  // "alpha" would win by name, but it sits in file 1, and "zeta" comes before it in file 0.
  EXPECT_EQ(l.singleton("lght")->asset_name(), "zeta");
  EXPECT_TRUE(l.asset("tern", "t", std::nullopt));
  EXPECT_FALSE(l.singleton("tern"));
  EXPECT_FALSE(l.singleton("sky_"));
}

// A sublevel stores only a hash, so a mode gets its name when the hash of a candidate such as
// "tat2_conquest" matches. The sublevels here cover the map name, the map name plus a letter, and
// the name of a world; "something_else" fits none.
TEST(Swbf2Index, GameModes) {
  using ucfb::name_hash;
  uint32_t a = name_hash("tat2_conquest"), b = name_hash("tat2g_conquest"), ctf = name_hash("tat1_ctf"),
           tat = name_hash("tatc_1flag"), plain = name_hash("something_else");
  std::string map = container(named("wrld", "tat1_main") + sublevel(a, "") + sublevel(b, named("modl", "m")) +
                              sublevel(ctf, "") + sublevel(tat, "") + sublevel(plain, named("modl", "hidden")));
  Folder f("tat2", map);
  Level l = f.vfs.load("TAT2");
  EXPECT_EQ(l.name, "tat2");
  EXPECT_EQ(l.modes(), (std::vector<std::string>{"1flag", "conquest", "ctf"}));
  // Two sublevels carry the conquest mode. The mode is listed once and answers with the smaller
  // hash, while `mode_names` keeps an entry for the other one as well.
  EXPECT_EQ(l.mode_hash("CONQUEST"), std::min(a, b));
  EXPECT_EQ(l.mode_names.at(b), "conquest");
  EXPECT_EQ(l.mode_hash("ctf"), ctf);  // from the world name tat1_main
  EXPECT_EQ(l.mode_hash("1flag"), tat);  // tat2 without its digits, plus "c"
  EXPECT_FALSE(l.mode_hash("hunt"));
  EXPECT_EQ(l.unnamed_sublevels(), std::vector<uint32_t>{plain});
  // A sublevel without a mode name can still be reached by its hash.
  EXPECT_TRUE(l.asset("modl", "hidden", plain));
  EXPECT_EQ(l.all("modl", plain).size(), 1u);
  EXPECT_EQ(l.sublevels.size(), 5u);  // empty sublevels still get a bucket
}

TEST(Swbf2Index, DamagedContainers) {
  // A sublevel's inner size overruns its payload; a short lvl_ is an ordinary top-level
  // chunk; an overrunning chunk ends the walk. Both overruns are noted with the file.
  std::string inner = named("modl", "in");
  std::string lvl = chunk("lvl_", u32(5) + u32(1000) + inner);
  std::string body = named("modl", "first") + lvl + chunk("lvl_", "abc") + raw_chunk("modl", 1u << 30, "x") +
                     named("modl", "never");
  Folder f("m", "ucfb" + u32(uint32_t(body.size())) + body);
  Level l = f.vfs.load("m");
  EXPECT_TRUE(l.asset("modl", "first", std::nullopt));
  EXPECT_TRUE(l.asset("modl", "in", 5u));
  EXPECT_FALSE(l.asset("modl", "never", std::nullopt));
  // The three bytes "abc" can't hold the hash and inner size, eight bytes together, so that chunk
  // adds no sublevel.
  EXPECT_EQ(l.sublevels.size(), 1u);
  const std::string shown = (f.t.path / "m/m.lvl").string();
  // Eight bytes of container header, the 24 of the first chunk and eight of the `lvl_` header put
  // this at 40. The note on the sublevel gives the payload position, but the one on the
  // overrunning chunk gives the position of its header, 80.
  const size_t sub = 8 + named("modl", "first").size() + 8;  // the lvl_ payload
  const size_t over = 8 + named("modl", "first").size() + lvl.size() + chunk("lvl_", "abc").size();
  EXPECT_EQ(l.skipped,
            (std::vector<std::string>{
                fmt::format("{}: sublevel 0x00000005 at {} claims 1000 bytes where {} remain; read up to its end", shown,
                            sub, inner.size()),
                fmt::format("{}: a `modl` chunk at {} claims 1073741824 bytes where {} remain; it and what follows "
                            "were skipped",
                            shown, over, body.size() + 8 - over - 8)}));

  // A body that claims more than the file holds is refused whole.
  Folder cut_short("m", "ucfb" + u32(0x7FFFFFFF) + body);
  // The message counts the header in: 0x7FFFFFFF + 8 is 2147483655. The file size is the stretched
  // one.
  EXPECT_EQ(error_of([&] { cut_short.vfs.load("m"); }),
            fmt::format("{}: the `ucfb` header says 2147483655 bytes, the file holds {}",
                        (cut_short.t.path / "m/m.lvl").string(), MIB));

  // A body that stops inside the file leaves the rest unread.
  std::string cut = container(named("modl", "kept")) + named("modl", "after");
  Folder g("m", cut);
  Level lg = g.vfs.load("m");
  EXPECT_TRUE(lg.asset("modl", "kept", std::nullopt));
  EXPECT_FALSE(lg.asset("modl", "after", std::nullopt));
}

// Error texts name a file by its index in load order: the map is 0, `core.lvl` 1 and `common.lvl`
// 2. The bad contents cover a wrong id, a file shorter than the header and eight bytes of junk.
TEST(Swbf2Index, LoadErrors) {
  std::string good = container("");
  struct Case {
    const char* what;
    std::string map, common, core;
    const char* name;
    std::string want;  // {} is the folder
  };
  const Case cases[] = {
      {"unknown map", good, good, good, "Nope", "Nope: no such map under {}"},
      {"the map is no container", "ucfx" + u32(0), good, good, "m",
       "file 0 is not a `ucfb` container: not a `ucfb` container"},
      {"core.lvl is index 1", good, good, "ucf", "m", "file 1 is not a `ucfb` container: not a `ucfb` container"},
      {"common.lvl follows core.lvl", good, "junkjunk", good, "m",
       "file 2 is not a `ucfb` container: not a `ucfb` container"},
  };
  for (const auto& c : cases) {
    Folder f("m", c.map, c.common, &c.core);
    std::string want = c.want;
    // Only the unknown-map text names the folder, so the placeholder may be absent.
    if (auto at = want.find("{}"); at != std::string::npos) want.replace(at, 2, f.t.path.string());
    EXPECT_EQ(error_of([&] { f.vfs.load(c.name); }), want) << c.what;
  }
  // A file that vanished after the scan fails under "read {}".
  Folder f("m", good);
  fs::remove(f.t.path / "common.lvl");
  std::string e = error_of([&] { f.vfs.load("m"); });
  // Only the start of the message is compared, as the reason after the path comes from the system.
  EXPECT_EQ(e.rfind("read " + (f.t.path / "common.lvl").string() + ": ", 0), 0u) << e;
}
