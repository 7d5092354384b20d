/*
 * Builds folders, map files and archives in a scratch directory, opens them as a Reflex install
 * and checks which maps are listed, which archives are mounted and what text a map yields. Opening
 * scans the roots and fixes the map list, and load_map reads the file later, so errors can arise
 * at either stage. The last test goes through a made-up Steam home to check how install and
 * workshop folders are found.
 */
#include "engines/reflex/vfs/vfs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/text.h"
#include "readers/pk3/scratch.h"
#include "readers/steam/steam_home.h"
#include "support/pillow.h"

namespace {

using tesk_bake::reflex::vfs::ReflexVfs;
using tesk_test::message_of;
using tesk_test::Scratch;

// A ZIP archive written by Python's zipfile, one file per (name, text) pair.
void python_zip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& files) {
  // Names and texts travel as arguments, so they need no quoting inside the script. With -c,
  // argv[1] is the archive path and the pairs start at argv[2]: the second file uses argv[4] and
  // argv[5].
  std::string code = "import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)\n";
  for (size_t i = 0; i + 1 < files.size() * 2; i += 2) code += "z.writestr(sys.argv[" + std::to_string(i + 2) + "], sys.argv[" + std::to_string(i + 3) + "])\n";
  code += "z.close()\n";
  std::vector<std::string> args = {tesk_bake::testing::PYTHON, "-c", code, path};
  for (auto& [n, t] : files) args.insert(args.end(), {n, t});
  ASSERT_EQ(tesk_bake::testing::run_python(args), 0);
}

// The names come out in the map's key order, where capitals sort before small letters, so expected
// lists must be sorted too.
std::vector<std::string> names(const ReflexVfs& v) {
  std::vector<std::string> out;
  for (auto& [k, p] : v.maps) out.push_back(k);
  return out;
}

