// The bundle index: which files it lists, their order, sizes and MD5s, and the exact
// bytes of "index.json", checked against md5sum and Python's json.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <map>
#include <optional>

#include <fmt/core.h>

#include "core/fs.h"
#include "core/pool.h"
#include "file/level_builder.h"
#include "tools/bundle/bundle.h"
#include "tools/bundle/bundle_fixture.h"

namespace tesk_bake::bundle {
namespace {

using bundletest::md5sum;
using bundletest::spit;
using tesk::fixture::error_of;
using tesk::fixture::TempDir;

// A time before 1970 is held at the epoch: -86401 would otherwise be 1969-12-30T23:59:59Z. The
// other rows sit on calendar edges: 2000 has a 29 February and 2100 has none, so 4107542400, 59
// days into 2100, is 1 March.
TEST(BundleIndex, UtcTimes) {
  const std::pair<int64_t, const char*> cases[] = {
      {0, "1970-01-01T00:00:00Z"},           {-86401, "1970-01-01T00:00:00Z"},
      {59, "1970-01-01T00:00:59Z"},          {951782400, "2000-02-29T00:00:00Z"},
      {951868799, "2000-02-29T23:59:59Z"},   {1234567890, "2009-02-13T23:31:30Z"},
      {4107542400, "2100-03-01T00:00:00Z"},  {253402300799, "9999-12-31T23:59:59Z"},
      {1709164800, "2024-02-29T00:00:00Z"},  {1735689599, "2024-12-31T23:59:59Z"},
  };
  for (const auto& [secs, text] : cases) EXPECT_EQ(utc_text(secs), text) << secs;
}

// Bytewise order puts B (0x42) and I (0x49) before a (0x61), a before the longer ab, and the name
// starting with 0xc3 last. Only the exact name index.json is left out, so Index.json is a row;
// link is not, though it points at a regular file.
TEST(BundleIndex, ListsRegularFilesOnlyInBytewiseOrder) {
  TempDir dir;
  const stdfs::path d = dir.path();
  std::string big(3 * 1048576 + 7, '\0');
  // The product alone repeats every 256 bytes; the shifted term adds one every 2048, so byte 0 is
  // 0 and byte 2048 is 1.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 + (i >> 11));
  spit(d / "a", "x");
  spit(d / "ab", "");
  spit(d / "B", "hello\n");
  spit(d / "Index.json", "{}");
  spit(d / "index.json", "left by a mode");
  spit(d / "big.krin", big);
  spit(d / "\xc3\xa9t\xc3\xa9 \"q\"\x01", "odd name");
  stdfs::create_directory(d / "sub");
  spit(d / "sub" / "inner", "not listed");
  stdfs::create_symlink("a", d / "link");
  stdfs::create_symlink("sub", d / "dirlink");
  // A plain open of a pipe for reading waits for a writer, so the entry's type has to be known
  // before it is opened.
  ASSERT_EQ(::mkfifo((d / "pipe").c_str(), 0644), 0);

  const time_t before = ::time(nullptr);
  const BundleIndex index = index_of(d);
  const time_t after = ::time(nullptr);
  std::vector<std::string> names;
  for (const Object& o : index.objects) {
    names.push_back(o.name);
    EXPECT_EQ(o.etag, md5sum(d / o.name)) << o.name;
    EXPECT_EQ(o.bytes, stdfs::file_size(d / o.name)) << o.name;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"B", "Index.json", "a", "ab", "big.krin", "\xc3\xa9t\xc3\xa9 \"q\"\x01"}));
  EXPECT_EQ(index.version, 1u);
  // The texts have a fixed width, largest unit first, so comparing them as strings compares the
  // times.
  EXPECT_GE(index.updated, utc_text(before));
  EXPECT_LE(index.updated, utc_text(after));

  // Written after the listing, over the stale index. The quote, control byte and accented letters
  // of the odd name put the escaping to the test against json.dumps.
  spit(d / "index.json", index_json(index));
  EXPECT_EQ(bundletest::python_check(d), "ok");
}

// More files than threads, of sizes around the buffer's: the rows match md5sum and are
// the same at every thread count.
TEST(BundleIndex, SameRowsAtEveryThreadCount) {
  TempDir dir;
  const stdfs::path d = dir.path();
  const size_t sizes[] = {0, 1, 1048575, 1048576, 1048577, 2 * 1048576 + 3, 5 * 1048576, 17, 64, 3 * 1048576,
                          4095, 4096, 300000, 2 * 1048576, 1, 999};
  std::map<std::string, std::string> want;
  for (size_t f = 0; f < std::size(sizes); ++f) {
    std::string bytes(sizes[f], '\0');
    // f enters the sum so that files of one size differ: the two one-byte files hold 7 (f = 1) and
    // 106 (f = 14), so swapped digests would show.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u + f * 977) >> 7);
    // 7 and 16 share no factor, so no two files get the same name, and name order is not creation
    // order: f = 1, 2, 3 give f07, f14, f05.
    const std::string name = fmt::format("f{:02}", (f * 7) % std::size(sizes));
    spit(d / name, bytes);
    want[name] = md5sum(d / name);
  }
  std::optional<BundleIndex> first;
  for (size_t threads : {1, 3, 8}) {
    tesk::pool::set_threads(threads);
    BundleIndex index = index_of(d);
    // Has to end the test on a mismatch, as the loop steps w once for each row and could run past
    // the end of want.
    ASSERT_EQ(index.objects.size(), want.size()) << threads;
    auto w = want.begin();
    for (const Object& o : index.objects) {
      EXPECT_EQ(o.name, w->first) << threads;
      EXPECT_EQ(o.etag, w->second) << threads << " " << o.name;
      EXPECT_EQ(o.bytes, stdfs::file_size(d / o.name)) << threads << " " << o.name;
      ++w;
    }
    if (first) {
      // Compares the rows alone, since updated can change when the clock ticks between runs.
      EXPECT_EQ(index.objects, first->objects) << threads;
    } else {
      first = std::move(index);
    }
  }
  tesk::pool::set_threads(0);
}

