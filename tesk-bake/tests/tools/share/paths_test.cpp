/*
 * Checks the path, run, part-cutting and part-naming helpers against tables of expected values,
 * then runs embed and strip on small levels written to disk. The embed cases build their inputs
 * with sharetest::put, call the function and reread the files it wrote. Comparing the keys a
 * written level names with the keys it holds inside shows which blobs were left outside. Refusals
 * are compared as exact text through error_of, so rewording a message breaks these cases. Each
 * embed or strip case has its own TempDir, so none depends on files left by another.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "core/log.h"
#include "krin/read.h"
#include "krin/shared.h"
#include "level/blobs.h"
#include "level/build.h"
#include "symbols/sidecar.h"
#include "symbols/symbols.h"
#include "tools/share/levels.h"
#include "tools/share/share.h"

namespace tesk_bake::share {
namespace {

using tesk::levelfix::error_of;
using tesk::levelfix::TempDir;
namespace krin = tesk::krin;

TEST(SharePaths, NamesDestinationsAndTemporaries) {
  // Temporary names carry the process id, so the expected text has to be built at run time. The
  // suffix goes after the whole file name, which keeps the temporary in the destination's own
  // folder.
  const std::string pid = std::to_string(::getpid());
  struct Case {
    std::string path, stem, temp;
  };
  for (const Case& c : std::vector<Case>{
           {"maps/dm1.tesk", "dm1", "maps/dm1.tesk." + pid + ".share.tmp"},
           {"dm1.tesk", "dm1", "dm1.tesk." + pid + ".share.tmp"},
           {"maps/a.b.tesk", "a.b", "maps/a.b.tesk." + pid + ".share.tmp"},
           {"maps/.hidden", ".hidden", "maps/.hidden." + pid + ".share.tmp"},
           {"maps/plain", "plain", "maps/plain." + pid + ".share.tmp"},
           {"maps/dm1.tesk/", "dm1", "maps/dm1.tesk." + pid + ".share.tmp"},
           {"maps/..", "", "maps/../." + pid + ".share.tmp"},
           {"", "", "." + pid + ".share.tmp"},
       }) {
    EXPECT_EQ(stem_of(c.path), c.stem) << c.path;
    EXPECT_EQ(temp_for(c.path).string(), c.temp) << c.path;
  }
  // A byte that is not valid UTF-8 comes out as U+FFFD, the three bytes EF BF BD, so a stem is
  // always checked here as valid text.
  EXPECT_EQ(stem_of(std::string("ma\xff.tesk")), "ma\xEF\xBF\xBD");
  EXPECT_EQ(destination("a/b/x.tesk", stdfs::path("out")).string(), "out/x.tesk");
  EXPECT_EQ(destination("a/b/x.tesk", std::nullopt).string(), "a/b/x.tesk");
  // A path ending in ".." has an empty stem and no file name to carry over, so the result is just
  // the folder with a trailing separator.
  EXPECT_EQ(destination("a/..", stdfs::path("out")).string(), "out/");
  // A path that does not exist comes back as given instead of throwing.
  EXPECT_EQ(canonical("/no/such/file"), "/no/such/file");
  // The expected side is resolved too, because /tmp may itself be a symlink on some systems.
  EXPECT_EQ(canonical("/tmp/../tmp"), stdfs::canonical("/tmp").string());
}

TEST(SharePaths, Runs) {
  using Spans = std::vector<std::pair<uint64_t, uint64_t>>;
  struct Case {
    Spans spans;
    uint64_t runs;
  };
  // Spans are offset and length, and the gap runs from the furthest end so far to the next start.
  // With {0, 10} the end is 10, so a start at 262154 leaves 262144 bytes, exactly 256 KiB, and one
  // byte more splits the run. In the long-span row the end stays 1000000, a gap of 200000;
  // measured from the short span's end at 15 it would wrongly count two runs. In the last row an
  // unsaturated end would wrap round to 8.
  for (const Case& c : std::vector<Case>{
           {{}, 0},
           {{{0, 10}}, 1},
           {{{0, 10}, {262154, 5}}, 1},  // a gap of exactly 256 KiB still joins
           {{{0, 10}, {262155, 5}}, 2},
           {{{262155, 5}, {0, 10}}, 2},  // order given does not matter
           {{{0, 1000000}, {10, 5}, {1200000, 1}}, 1},  // a long span covers later starts
           {{{0, 10}, {300000, 10}, {600000, 10}}, 3},
           {{{UINT64_MAX - 1, 10}, {5, 1}}, 2},  // ends saturate
       }) {
    EXPECT_EQ(runs(c.spans), c.runs) << c.spans.size();
  }
}

Key key_n(uint8_t n) {
  Key k;
  k.bytes[0] = n;
  return k;
}

TEST(SharePaths, CutIntoParts) {
  Info info;
  // Key n gets 10 * (n + 1) raw bytes, so keys 0 to 5 weigh 10 to 60; key 9 below weighs nothing.
  for (uint8_t i = 0; i < 6; ++i) info[key_n(i)] = BlobInfo{uint64_t(10) * (i + 1), tesk::krin::Kind::Image, {}};
  info[key_n(9)] = BlobInfo{0, tesk::krin::Kind::Image, {}};
  // Turns each part's keys back into their raw sizes, so the table can state the expected cut in
  // bytes and still show the order.
  auto sizes = [&](const std::vector<std::vector<Key>>& parts) {
    std::vector<std::vector<uint64_t>> out;
    for (const auto& p : parts) {
      out.emplace_back();
      for (const Key& k : p) out.back().push_back(info.at(k).raw);
    }
    return out;
  };
  using V = std::vector<std::vector<uint64_t>>;
  struct Case {
    std::vector<uint8_t> keys;
    uint64_t budget;
    V want;
  };
  // The cut is greedy in the order given. With a budget of 30, 10 and 20 fill the first part and
  // the next 30 opens a second. With 25, the 60 exceeds the budget by itself but still gets a
  // part, and the 20 after it starts another.
  for (const Case& c : std::vector<Case>{
           {{0, 1, 2}, 0, V{{10}, {20}, {30}}},               // 0: one blob a part
           {{0, 1, 2}, 30, V{{10, 20}, {30}}},                // an exact fit takes no more
           {{0, 1, 9}, 30, V{{10, 20, 0}}},                   // ... but a blob of no bytes
           {{0, 5, 1}, 25, V{{10}, {60}, {20}}},              // oversized alone
           {{5}, 1, V{{60}}},
           {{2, 1, 0}, 1000, V{{30, 20, 10}}},                // order kept
       }) {
    std::vector<Key> keys;
    for (uint8_t k : c.keys) keys.push_back(key_n(k));
    EXPECT_EQ(sizes(cut_into_parts(keys, info, c.budget)), c.want) << c.budget;
  }
  // No keys give no parts, not one empty part.
  EXPECT_TRUE(cut_into_parts({}, info, 10).empty());
}

TEST(SharePaths, PartNames) {
  // Three digits is a minimum width, not a limit: 1000 takes four. Names therefore stop sorting in
  // numeric order there, as "shared.1000.krin" comes before "shared.999.krin" as text; part_number
  // recovers the number.
  for (auto [n, name] : std::vector<std::pair<uint32_t, std::string>>{
           {1, "shared.001.krin"}, {8, "shared.008.krin"}, {999, "shared.999.krin"}, {1000, "shared.1000.krin"}}) {
    EXPECT_EQ(part_name(n), name);
    EXPECT_EQ(tesk::krin::shared::part_number(name), n);
  }
}

std::set<Key> embedded_keys(const std::string& path) {
  std::set<Key> out;
  const tesk::file::LevelFile lf = tesk::file::LevelFile::read(path);
  for (const auto& e : tesk::file::embedded(lf)) out.insert(e.key);
  return out;
}

// Collects the keys the level refers to, wherever their bytes lie; a key here but missing from
// embedded_keys must be found in an outside store.
std::set<Key> named_keys(const std::string& path) {
  std::set<Key> out;
  const tesk::file::LevelFile lf = tesk::file::LevelFile::read(path);
  for (const auto& r : tesk::file::blob_refs(lf)) out.insert(r.key);
  return out;
}

TEST(ShareEmbed, RefusalsComeBeforeAnyLevelIsWritten) {
  TempDir dir;
  const std::string a = sharetest::put(dir.file("a/x.tesk"), sharetest::level_of(1, 2), sharetest::As::Keyed);
  const std::string b = sharetest::put(dir.file("b/x.tesk"), sharetest::level_of(3, 4), sharetest::As::Keyed);
  const std::string out = dir.file("out");
  const std::string many = "one output file was named for several levels; name a folder for them instead";
  EmbedOptions one_out;
  one_out.out = dir.file("one.tesk");
  // The inputs do not exist, so getting this message and not a read error shows that the count is
  // checked before any level is opened.
  EXPECT_EQ(error_of([&] { embed({"/no/such/1", "/no/such/2"}, one_out); }), many);
  // An empty list is refused with the same message: a single output file needs exactly one level.
  EXPECT_EQ(error_of([&] { embed({}, one_out); }), many);
  EXPECT_EQ(error_of([&] { strip({"/no/such/1", "/no/such/2"}, one_out.out, std::nullopt); }), many);
  EmbedOptions to_dir;
  to_dir.out_dir = out;
  // Both inputs have the stem x and would land on the same out/x.tesk.
  EXPECT_EQ(error_of([&] { embed({a, b}, to_dir); }), "two levels given are called x");
  EXPECT_EQ(error_of([&] { strip({a, b}, std::nullopt, stdfs::path(out)); }), "two levels given are called x");
  EXPECT_FALSE(stdfs::exists(out));
  // A single output path wins over the folder.
  EmbedOptions both;
  both.out = dir.file("single.tesk");
  both.out_dir = out;
  auto r = embed({a}, both);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].out, dir.file("single.tesk"));
}

TEST(ShareEmbed, OutsideStoresKeepExactlyTheirKeysOut) {
  TempDir dir;
  const tesk::BakedLevel l = sharetest::level_of(1, 2);
  const std::string a = sharetest::put(dir.file("in/a.tesk"), l, sharetest::As::Inline);
  // This store holds only the first texture, so of the three keys named, two must stay embedded.
  const std::string store = dir.write("outside/o.krin", tesk::levelfix::store_of({l.textures[0].bytes}));
  EmbedOptions o;
  o.out_dir = dir.file("out");
  o.outside = {store};
  auto r = embed({a}, o);
  ASSERT_EQ(r.size(), 1u);
  std::set<Key> want = named_keys(r[0].out);
  EXPECT_EQ(want.size(), 3u);  // two textures and the sky: an inline level has no blob list
  want.erase(Key::of(l.textures[0].bytes));
  EXPECT_EQ(embedded_keys(r[0].out), want);
  EXPECT_EQ(r[0].embedded, 2u);
  EXPECT_NE(r[0].identity, r[0].source_identity);  // keying an inline level renames it
  EXPECT_EQ(r[0].identity, fmt::format("{:016x}", tesk::identity_of(std::string_view(r[0].out))));

  // Without outside stores every blob stays inside.
  auto all = embed({a}, EmbedOptions{{}, {}, std::nullopt, dir.file("all")});
  EXPECT_EQ(embedded_keys(all[0].out), named_keys(all[0].out));
  EXPECT_NO_THROW(tesk::file::level(tesk::file::LevelFile::read(all[0].out)));
}

TEST(ShareEmbed, OneBesideEntryForTwoLevels) {
  TempDir dir;
  const tesk::BakedLevel la = sharetest::level_of(1, 2), lb = sharetest::level_of(1, 3);
  sharetest::put(dir.file("m/a.tesk"), la, sharetest::As::Thin);
  sharetest::put(dir.file("m/b.tesk"), lb, sharetest::As::Thin);
  dir.write("m/shared.krin", tesk::levelfix::sections_of(la, tesk::levelfix::Form::Thin).outside);
  // A hundred bytes that are no store: embedding has to warn and carry on with the other stores in
  // the folder.
  dir.write("m/broken.krin", std::vector<uint8_t>(100, 7));
  // The second level's own texture is in neither store: it must come from b's store.
  dir.write("m/more.krin", tesk::levelfix::store_of({lb.textures[1].bytes}));
  tesk::log::Capture log(tesk::log::Level::Warn);
  auto r = embed({dir.file("m/a.tesk"), dir.file("m/b.tesk")}, EmbedOptions{{}, {}, std::nullopt, dir.file("out")});
  ASSERT_EQ(r.size(), 2u);
  size_t warned = 0;
  for (const std::string& line : log.lines()) warned += line.find("broken.krin") != std::string::npos;
  // One warning for two levels in the same folder shows that its stores are not tried again for
  // the second level.
  EXPECT_EQ(warned, 1u);
  for (const auto& x : r) {
    EXPECT_EQ(embedded_keys(x.out), named_keys(x.out));
    EXPECT_NO_THROW(tesk::file::level(tesk::file::LevelFile::read(x.out)));
  }
}

TEST(ShareEmbed, SidecarsStayOrFollow) {
  TempDir dir;
  const std::string a = sharetest::put(dir.file("a.tesk"), sharetest::level_of(1, 2), sharetest::As::Keyed);
  tesk::symbols::Symbols sym;
  tesk::symbols::save_for(a, sym);
  const auto before = tesk::fs::read_file(dir.file("a.quib"));
  // In place with an unchanged identity: the sidecar is left untouched.
  auto r = embed({a}, EmbedOptions{});
  // The level is already keyed, so embedding in place keeps its identity and the sidecar still
  // belongs to it.
  EXPECT_EQ(r[0].identity, r[0].source_identity);
  EXPECT_EQ(tesk::fs::read_file(dir.file("a.quib")), before);
  // Elsewhere: carried and matching.
  auto moved = embed({a}, EmbedOptions{{}, {}, std::nullopt, dir.file("out")});
  EXPECT_EQ(tesk::symbols::load_for(moved[0].out).status.text(), "matches");
  auto thin = strip({a}, std::nullopt, stdfs::path(dir.file("thin")));
  EXPECT_EQ(tesk::symbols::load_for(thin[0].first).status.text(), "matches");
  EXPECT_TRUE(embedded_keys(thin[0].first.string()).empty());
  // Strip returns the written path with its identity, which must agree with the one read back from
  // the file.
  EXPECT_EQ(thin[0].second, tesk::identity_of(std::string_view(thin[0].first.string())));
}

TEST(ShareEmbed, StripRefusesAnInlineLevel) {
  TempDir dir;
  const std::string a = sharetest::put(dir.file("a.tesk"), sharetest::level_of(1, 2), sharetest::As::Inline);
  EXPECT_EQ(error_of([&] { strip({a}, std::nullopt, stdfs::path(dir.file("out"))); }),
            a + ": the level carries its textures inline: key its images first");
}

}  // namespace
}  // namespace tesk_bake::share