TEST(ReflexVfs, OpensFoldersAndMapFiles) {
  // make fills the scratch folder and returns the roots to open; check gets the same folder again
  // to build the paths it expects.
  struct Case {
    std::string what;
    std::function<std::vector<std::string>(const Scratch&)> make;  // the paths to open
    std::function<void(const Scratch&, const ReflexVfs&)> check;
  } cases[] = {
      {"a lone .map file", [](const Scratch& s) { return std::vector{s.put("x/Solo.Map", "global\n")}; },
       [](const Scratch& s, const ReflexVfs& v) {
         // A single map file brings no archives. Its name is the file name without the extension,
         // whose letter case doesn't matter, and its root is the file itself.
         EXPECT_TRUE(v.vfs.sources.empty());
         EXPECT_EQ(names(v), std::vector<std::string>{"Solo"});
         EXPECT_EQ(v.roots, std::vector<std::string>{s.path("x/Solo.Map")});
         EXPECT_EQ(v.load_map("solo"), "global\n");
       }},
      {"no base, letter case of names", [](const Scratch& s) {
         s.put("g/Arena.MAP", "a\xff");
         s.put("g/arenas.map", "");
         return std::vector{s.path("g")};
       },
       [](const Scratch&, const ReflexVfs& v) {
         EXPECT_TRUE(v.vfs.sources.empty());
         EXPECT_EQ(names(v), (std::vector<std::string>{"Arena", "arenas"}));
         EXPECT_EQ(v.map_path("arena"), v.maps.at("Arena"));
         // The byte 0xff isn't valid UTF-8 and turns into U+FFFD, whose encoding is ef bf bd.
         EXPECT_EQ(v.load_map("ARENA"), "a\xef\xbf\xbd");
         // Only letter case is forgiven: a prefix of a map's name doesn't find it.
         EXPECT_EQ(v.map_path("aren"), std::nullopt);
       }},
      {"maps/ first, digits only, no recursion", [](const Scratch& s) {
         // Both files are named duel, and the content shows which one was taken: maps/ comes
         // before the folder itself.
         s.put("g/maps/duel.map", "inner");
         s.put("g/duel.map", "outer");
         s.put("g/maps/sub/deep.map", "");
         // Subfolders are scanned when their name is all digits, as 12345 and 00 are; item1 and
         // maps/sub are passed over.
         s.put("g/12345/ws.map", "");
         s.put("g/item1/no.map", "");
         s.put("g/00/w0.map", "");
         s.put("g/maps/notes.txt", "");
         // A directory whose name ends in .map must not be listed as a map.
         s.dir("g/odd.map");
         return std::vector{s.path("g")};
       },
       [](const Scratch&, const ReflexVfs& v) {
         EXPECT_EQ(names(v), (std::vector<std::string>{"duel", "w0", "ws"}));
         EXPECT_EQ(v.load_map("duel"), "inner");
       }},
      {"the first folder wins", [](const Scratch& s) {
         s.put("one/m.map", "1");
         s.put("two/m.map", "2");
         s.put("two/n.map", "3");
         return std::vector{s.path("one"), s.path("two")};
       },
       [](const Scratch&, const ReflexVfs& v) {
         EXPECT_EQ(v.load_map("m"), "1");
         EXPECT_EQ(v.load_map("n"), "3");
       }},
      {"archives in sorted order, FIFO skipped", [](const Scratch& s) {
         s.put("g/m.map", "");
         s.dir("g/base");
         // Both archives hold the same path, to show which one wins. A.pak is mounted first and
         // b.pak after it, and the read returns b's text, so later archives override earlier ones.
         python_zip(s.path("g/base/b.pak"), {{"models/x.mesh", "from b"}});
         python_zip(s.path("g/base/A.pak"), {{"models/x.mesh", "from A"}, {"only/a.txt", "a"}});
         // Opening a FIFO for reading would block until a writer appears, so it has to be
         // recognised and skipped before it is opened.
         EXPECT_EQ(mkfifo(s.path("g/base/x.pak").c_str(), 0600), 0);
         s.dir("g/base/dir.PAK");
         s.put("g/base/other.zip", "not an archive, not mounted");
         return std::vector{s.path("g")};
       },
       [](const Scratch& s, const ReflexVfs& v) {
         ASSERT_EQ(v.vfs.sources.size(), 2u);
         EXPECT_EQ(std::get<tesk_bake::q3::pk3::Archive>(v.vfs.sources[0]).pk3->path, s.path("g/base/A.pak"));
         // The path is asked for in a different case than the archive stores.
         auto x = v.vfs.read("Models/X.mesh");
         ASSERT_TRUE(x);
         EXPECT_EQ(std::string(x->begin(), x->end()), "from b");
         EXPECT_TRUE(v.vfs.read("only/a.txt"));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Scratch s;
    auto paths = c.make(s);
    // The capture must exist before open runs, because the warnings about skipped archives are
    // logged there.
    tesk::log::Capture log(tesk::log::Level::Warn);
    ReflexVfs v = ReflexVfs::open(paths);
    c.check(s, v);
    for (const auto& line : log.lines()) {
      // Any warning besides these two fails the case, so the cases without odd archives must open
      // silently.
      const bool named = line == "WARN tesk_bake::reflex::vfs: " + s.path("g/base/x.pak") + " is not a regular file; not mounted" ||
                         line == "WARN tesk_bake::reflex::vfs: " + s.path("g/base/dir.PAK") + " is not a regular file; not mounted";
      EXPECT_TRUE(named) << line;
    }
    if (c.what.find("FIFO") != std::string::npos) EXPECT_EQ(log.lines().size(), 2u);
  }
}

// Map text keeps valid UTF-8 and replaces the rest, as the replacing copy does over the
// whole file, wherever the first byte past ASCII falls.
TEST(ReflexVfs, MapTextIsTheLossyUtf8OfTheFile) {
  // The explicit length of 15 keeps the text past its embedded NUL. The split literal "a\xff" "b"
  // stops the hex escape from taking the b as a further digit. The other entries put the first
  // non-ASCII byte at the start, in the middle or at the end.
  const std::vector<std::string> texts = {
      "",
      std::string("global\n\0entity\x7f", 15),
      "\xff",
      "a\xff" "b",
      "brush \xc3\xa9t\xc3\xa9",
      "\xe2\x82\xac at the start",
      "cut at the end \xe2\x82",
      "\xc0\x80 overlong, \xed\xa0\x80 surrogate, \xf4\x90\x80\x80 past the last",
      "ascii then \x80\x80\xbf continuations then ascii",
      "\xf0\x9f\x98\x80",
  };
  Scratch s;
  for (size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(i);
    const std::string name = "t" + std::to_string(i);
    // Each text gets a folder of its own and is opened as a lone map file, so no other map can
    // answer to the name.
    const ReflexVfs v = ReflexVfs::open({s.put(name + "/" + name + ".map", texts[i])});
    EXPECT_EQ(v.load_map(name), tesk::text::lossy_utf8(texts[i]));
  }
}

TEST(ReflexVfs, Failures) {
  Scratch s;
  // A valid map lies beside the broken archive, so the error must come from the archive and not
  // from a lack of maps.
  s.put("bad/m.map", "");
  s.put("bad/base/x.pak", "not a zip");
  s.put("file.txt", "");
  s.dir("empty/maps");
  s.put("empty/base/readme.txt", "");
  const std::string bad = s.path("bad"), txt = s.path("file.txt"), none = s.path("none"), empty = s.path("empty");
  // rfind with position 0 tests for a prefix. The rest of the message comes from the archive
  // reader and isn't pinned here.
  EXPECT_EQ(message_of([&] { ReflexVfs::open({bad}); }).rfind("--reflex " + bad + ": open " + bad + "/base/x.pak: ", 0), 0u)
      << message_of([&] { ReflexVfs::open({bad}); });
  EXPECT_EQ(message_of([&] { ReflexVfs::open({txt}); }), "--reflex " + txt + ": " + txt + " is not a directory or a .map file");
  EXPECT_EQ(message_of([&] { ReflexVfs::open({none}); }), "--reflex " + none + ": " + none + " is not a directory or a .map file");
  // Folders that exist but hold no map are an error for the whole call, and the message lists
  // every root given.
  EXPECT_EQ(message_of([&] { ReflexVfs::open({empty, empty + "/maps"}); }),
            "no .map files under " + empty + ", " + empty + "/maps");
  s.put("ok/m.map", "");
  // One root with a map is enough to open. The empty root is still kept and named when a map can't
  // be found.
  ReflexVfs v = ReflexVfs::open({s.path("ok"), empty});
  EXPECT_EQ(message_of([&] { v.load_map("q"); }), "q: no such map under " + s.path("ok") + ", " + empty);
  // The list was made at opening, so m is still known after its file is gone; the failure surfaces
  // on reading.
  std::filesystem::remove(s.path("ok/m.map"));
  EXPECT_EQ(message_of([&] { v.load_map("m"); }).rfind("read " + s.path("ok/m.map") + ": ", 0), 0u)
      << message_of([&] { v.load_map("m"); });
}

TEST_F(SteamHome, ReflexInstallsInTheSteamLibraries) {
  const fs::path client = root / "home/.local/share/Steam";
  fs::create_directories(client / "steamapps");
  const fs::path other = library("other");
  // Two libraries, so that the install folder is found in one and the workshop folder in the
  // other.
  write(client / "steamapps/libraryfolders.vdf", folders_vdf({{client, ""}, {other, ""}}));
  // Install and workshop folders without maps: no install.
  fs::create_directories(client / "steamapps/common/reflexfps/maps");
  fs::create_directories(other / "steamapps/workshop/content/328070/1");
  // Existing folders aren't enough: without a single map the result is empty rather than an error.
  EXPECT_FALSE(ReflexVfs::steam());

  write(other / "steamapps/workshop/content/328070/77/ws.map", "global\n");
  // An install without maps/ adds only the workshop folder.
  fs::remove_all(client / "steamapps/common/reflexfps/maps");
  // This map lies directly in the install folder while maps/ is absent, so it isn't listed yet.
  write(client / "steamapps/common/reflexfps/base.map", "");
  auto v = ReflexVfs::steam();
  ASSERT_TRUE(v);
  EXPECT_EQ(v->roots, std::vector<std::string>{(other / "steamapps/workshop/content/328070").string()});
  EXPECT_EQ(names(*v), std::vector<std::string>{"ws"});

  // Once maps/ is back, the install counts as a root, and base.map, left from the step above, is
  // listed with the new map.
  write(client / "steamapps/common/reflexfps/maps/dm1.map", "");
  v = ReflexVfs::steam();
  ASSERT_TRUE(v);
  EXPECT_EQ(v->roots.size(), 2u);
  EXPECT_EQ(names(*v), (std::vector<std::string>{"base", "dm1", "ws"}));
}

}  // namespace