// With every file's sync failing, the failure raised is the first file's in listing
// order, though larger files are hashed, and fail, before it.
TEST(BundleIndex, FirstFailureInListingOrder) {
  TempDir dir;
  const stdfs::path d = dir.path();
  for (int f = 0; f < 12; ++f) spit(d / fmt::format("f{}", f), std::string(size_t(f % 3 + 1) * 700000, 'x'));
  std::string first;
  // The order of readdir is up to the file system, so the expected name is read from the folder
  // rather than assumed. Rewriting that file later truncates it in place and leaves its directory
  // entry alone.
  DIR* listing = ::opendir(d.c_str());
  ASSERT_NE(listing, nullptr);
  while (const dirent* e = ::readdir(listing)) {
    if (e->d_name[0] != '.') {
      first = e->d_name;
      break;
    }
  }
  ::closedir(listing);
  // The first listed is the smallest, so it is hashed last.
  spit(d / first, "x");
  tesk::fs::detail::set_fault_hook([](std::string_view step) { return step == "sync" ? EIO : 0; });
  for (size_t threads : {1, 4, 8}) {
    tesk::pool::set_threads(threads);
    // Thread timing decides which file fails first, so a single round could pass by luck.
    for (int round = 0; round < 5; ++round) {
      EXPECT_EQ(error_of([&] { detail::index_of(d, true); }),
                "sync " + (d / first).string() + ": Input/output error")
          << threads;
    }
    // The hook is still installed: without the flag, index_of meets no failing sync and succeeds.
    EXPECT_NO_THROW(index_of(d));
  }
  tesk::fs::detail::set_fault_hook(nullptr);
  tesk::pool::set_threads(0);
}

// The byte 0xff never occurs in UTF-8 and becomes U+FFFD, ef bf bd. The etag is the MD5 of the
// content "1", so the file was read by its name on disk, not by the replaced text.
TEST(BundleIndex, NamesThatAreNotUtf8AreReplaced) {
  TempDir dir;
  spit(stdfs::path(dir.path()) / "bad\xff", "1");
  const BundleIndex index = index_of(dir.path());
  ASSERT_EQ(index.objects.size(), 1u);
  EXPECT_EQ(index.objects[0].name, "bad\xef\xbf\xbd");
  EXPECT_EQ(index.objects[0].etag, "c4ca4238a0b923820dcc509a6f75849b");
}

// An empty list stays on one line as [], and no newline ends the text. In the second name the
// quote and the backslash each gain a backslash.
TEST(BundleIndex, ExactText) {
  BundleIndex none;
  none.updated = "2026-01-02T03:04:05Z";
  EXPECT_EQ(index_json(none), "{\n  \"version\": 1,\n  \"updated\": \"2026-01-02T03:04:05Z\",\n  \"objects\": []\n}");
  BundleIndex two = none;
  two.objects = {{"a", 1, "0cc175b9c0f1b6a831c399e269772661"}, {"b\"\\", 0, "d41d8cd98f00b204e9800998ecf8427e"}};
  EXPECT_EQ(index_json(two),
            "{\n  \"version\": 1,\n  \"updated\": \"2026-01-02T03:04:05Z\",\n  \"objects\": [\n"
            "    {\n      \"name\": \"a\",\n      \"bytes\": 1,\n      \"etag\": \"0cc175b9c0f1b6a831c399e269772661\"\n    },\n"
            "    {\n      \"name\": \"b\\\"\\\\\",\n      \"bytes\": 0,\n      \"etag\": \"d41d8cd98f00b204e9800998ecf8427e\"\n    }\n"
            "  ]\n}");
}

TEST(BundleIndex, EmptyFolderAndFailures) {
  TempDir dir;
  stdfs::create_directory(dir.file("empty"));
  stdfs::create_directory(dir.file("empty/sub"));
  const BundleIndex index = index_of(dir.file("empty"));
  EXPECT_TRUE(index.objects.empty());
  EXPECT_NE(index_json(index).find("\"objects\": []\n}"), std::string::npos);

  // A folder that cannot be listed raises the system's error and is not taken for an empty one.
  EXPECT_EQ(error_of([&] { index_of(dir.file("gone")); }), "list " + dir.file("gone") + ": No such file or directory");
  spit(dir.file("plain"), "x");
  EXPECT_EQ(error_of([&] { index_of(dir.file("plain")); }), "list " + dir.file("plain") + ": Not a directory");
}

}  // namespace
}  // namespace tesk_bake::bundle
