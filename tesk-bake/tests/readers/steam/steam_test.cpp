/*
 * Checks the Steam reader from its text format up to finding installed apps and workshop folders.
 * The parser tests work on strings in memory and compare flattened pairs. The others run on the
 * SteamHome fixture, where they lay out clients, library lists and manifests on disk and then ask
 * the reader for them. Those that go through client_roots or workshop_dir depend on the
 * environment the fixture has set up, while the rest pass their own roots or libraries.
 */
#include "readers/steam/steam.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "readers/steam/steam_home.h"

namespace fs = std::filesystem;
using namespace tesk_bake::steam;

namespace {

// Turns the nested pairs into one flat list that a table can spell out and EXPECT_EQ can compare.
// A block becomes its key with "{", its own pairs, then an empty key with "}", so `c { d e }`
// gives {c, {}, {d, e}, {"", }}.
std::vector<std::pair<std::string, std::string>> flat(const Pairs& pairs) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& p : pairs) {
    if (p.value.is_block) {
      out.emplace_back(p.key, "{");
      for (auto& q : flat(p.value.block)) out.push_back(q);
      out.emplace_back("", "}");
    } else {
      out.emplace_back(p.key, p.value.text);
    }
  }
  return out;
}

// Depth 0 is the top level, from which the nesting limit is counted. Reading may stop before the
// end of the text: `a b } c d` gives only the first pair.
Pairs read(std::string_view text) {
  Tokens t(text);
  return map_of(t, 0);
}

}  // namespace

