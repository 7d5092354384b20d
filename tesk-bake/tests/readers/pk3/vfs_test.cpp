#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "core/log.h"
#include "readers/pk3/pk3.h"
#include "readers/pk3/scratch.h"
#include "readers/pk3/zip_writer.h"

namespace {

using namespace tesk_bake::q3::pk3;
using tesk_test::message_of;
using tesk_test::Scratch;
namespace zip = tesk_test::zip;
namespace fs = std::filesystem;

std::string text_of(const std::optional<std::vector<uint8_t>>& b) {
  return b ? std::string(b->begin(), b->end()) : std::string("<none>");
}

std::vector<std::string> archive_names(const Vfs& v) {
  std::vector<std::string> out;
  for (const auto& s : v.sources) {
    if (auto* a = std::get_if<Archive>(&s)) out.push_back(fs::path(a->pk3->path).filename().string());
    else out.push_back("dir:" + fs::path(std::get<Dir>(s).path).filename().string());
  }
  return out;
}

TEST(Vfs, LaterSourcesOverrideEarlierOnes) {
  Scratch s;
  s.put("game/pak0.pk3", zip::build({zip::stored("a.txt", "pak0"), zip::stored("only0.txt", "0")}));
  s.put("game/pak1.pk3", zip::build({zip::deflated("A.TXT", "pak1"), zip::stored("b.txt", "pak1")}));
  Vfs v;
  v.add_path(s.path("game"));
  EXPECT_EQ(text_of(v.read("a.txt")), "pak1");
  s.put("game/a.txt", "loose");
  EXPECT_EQ(text_of(v.read("a.txt")), "loose");  // the folder sits above its own archives
  EXPECT_EQ(text_of(v.read("only0.txt")), "0");

  // A second folder and its archives override the first folder and its archives.
  s.put("mod/zz.pk3", zip::build({zip::stored("b.txt", "mod pak")}));
  s.put("mod/only0.txt", "mod loose");
  v.add_path(s.path("mod"));
  EXPECT_EQ(text_of(v.read("b.txt")), "mod pak");
  EXPECT_EQ(text_of(v.read("a.txt")), "loose");
  EXPECT_EQ(text_of(v.read("only0.txt")), "mod loose");
  EXPECT_EQ(v.read("nothing.txt"), std::nullopt);
  EXPECT_EQ(archive_names(v), (std::vector<std::string>{"pak0.pk3", "pak1.pk3", "dir:game", "zz.pk3", "dir:mod"}));
}

TEST(Vfs, MountOrderAndWhatCountsAsAnArchive) {
  Scratch s;
  for (const char* n : {"b.Pk3", "ZZ.PK3", "a.pk3", ".pk3", "c.pk4", "d.zip"})
    s.put(std::string("g/") + n, zip::build({zip::stored("who", n)}));
  s.dir("g/folder.pk3");                            // a folder named like an archive
  ASSERT_EQ(::mkfifo(s.path("g/fifo.pk3").c_str(), 0600), 0);  // opening it would block
  ASSERT_EQ(::symlink("a.pk3", s.path("g/link.pk3").c_str()), 0);
  Vfs v;
  v.add_path(s.path("g"));
  EXPECT_EQ(archive_names(v), (std::vector<std::string>{"ZZ.PK3", "a.pk3", "b.Pk3", "link.pk3", "dir:g"}));
  EXPECT_EQ(text_of(v.read("who")), "a.pk3");  // through the link, the last archive

  // A regular file mounts as an archive whatever its name; anything else fails.
  Vfs one;
  one.add_path(s.path("g/d.zip"));
  EXPECT_EQ(text_of(one.read("who")), "d.zip");
  EXPECT_EQ(message_of([&] { Vfs().add_path(s.path("missing")); }), "no such file or directory: " + s.path("missing"));
  EXPECT_EQ(message_of([&] { Vfs().add_path(s.path("g/fifo.pk3")); }), "no such file or directory: " + s.path("g/fifo.pk3"));
  // An archive that does not open fails the whole mount with its own error.
  s.put("bad/x.pk3", "not a zip at all, just words");
  EXPECT_EQ(message_of([&] { Vfs().add_path(s.path("bad")); }), s.path("bad/x.pk3") + ": no zip end-of-central-directory");
  EXPECT_TRUE(Vfs().sources.empty());
}

TEST(Vfs, LooseFilesAreFoundByKey) {
  Scratch s;
  s.put("g/Maps/Q3DM1.bsp", "map");
  s.put("g/textures/base/wall.tga", "tga");
  s.put("secret", "outside");
  s.put("g/sounds/\xff.wav", "raw name");
  Vfs v;
  v.add_path(s.path("g"));
  for (const char* name : {"maps/q3dm1.bsp", "MAPS\\q3dm1.BSP", "/maps//./q3dm1.bsp", "x/../maps/q3dm1.bsp"})
    EXPECT_EQ(text_of(v.read(name)), "map") << name;
  // Keys never climb out of the folder.
  for (const char* name : {"../secret", "/../secret", "..\\secret", "textures/../../secret", "g/../../secret"})
    EXPECT_EQ(v.read(name), std::nullopt) << name;
  // A name that is not UTF-8 is keyed with U+FFFD and read from its own path.
  EXPECT_EQ(text_of(v.read("sounds/\xef\xbf\xbd.wav")), "raw name");
  EXPECT_EQ(v.read(""), std::nullopt);
  EXPECT_EQ(v.read("textures"), std::nullopt);  // a folder is not a file
}

TEST(Vfs, DamagedCopyFallsBackToAnEarlierSource) {
  Scratch s;
  s.put("g/pak0.pk3", zip::build({zip::stored("x.txt", "good")}));
  zip::Entry broken{"x.txt", {0xff, 0xff}, 8, 4};
  s.put("g/pak1.pk3", zip::build({broken}));
  Vfs v;
  v.add_path(s.path("g"));
  tesk::log::Capture logs;
  EXPECT_EQ(text_of(v.read("x.txt")), "good");
  EXPECT_EQ(logs.lines(), std::vector<std::string>{"WARN tesk_bake::q3: " + s.path("g/pak1.pk3") + ": inflate x.txt: invalid deflate data"});
}

TEST(Vfs, UnreadableLooseCopyFallsBackToAnArchive) {
  Scratch s;
  s.put("g/pak0.pk3", zip::build({zip::stored("x.txt", "good")}));
  zip::Entry broken{"x.txt", {0xff, 0xff}, 8, 4};
  s.put("g/pak1.pk3", zip::build({broken}));
  Vfs v;
  v.add_path(s.path("g"));
  tesk::log::Capture logs;
  s.put("g/x.txt", "unreadable");
  ::chmod(s.path("g/x.txt").c_str(), 0);
  if (::access(s.path("g/x.txt").c_str(), R_OK) == 0) GTEST_SKIP() << "running as a user that reads every file";
  logs.clear();
  EXPECT_EQ(text_of(v.read("x.txt")), "good");
  ASSERT_EQ(logs.lines().size(), 2u);
  EXPECT_EQ(logs.lines()[0], "WARN tesk_bake::q3: read " + s.path("g/x.txt") + ": Permission denied");
}

TEST(Vfs, FindImage) {
  Scratch s;
  s.put("g/textures/base/wall.tga", "tga");
  s.put("g/textures/base/both.jpg", "jpg");
  s.put("g/textures/base/both.png", "png");
  s.put("g/textures/base/odd.bmp.png", "bmp then png");
  s.put("g/textures/base/plain", "no extension");
  Vfs v;
  v.add_path(s.path("g"));
  struct Case {
    const char* name;
    const char* key;  // empty: none
  };
  const Case cases[] = {
      {"textures/base/wall.jpg", "textures/base/wall.tga"},
      {"Textures/Base/Wall", "textures/base/wall.tga"},
      {"textures/base/wall.png", "textures/base/wall.tga"},
      {"textures/base/both.png", "textures/base/both.png"},  // the name itself first
      {"textures/base/both", "textures/base/both.jpg"},      // then tga, jpg, jpeg, png
      {"textures/base/odd.bmp", "textures/base/odd.bmp.png"},
      {"textures/base/plain", "textures/base/plain"},
      {"textures/base/missing.tga", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = v.find_image(c.name);
    if (!*c.key) {
      EXPECT_EQ(got, std::nullopt);
      continue;
    }
    ASSERT_TRUE(got);
    EXPECT_EQ(got->first, c.key);
  }
}

TEST(Vfs, WalkEndsInLinkLoopsAndSkipsWhatItCannotRead) {
  Scratch s;
  s.put("g/Scripts/A.shader", "a");
  s.put("g/scripts/sub/b.SHADER", "b");
  s.put("g/other.txt", "o");
  ASSERT_EQ(::symlink("..", s.path("g/scripts/sub/up").c_str()), 0);      // back to g/scripts
  ASSERT_EQ(::symlink(s.path("g").c_str(), s.path("g/scripts/root").c_str()), 0);  // back to the root
  ASSERT_EQ(::symlink("nowhere", s.path("g/dangling").c_str()), 0);
  std::vector<std::string> out;
  walk(s.path("g"), s.path("g"), [](std::string_view k) { return k.ends_with(".shader"); }, out);
  std::sort(out.begin(), out.end());
  EXPECT_EQ(out, (std::vector<std::string>{"scripts/a.shader", "scripts/sub/b.shader"}));
  out.clear();
  // From a sub-folder the links lead up and into the root once each, keyed from the root.
  walk(s.path("g"), s.path("g/scripts/sub"), [](std::string_view) { return true; }, out);
  std::sort(out.begin(), out.end());
  EXPECT_EQ(out, (std::vector<std::string>{"scripts/sub/b.shader", "scripts/sub/up/root/other.txt",
                                           "scripts/sub/up/root/scripts/a.shader"}));
  out.clear();
  walk(s.path("none"), s.path("none"), [](std::string_view) { return true; }, out);
  EXPECT_TRUE(out.empty());

  // A read through the walk in a looping tree ends too.
  Vfs v;
  v.add_path(s.path("g"));
  EXPECT_EQ(text_of(v.read("SCRIPTS/SUB/B.shader")), "b");
  EXPECT_EQ(v.read("scripts/none.shader"), std::nullopt);
}

TEST(Vfs, FifoUnderAWantedNameIsNotOpened) {
  Scratch s;
  s.put("g/pak0.pk3", zip::build({zip::stored("pipe.txt", "archived")}));
  s.dir("g/Sub");
  ASSERT_EQ(::mkfifo(s.path("g/Sub/Pipe.txt").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(s.path("g/pipe.txt").c_str(), 0600), 0);
  Vfs v;
  v.add_path(s.path("g"));
  EXPECT_EQ(text_of(v.read("pipe.txt")), "archived");
  EXPECT_EQ(v.read("sub/pipe.txt"), std::nullopt);
}

// A loose folder is walked once per mount: lookups that miss the exact path answer from
// that one listing, in the walk's order, and `list` gives what `walk` gives.
TEST(Vfs, ALooseFolderIsListedOncePerMount) {
  Scratch s;
  s.put("g/Maps/Q3DM1.bsp", "first");
  s.put("g/Scripts/A.shader", "a");
  s.put("g/scripts/sub/b.SHADER", "b");
  ASSERT_EQ(::symlink("..", s.path("g/scripts/sub/up").c_str()), 0);
  Vfs v;
  v.add_path(s.path("g"));
  const Dir& dir = std::get<Dir>(v.sources.back());
  std::vector<std::string> walked, listed;
  walk(dir.path, dir.path, [](std::string_view k) { return k.ends_with(".shader"); }, walked);
  list(dir, [](std::string_view k) { return k.ends_with(".shader"); }, listed);
  EXPECT_EQ(listed, walked);
  EXPECT_EQ(listed.size(), 2u);
  EXPECT_EQ(text_of(v.read("MAPS/q3dm1.BSP")), "first");

  // Files added after the listing: found under their exact key, not through the walk.
  s.put("g/Extra/Late.txt", "late");
  s.put("g/new.txt", "new");
  EXPECT_EQ(v.read("extra/late.txt"), std::nullopt);
  EXPECT_EQ(text_of(v.read("new.txt")), "new");
  // A copy of the file system shares the listing; a new mount walks again.
  Vfs copy = v;
  EXPECT_EQ(copy.read("extra/late.txt"), std::nullopt);
  Vfs again;
  again.add_path(s.path("g"));
  EXPECT_EQ(text_of(again.read("extra/late.txt")), "late");
}

// A loose file past the cap is refused by its size, before any buffer is made, with a
// warning naming it; the next source answers.
TEST(Vfs, AnOversizedLooseFileIsRefused) {
  Scratch s;
  s.put("g/pak0.pk3", zip::build({zip::stored("textures/x.tga", "archived")}));
  s.put("g/textures/x.tga", "");
  fs::resize_file(s.path("g/textures/x.tga"), uint64_t{1} << 40);  // sparse
  s.put("g/small.txt", "0123456789");
  Vfs v;
  v.add_path(s.path("g"));
  EXPECT_EQ(tesk_test::in_child(size_t{64} << 20,
                                [&] {
                                  tesk::log::Capture logs;
                                  if (text_of(v.read("textures/x.tga")) != "archived") return 1;
                                  const std::vector<std::string> want = {"WARN tesk_bake::q3: read " + s.path("g/textures/x.tga") +
                                                                         ": 1099511627776 bytes is past the 1073741824 byte limit"};
                                  if (logs.lines() != want) return 2;
                                  if (v.read("small.txt", 9) != std::nullopt) return 3;
                                  return text_of(v.read("small.txt", 10)) == "0123456789" ? 0 : 4;
                                }),
            0);
}

}  // namespace
