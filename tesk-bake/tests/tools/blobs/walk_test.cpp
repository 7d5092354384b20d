// Finding level files under folders and telling blob stores by their lead bytes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/fs.h"
#include "krin/fixtures.h"
#include "tools/blobs/blobs.h"

namespace tesk_bake::blobs {
namespace {

using krintest::TempDir;

void touch(const stdfs::path& p, std::string_view text = "x") {
  stdfs::create_directories(p.parent_path());
  tesk::fs::write_file(p.string(), text);
}

std::vector<std::string> relative(const std::vector<stdfs::path>& found, const stdfs::path& root) {
  std::vector<std::string> out;
  for (const auto& p : found) out.push_back(p.lexically_relative(root).string());
  return out;
}

TEST(LevelsUnder, NamesThatCountAsLevels) {
  TempDir dir;
  struct Case {
    const char* name;
    bool level;
  } cases[] = {
      {"a.tesk", true},   {"a.TESK", false},    {".tesk", false},      {"a.tesk.bak", false},
      {"a.b.tesk", true}, {"tesk", false},      {"a.tesk.", false},    {"..tesk", true},
      {"a.tesk~", false}, {"a.tes", false},     {"a tesk", false},     {"x.Tesk", false},
  };
  for (const Case& c : cases) touch(dir / c.name);
  std::vector<std::string> want;
  for (const Case& c : cases)
    if (c.level) want.push_back(c.name);
  std::sort(want.begin(), want.end());
  const stdfs::path root[] = {dir.path};
  EXPECT_EQ(relative(levels_under(root), dir.path), want);
}

TEST(LevelsUnder, PathOrderMissingPathsAndLinks) {
  TempDir dir;
  touch(dir / "a/x.tesk");
  touch(dir / "a-b.tesk");
  touch(dir / "a/deep/er/z.tesk");
  touch(dir / "b/y.tesk");
  // A link back to the folder itself and one to a parent: the walk must end.
  ASSERT_EQ(::symlink(".", (dir / "a/self").c_str()), 0);
  ASSERT_EQ(::symlink("../..", (dir / "a/deep/up").c_str()), 0);
  // A folder reached by two routes is listed twice.
  ASSERT_EQ(::symlink((dir / "b").c_str(), (dir / "a/also-b").c_str()), 0);
  // A broken link named like a level is a level; a FIFO named so is listed too.
  ASSERT_EQ(::symlink("nowhere", (dir / "broken.tesk").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir / "pipe.tesk").c_str(), 0600), 0);