// Malformed text is not an error for this parser: each case pins which pairs survive, and a key
// left without a value is simply lost.
TEST(SteamVdf, TextsReadAsTheirPairs) {
  using P = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* name;
    std::string text;
    P want;
  };
  std::string deep;
  // Opens 34 blocks, k0 to k33, two more than may nest, and closes none of them.
  for (int i = 0; i < 34; ++i) deep.append("k").append(std::to_string(i)).append(" { ");
  deep += "x y";
  const Case cases[] = {
      {"quoted", R"("a" "b" "c" { "d" "e" })", {{"a", "b"}, {"c", "{"}, {"d", "e"}, {"", "}"}}},
      {"bare and comments", "// top\na b // tail\nc {\n d e\n}\n", {{"a", "b"}, {"c", "{"}, {"d", "e"}, {"", "}"}}},
      {"slashes inside a bare word", "url http://x//y z", {{"url", "http://x//y"}}},
      {"lone slash starts a word", "/a b", {{"/a", "b"}}},
      {"escapes", R"("k\"q" "a\\b\nc\td\x")", {{"k\"q", "a\\b\nc\tdx"}}},
      {"unterminated quote ends at the end", "a \"bc", {{"a", "bc"}}},
      {"backslash last ends the text", "a \"b\\", {{"a", "b"}}},
      {"stray close brace ends the block", "a b } c d", {{"a", "b"}}},
      {"open brace where a key belongs", "{ a b }", {}},
      {"key without value dropped", "a b c", {{"a", "b"}}},
      {"words end at quotes and braces", "a\"b\" c{d e}", {{"a", "b"}, {"c", "{"}, {"d", "e"}, {"", "}"}}},
      {"unicode white space separates", "a\xE3\x80\x80" "b\xC2\xA0" "c d", {{"a", "b"}, {"c", "d"}}},
      {"pairs after the first block", "x { a b } y z", {{"x", "{"}, {"a", "b"}, {"", "}"}, {"y", "z"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(flat(read(c.text)), c.want) << c.name;

  // 32 blocks nest; the pair at level 33 that opens a block is dropped and ends its
  // block, and what follows is read by the levels above as further pairs.
  Pairs p = read(deep);
  // Only the first pair of each level is followed, because the pairs read after the limit was hit
  // come later in their blocks. k0 to k31 give depth 32, and the block of k31 is empty since k32
  // was dropped.
  const Pairs* level = &p;
  int depth = 0;
  while (!level->empty() && level->front().value.is_block) {
    level = &level->front().value.block;
    ++depth;
  }
  EXPECT_EQ(depth, 32);
  EXPECT_TRUE(level->empty());
}

// `read` returns bare pairs, so the block around them is built by hand. "ke" shows that a prefix
// of a key does not match.
TEST(SteamVdf, LookupsIgnoreAsciiCaseAndTakeTheFirst) {
  Vdf v;
  v.is_block = true;
  v.block = read("Key one KEY two kEy { a b }");
  ASSERT_NE(v.text_of("key"), nullptr);
  EXPECT_EQ(*v.text_of("key"), "one");
  EXPECT_EQ(v.get("ke"), nullptr);
}

// A leading plus is accepted, a minus is not. 4294967295 is the largest 32-bit value; one more
// must be refused, not wrapped to 0, and trailing characters such as a space spoil the number.
TEST(SteamVdf, AppIds) {
  const std::pair<const char*, std::optional<uint32_t>> cases[] = {
      {"7", 7u}, {"+7", 7u}, {"-7", std::nullopt}, {"", std::nullopt}, {"+", std::nullopt},
      {"4294967295", 4294967295u}, {"4294967296", std::nullopt}, {"99999999999999999999", std::nullopt},
      {"1 ", std::nullopt}, {"0x1", std::nullopt}};
  for (auto& [text, want] : cases) EXPECT_EQ(parse_u32(text), want) << text;
}

TEST_F(SteamHome, ClientRootsInOrder) {
  fs::path h = root / "home";
  std::string fp = ".var/app/com.valvesoftware.Steam";
  std::vector<fs::path> want = {h / ".steam/steam", h / ".steam/root", h / ".local/share/Steam",
                                h / fp / ".local/share/Steam", h / fp / ".steam/steam",
                                h / "snap/steam/common/.local/share/Steam"};
  // None of these folders exists yet, so the list is made from the environment alone, without
  // looking at the disk.
  EXPECT_EQ(client_roots(), want);
  setenv("XDG_DATA_HOME", "/x", 1);
  setenv("ProgramFiles", "/pf", 1);
  // XDG_DATA_HOME goes ahead of everything under HOME, and ProgramFiles comes last.
  want.insert(want.begin(), fs::path("/x/Steam"));
  want.push_back("/pf/Steam");
  EXPECT_EQ(client_roots(), want);
}

TEST_F(SteamHome, LinkedClientsGiveOneLibrary) {
  fs::path h = root / "home";
  fs::create_directories(h / ".local/share/Steam/steamapps");
  fs::create_directories(h / ".steam");
  // Three of the client roots now lead to one folder. They count as one library only if they are
  // compared after links are resolved, and the result carries the resolved path.
  fs::create_symlink(h / ".local/share/Steam", h / ".steam/steam");
  fs::create_symlink(h / ".local/share/Steam", h / ".steam/root");
  std::vector<Library> libs = libraries_under(client_roots());
  ASSERT_EQ(libs.size(), 1u);
  EXPECT_EQ(libs[0].path, fs::canonical(h / ".local/share/Steam"));
}

TEST_F(SteamHome, LibraryListing) {
  fs::path client = root / "client";
  fs::path a = library("liba"), b = library("libb");
  // A client without steamapps adds nothing and its file is not read.
  fs::path bare = root / "bare";
  // If this file were read, app 1 would show up at the front of the apps of `liba`.
  write(bare / "libraryfolders.vdf", folders_vdf({{a, "\"1\" \"0\"\n"}}));
  fs::create_directories(client / "steamapps");
  // Of the five ids for `liba` only 440 and +7 are valid; the negative, empty and too large ones
  // are skipped without losing the others.
  write(client / "steamapps/libraryfolders.vdf",
        folders_vdf({{a, "\"440\" \"1\"\n\"+7\" \"1\"\n\"-7\" \"1\"\n\"\" \"1\"\n\"4294967296\" \"1\"\n"},
                     {b, "\"10\" \"1\"\n"}}));
  fs::path client2 = root / "client2";
  // The folder is found under this spelling as well as in lower case.
  fs::create_directories(client2 / "SteamApps");
  // Listed without the top-level key, naming b again with new and repeated ids.
  write(client2 / "SteamApps/libraryfolders.vdf", folders_vdf({{b, "\"10\" \"1\"\n\"11\" \"1\"\n"}}, false));

  std::vector<Library> libs = libraries_under({bare, client, client2});
  // Listed libraries come before the client that lists them. The second mention of `libb` adds no
  // entry: its repeated 10 is ignored and 11 is appended.
  ASSERT_EQ(libs.size(), 4u);
  EXPECT_EQ(libs[0].path, a);
  EXPECT_EQ(libs[0].apps, (std::vector<uint32_t>{440, 7}));
  EXPECT_EQ(libs[1].path, b);
  EXPECT_EQ(libs[1].apps, (std::vector<uint32_t>{10, 11}));
  EXPECT_EQ(libs[2].path, fs::canonical(client));
  EXPECT_EQ(libs[3].path, fs::canonical(client2));
  EXPECT_TRUE(libs[2].apps.empty());
}

TEST_F(SteamHome, FifosAreNotRead) {
  fs::path client = root / "client";
  fs::create_directories(client / "steamapps");
  ASSERT_EQ(mkfifo((client / "steamapps/libraryfolders.vdf").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo((client / "steamapps/appmanifest_440.acf").c_str(), 0600), 0);
  // Would block forever in a plain open.
  std::vector<Library> libs = libraries_under({client});
  // The one library is the client itself, since its list could not be read.
  ASSERT_EQ(libs.size(), 1u);
  EXPECT_FALSE(app_in(libs, 440));
}

TEST_F(SteamHome, InstalledApps) {
  fs::path a = library("a"), b = library("b"), c = library("c");
  // The app lists are empty on purpose: app_in goes by the manifest files, not by the ids a
  // library was listed with.
  std::vector<Library> libs = {{a, {}}, {b, {}}, {c, {}}};
  struct Case {
    const char* flags;
    bool ready;
  };
  // Each round overwrites the same manifest. 4 and 1028 (1024 + 4) are ready; 6 (4 + 2) and 1026
  // (1024 + 2) are not, yet the app is still returned with `ready` false.
  for (Case k : {Case{"4", true}, Case{"1028", true}, Case{"6", false}, Case{"1026", false}}) {
    manifest(a, 100, "Game", k.flags);
    std::optional<Manifest> m = app_in(libs, 100);
    ASSERT_TRUE(m) << k.flags;
    EXPECT_EQ(m->ready, k.ready) << k.flags;
    EXPECT_EQ(m->dir, a / "steamapps/common/Game");
    EXPECT_EQ(m->name, "Game 100");
    EXPECT_EQ(m->build, "77");
    EXPECT_EQ(m->app, 100u);
  }
  // No state flags, flags not a number, install folder missing: the next library.
  manifest(a, 200, "G", "");
  manifest(b, 200, "G", "x4");
  manifest(c, 200, "G", "4");
  ASSERT_TRUE(app_in(libs, 200));
  EXPECT_EQ(app_in(libs, 200)->dir, c / "steamapps/common/G");
  // The manifest is complete but its folder was never made, and no other library has the app.
  manifest(a, 300, "Gone", "4", false);
  EXPECT_FALSE(app_in(libs, 300));
  // A manifest with neither install folder nor flags counts as not installed.
  write(a / "steamapps/appmanifest_400.acf", "\"AppState\" { }");
  EXPECT_FALSE(app_in(libs, 400));
  write(a / "steamapps/appmanifest_500.acf", "\"AppState\" { \"installdir\" \"\xff\" \"stateflags\" \"4\" }");
  EXPECT_FALSE(app_in(libs, 500));  // not UTF-8
}

TEST_F(SteamHome, WorkshopFolderInTheSecondLibrary) {
  fs::path client = root / "home/.local/share/Steam";
  fs::create_directories(client / "steamapps");
  fs::path other = library("other");
  write(client / "steamapps/libraryfolders.vdf", folders_vdf({{client, ""}, {other, ""}}));
  // Both libraries are known at this point, but neither has the content folder, so nothing is
  // returned. Once it exists in the second, the search must go on past the first to find it.
  EXPECT_FALSE(workshop_dir(328070));
  fs::create_directories(other / "steamapps/workshop/content/328070");
  EXPECT_EQ(workshop_dir(328070), other / "steamapps/workshop/content/328070");
}