  const stdfs::path roots[] = {dir / "a", dir / "gone.tesk", dir / "missing-folder", dir / "a-b.tesk", dir / "b",
                               dir / "broken.tesk", dir / "pipe.tesk"};
  const auto got = relative(levels_under(roots), dir.path);
  // deep/up leads to the folder above a, which is not on the way down and so is walked
  // once more below it; a itself is, and is not entered again.
  for (const auto& p : got) EXPECT_LT(p.size(), 200u) << p;
  auto count = [&](const std::string& s) { return std::count(got.begin(), got.end(), s); };
  EXPECT_EQ(count("a/x.tesk"), 1);
  EXPECT_EQ(count("a/also-b/y.tesk"), 1);
  EXPECT_EQ(count("b/y.tesk"), 1);
  EXPECT_EQ(count("a/deep/er/z.tesk"), 1);
  EXPECT_EQ(count("gone.tesk"), 1);
  EXPECT_EQ(count("a-b.tesk"), 1);
  EXPECT_EQ(count("broken.tesk"), 1);
  EXPECT_EQ(count("pipe.tesk"), 1);
  // Path order: the level inside folder a before a-b.tesk beside it.
  EXPECT_TRUE(std::is_sorted(got.begin(), got.end(), [](const std::string& x, const std::string& y) {
    return path_less(x, y);
  }));
  auto at = [&](const std::string& s) { return std::find(got.begin(), got.end(), s) - got.begin(); };
  EXPECT_LT(at("a/x.tesk"), at("a-b.tesk"));
  EXPECT_LT(at("a/deep/er/z.tesk"), at("a-b.tesk"));
}

TEST(LevelsUnder, OverlappingFoldersKeepDuplicatesAndEmptyListsNothing) {
  TempDir dir;
  touch(dir / "m/one.tesk");
  const stdfs::path twice[] = {dir / "m", dir.path};
  EXPECT_EQ(relative(levels_under(twice), dir.path), (std::vector<std::string>{"m/one.tesk", "m/one.tesk"}));
  EXPECT_TRUE(levels_under({}).empty());
}

TEST(PathOrder, ComponentByComponent) {
  struct Case {
    const char* a;
    const char* b;
    bool less;
  } cases[] = {
      {"a/x", "a-b", true}, {"a-b", "a/x", false}, {"a", "a/b", true}, {"a/b", "a/b", false},
      {"b", "a/z", false},  {"/x/y", "/x/z", true}, {"x\xff", "x/", false},
  };
  for (const Case& c : cases) EXPECT_EQ(path_less(c.a, c.b), c.less) << c.a << " < " << c.b;
}

// Long paths that share a lead and first differ at every position, against a plain
// split into components compared byte for byte.
TEST(PathOrder, LongPathsAgreeWithComponentSplits) {
  auto split = [](const std::string& s) {
    std::vector<std::string> parts(1);
    for (char c : s) {
      if (c == '/') {
        parts.emplace_back();
      } else {
        parts.back().push_back(c);
      }
    }
    return parts;
  };
  std::mt19937 rng(7);
  const char alphabet[] = {'a', 'b', '/', '-', '.', '\xff', '\x01'};
  int checked = 0;
  for (size_t len = 1; len <= 40; ++len) {
    for (int round = 0; round < 60; ++round) {
      std::string a(len, 'a');
      for (char& c : a) c = alphabet[rng() % sizeof alphabet];
      std::string b = a;
      const size_t at = rng() % len;
      b[at] = alphabet[rng() % sizeof alphabet];
      if (rng() % 4 == 0) b.resize(at + rng() % (len - at + 1));  // or one ends early
      if (rng() % 4 == 0) b += alphabet[rng() % sizeof alphabet];
      const bool want = split(a) < split(b);
      ASSERT_EQ(path_less(a, b), want) << a << " < " << b;
      ++checked;
    }
  }
  EXPECT_EQ(checked, 2400);
}

TEST(IsKrin, ByTheFirstEightBytes) {
  TempDir dir;
  using B = std::vector<uint8_t>;
  struct Case {
    const char* name;
    B bytes;
    bool krin;
  } cases[] = {
      {"empty", {}, false},
      {"seven", {'K', 'R', 'I', 'N', 0, 0, 0}, false},
      {"lead", {'K', 'R', 'I', 'N', 0, 0, 0, 0}, true},
      {"lead and more", {'K', 'R', 'I', 'N', 0, 0, 0, 0, 1, 0, 0, 0}, true},
      {"non-zero word", {'K', 'R', 'I', 'N', 0, 0, 0, 1}, false},
      {"next byte", {'K', 'R', 'I', 'N', 1, 0, 0, 0}, false},
      {"level", {'T', 'E', 'S', 'K', 0, 0, 0, 0, 0}, false},
      {"lower case", {'k', 'r', 'i', 'n', 0, 0, 0, 0}, false},
  };
  for (const Case& c : cases) {
    krintest::write_bytes(dir / c.name, c.bytes);
    EXPECT_EQ(is_krin(dir / c.name), c.krin) << c.name;
  }
  const auto blobs = krintest::make_blobs(3, 100);
  krintest::write_bytes(dir / "sealed.krin", krintest::sealed_of(blobs));
  EXPECT_TRUE(is_krin(dir / "sealed.krin"));
  EXPECT_FALSE(is_krin(dir / "absent.krin"));
  stdfs::create_directory(dir / "folder.krin");
  EXPECT_FALSE(is_krin(dir / "folder.krin"));
  // A FIFO would block a plain open until a writer came; it is simply not a store.
  ASSERT_EQ(::mkfifo((dir / "pipe.krin").c_str(), 0600), 0);
  EXPECT_FALSE(is_krin(dir / "pipe.krin"));
  ASSERT_EQ(::symlink((dir / "sealed.krin").c_str(), (dir / "link.krin").c_str()), 0);
  EXPECT_TRUE(is_krin(dir / "link.krin"));
}

}  // namespace
}  // namespace tesk_bake::blobs
