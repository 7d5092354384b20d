/*
 * Runs the sharing step end to end on small levels in a temporary folder and checks what it leaves
 * on disk against its report. Images that at least two of the given levels name move into numbered
 * store parts, shared.001.krin and up, and the rewritten levels refer to them by key. The tests
 * open levels and parts again to compare bytes, keys, spans and log lines. Runs within a test
 * often take the output of earlier ones as input, so their order matters.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "core/fs.h"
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

using sharetest::As;
using sharetest::brute_runs;
using sharetest::embedded_keys;
using sharetest::report_lines;
using sharetest::toml_lines;
using sharetest::keys_of_store;
using sharetest::level_of;
using sharetest::listed;
using sharetest::put;
using sharetest::strict;
using tesk::levelfix::error_of;
using tesk::levelfix::TempDir;
namespace krin = tesk::krin;

// The parts take their names from the store path: repo/shared.krin here comes out as
// repo/shared.001.krin, repo/shared.002.krin and so on. With out_dir set to the same folder,
// levels and parts land side by side, so a later run can be given the rewritten levels.
ShareOptions options_for(const std::string& folder, bool out_here = true) {
  ShareOptions o;
  o.store = stdfs::path(folder) / "shared.krin";
  if (out_here) o.out_dir = folder;
  return o;
}

TEST(Share, LevelsShareTheirCommonImagesInOneFolder) {
  TempDir dir;
  // The first two levels have texture 1 in common, and all three have the same sky and blob, so
  // three images qualify. Textures 2 to 5 each occur in one level and stay inside it.
  const std::vector<tesk::BakedLevel> src = {level_of(1, 2), level_of(1, 3), level_of(4, 5)};
  std::vector<stdfs::path> paths;
  for (size_t i = 0; i < src.size(); ++i) {
    // Only a.tesk stores its images inline; b.tesk and c.tesk already name theirs by key. The
    // renamed checks below depend on this mix.
    paths.push_back(put(dir.file("src/" + std::string(1, char('a' + i)) + ".tesk"), src[i], i == 0 ? As::Inline : As::Keyed));
    tesk::symbols::Symbols sym;
    // Gives each source level a sidecar, so that the "matches" check below can show that sidecars
    // follow the levels to their new identity.
    tesk::symbols::save_for(paths.back(), sym);
  }
  const std::string repo = dir.file("repo");
  ShareOptions o = options_for(repo);
  o.report = dir.file("report.toml");
  const ShareReport r = share(paths, o);

  EXPECT_EQ(listed(repo), (std::vector<std::string>{"shared.001.krin"}));
  EXPECT_TRUE(r.shared.rewritten);
  EXPECT_EQ(r.shared.blobs, 3u);  // texture 1, the sky, the blob list's blob
  const std::set<Key> part = keys_of_store(stdfs::path(repo) / "shared.001.krin");
  EXPECT_TRUE(part.count(Key::of(src[0].textures[0].bytes)));
  ASSERT_EQ(r.levels.size(), 3u);
  EXPECT_TRUE(r.levels[0].renamed);
  // Turning inline images into keyed ones changes the level itself, so its identity has to move
  // with it.
  EXPECT_NE(r.levels[0].identity, r.levels[0].source_identity);
  EXPECT_FALSE(r.levels[1].renamed);
  EXPECT_EQ(toml_lines(*o.report), report_lines(r));

  const krin::Krin store = krin::Krin::open(stdfs::path(repo) / "shared.001.krin");
  for (size_t i = 0; i < src.size(); ++i) {
    const LevelRow& row = r.levels[i];
    EXPECT_TRUE(row.rewritten);
    EXPECT_EQ(row.identity, fmt::format("{:016x}", tesk::identity_of(std::string_view(row.out))));
    const tesk::BakedLevel got = strict(row.out);
    ASSERT_EQ(got.textures.size(), 2u);
    for (size_t t = 0; t < 2; ++t) EXPECT_EQ(got.textures[t].bytes, src[i].textures[t].bytes);
    EXPECT_EQ(got.skies[0].cube.bytes, src[i].skies[0].cube.bytes);
    // An image must live in one place: whatever went into the part may not stay embedded in a
    // level as well.
    for (const Key& k : part) EXPECT_FALSE(embedded_keys(row.out).count(k));
    EXPECT_EQ(tesk::symbols::load_for(row.out).status.text(), "matches");
    // Offset and stored length of each reference that the part can answer, in the order the level
    // names them. References the store does not know are images kept inside the level and are left
    // out, so the size of this list is the expected shared count, and brute_runs works out the
    // runs independently of the report.
    std::vector<std::pair<uint64_t, uint64_t>> spans;
    const tesk::file::LevelFile written = tesk::file::LevelFile::read(row.out);
    for (const auto& ref : tesk::file::blob_refs(written)) {
      if (auto at = store.index().position(ref.key)) {
        spans.emplace_back(store.index().entries[*at].offset, store.index().entries[*at].stored);
      }
    }
    EXPECT_EQ(row.shared, spans.size());
    EXPECT_EQ(row.shared_runs, brute_runs(spans));
  }

  // A second run over the written levels writes nothing.
  std::vector<stdfs::path> again;
  // The input is now the output folder itself, so each level would be written over the file it was
  // read from.
  for (const auto& row : r.levels) again.push_back(row.out);
  const auto before = tesk::fs::read_file(repo + "/shared.001.krin");
  const ShareReport r2 = share(again, o);
  EXPECT_FALSE(r2.shared.rewritten);
  for (const auto& row : r2.levels) EXPECT_FALSE(row.rewritten) << row.name;
  EXPECT_EQ(r2.shared.id, r.shared.id);
  EXPECT_EQ(listed(repo), (std::vector<std::string>{"shared.001.krin"}));
  EXPECT_EQ(tesk::fs::read_file(repo + "/shared.001.krin"), before);

  // A dry run reports and writes only the report.
  ShareOptions dry = o;
  dry.dry_run = true;
  // Repack would normally start a new part, so an unchanged folder listing shows that the dry run
  // holds back even then.
  dry.repack = true;
  const ShareReport r3 = share(again, dry);
  EXPECT_FALSE(r3.shared.rewritten);
  EXPECT_EQ(listed(repo), (std::vector<std::string>{"shared.001.krin"}));
  EXPECT_EQ(toml_lines(*o.report), report_lines(r3));
}

// Each case must fail with its exact message, and the repository folder must still not exist after
// all of them: a refusal comes before the first write.
TEST(Share, Refusals) {
  TempDir dir;
  const tesk::BakedLevel base = level_of(1, 2);
  const std::string a = put(dir.file("a/x.tesk"), base, As::Keyed);
  // Same file name as the one above in another folder. Levels are told apart by name without
  // folder or extension, so the two clash as "x".
  const std::string b = put(dir.file("b/x.tesk"), level_of(1, 3), As::Keyed);
  const std::string c = put(dir.file("c/c.tesk"), level_of(1, 4), As::Keyed);
  tesk::BakedLevel other = level_of(7, 8);
  // The key stays that of the 300 B blob in the other levels while the size now says 301, so two
  // levels disagree about one key. The bytes are dropped because they would not fit the claimed
  // size.
  other.blobs[0].size = 301;
  other.blobs[0].bytes.reset();
  const std::string d = put(dir.file("d/d.tesk"), other, As::Keyed);
  // Thin levels whose stores were never written: the images are nowhere.
  const std::string zz = put(dir.file("t/zz.tesk"), level_of(20, 21), As::Thin);
  const std::string aa = put(dir.file("t/aa.tesk"), level_of(20, 22), As::Thin);
  const std::string cc = put(dir.file("t/cc.tesk"), level_of(22, 23), As::Thin);
  const std::string repo = dir.file("repo");
  ShareOptions fat = options_for(repo);
  // "c" is the name of a level in that case and "nope" is not, so the message must single out the
  // second.
  fat.fat = {"c", "nope"};
  ShareOptions one = options_for(repo);
  one.min_maps = 1;
  ShareOptions zero = options_for(repo);
  zero.min_maps = 0;
  ShareOptions dry = options_for(repo);
  dry.dry_run = true;
  // Each missing image counts once, for the first given level that names it. zz comes first and
  // takes texture 20 (16 B), the sky (96 B) and the blob (300 B), 412 B in all; aa adds texture
  // 22, and cc has nothing left to add. Textures 21 and 23 have one level each and are not
  // counted. The lines are sorted by name, not by the order given.
  const std::string missing =
      "images that no level carries and no blob file at hand holds, so nothing was written:\n"
      "  aa: 1 images (16 B)\n  zz: 3 images (412 B)";
  struct Case {
    std::vector<stdfs::path> levels;
    ShareOptions o;
    std::string message;
  };
  // The early cases also pin the order of checks: an empty list is reported before a bad min_maps,
  // and min_maps before the path that does not exist is opened.
  for (const Case& t : std::vector<Case>{
           {{}, one, "share needs the levels to share images between"},
           {{"/no/such.tesk"}, zero, "an image must be named by at least 2 levels to be shared"},
           {{"/no/such.tesk"}, one, "an image must be named by at least 2 levels to be shared"},
           {{a, b}, options_for(repo), "two levels given are called x"},
           {{a, c}, fat, "nope is to keep its images inside but names no level given"},
           {{a, d}, options_for(repo),
            fmt::format("blob {} is named at 300 B and at 301 B", base.blobs[0].key.hex())},
           {{zz, aa, cc}, options_for(repo), missing},
           {{zz, aa, cc}, dry, missing},
       }) {
    EXPECT_EQ(error_of([&] { share(t.levels, t.o); }), t.message);
  }
  EXPECT_FALSE(stdfs::exists(repo));

  // A part replaced by another store is refused before any level opens.
  share({a, c}, options_for(repo));
  const std::string part = repo + "/shared.001.krin";
  // Replaces the part with a well-formed store of other content, so only the comparison with the
  // manifest can notice it.
  dir.write("repo/shared.001.krin", tesk::levelfix::store_of({tesk::levelfix::pattern(50, 3)}));
  const uint64_t id = krin::Krin::open(part).index().head.content_id;
  const std::string said = krin::shared::Manifest::beside(repo)->parts[0].content;
  // The level path does not exist; getting the message about the part instead shows that the
  // manifest is checked first.
  EXPECT_EQ(error_of([&] { share({"/no/such.tesk"}, options_for(repo)); }),
            fmt::format("{} holds {:016x}, where shared.json says {}; the repository is not what its manifest describes",
                        part, id, said));
}

// One repository goes through four runs, each starting from the parts and levels the previous one
// left, so the steps cannot be reordered or run alone.
TEST(Share, RepositoryCases) {
  TempDir dir;
  const std::string repo = dir.file("repo");
  const tesk::BakedLevel l1 = level_of(1, 2), l2 = level_of(1, 3), l3 = level_of(4, 5);
  const std::string p1 = put(dir.file("src/p1.tesk"), l1, As::Keyed);
  const std::string p2 = put(dir.file("src/p2.tesk"), l2, As::Keyed);
  const std::string p3 = put(dir.file("src/p3.tesk"), l3, As::Keyed);
  const Key tex1 = Key::of(l1.textures[0].bytes);
  const Key tex4 = Key::of(l3.textures[0].bytes);

  // A lone shared.krin moves into numbered parts and is let go.
  const std::vector<uint8_t> lone_blob = tesk::levelfix::pattern(64, 99);
  // The sky is shared by both levels anyway, while no level names lone_blob. That is why exactly
  // one blob counts as carried.
  dir.write("repo/shared.krin", tesk::levelfix::store_of({lone_blob, l1.skies[0].cube.bytes}));
  {
    tesk::log::Capture log(tesk::log::Level::Info);
    const ShareReport r = share({p1, p2}, options_for(repo));
    EXPECT_EQ(r.shared.carried, 1u);
    EXPECT_FALSE(stdfs::exists(repo + "/shared.krin"));
    EXPECT_EQ(listed(repo), (std::vector<std::string>{"shared.001.krin"}));
    EXPECT_TRUE(keys_of_store(repo + "/shared.001.krin").count(Key::of(lone_blob)));
    const auto lines = log.lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.find(repo + "/shared.krin: let go") != std::string::npos;
    }));
  }
  // A new level sharing a new image adds one part.
  const std::string p4 = put(dir.file("src/p4.tesk"), level_of(4, 6), As::Keyed);
  // p1 and p2 come from the repository, p3 and p4 from the sources. Texture 4 now has two levels;
  // the sky and blob are already in part 001, so part 002 holds texture 4 alone.
  share({dir.file("repo/p1.tesk"), dir.file("repo/p2.tesk"), p3, p4}, options_for(repo));
  EXPECT_EQ(listed(repo), (std::vector<std::string>{"shared.001.krin", "shared.002.krin"}));
  EXPECT_EQ(keys_of_store(repo + "/shared.002.krin"), std::set<Key>{tex4});
  // Repack numbers after the old parts, which go.
  ShareOptions repack = options_for(repo);
  repack.repack = true;
  const ShareReport rp = share({dir.file("repo/p1.tesk"), dir.file("repo/p2.tesk"), dir.file("repo/p3.tesk"),
                                dir.file("repo/p4.tesk")},
                               repack);
  EXPECT_EQ(listed(repo), (std::vector<std::string>{"shared.003.krin"}));
  EXPECT_FALSE(stdfs::exists(repo + "/shared.001.krin"));
  EXPECT_TRUE(keys_of_store(repo + "/shared.003.krin").count(Key::of(lone_blob)));  // carried along
  // Prune leaves out what only the old parts hold; an image no longer shared moves in.
  ShareOptions prune = options_for(repo);
  prune.prune = true;
  // Of the levels given, only p1 names texture 1 and only p3 names texture 4, so neither is shared
  // any more. Each has to be copied into its level before the old part goes, or the level would
  // lose it.
  const ShareReport pr = share({dir.file("repo/p1.tesk"), dir.file("repo/p3.tesk")}, prune);
  EXPECT_EQ(listed(repo), (std::vector<std::string>{"shared.004.krin"}));
  const std::set<Key> kept = keys_of_store(repo + "/shared.004.krin");
  EXPECT_FALSE(kept.count(Key::of(lone_blob)));
  EXPECT_FALSE(kept.count(tex1));
  EXPECT_TRUE(embedded_keys(dir.file("repo/p1.tesk")).count(tex1));
  for (const auto& row : pr.levels) {
    EXPECT_NO_THROW(strict(row.out)) << row.name;
    // The test saves no sidecar for these levels, so it only rules out a stale one rather than
    // asking for a match.
    EXPECT_EQ(tesk::symbols::load_for(row.out).status.text() != "stale", true);
  }
  EXPECT_EQ(strict(dir.file("repo/p1.tesk")).textures[0].bytes, l1.textures[0].bytes);
}

TEST(Share, InlineLevelsAreRenamedAndRePlannedPerSwitch) {
  TempDir dir;
  const std::string repo = dir.file("repo");
  // Level 0 only names its images; levels 1 and 2 carry them inline, so the part
  // takes inline blobs of level 1, then 2, then 1 again.
  const tesk::BakedLevel l0 = level_of(10, 11), l1 = level_of(10, 12), l2 = level_of(11, 12);
  // Thin leaves the image bytes out, so textures 10 and 11 must come from the inline copies in p1
  // and p2.
  const std::string p0 = put(dir.file("src/p0.tesk"), l0, As::Thin);
  const std::string p1 = put(dir.file("src/p1.tesk"), l1, As::Inline);
  const std::string p2 = put(dir.file("src/p2.tesk"), l2, As::Inline);
  // A separate store holding the blob of the blob list, handed to the run through o.stores.
  const std::string blobs = dir.write("blobs/b.krin", tesk::levelfix::store_of({*l0.blobs[0].bytes}));
  ShareOptions o = options_for(repo);
  o.stores = {blobs};
  // 1 MiB is far above the few hundred bytes shared here, so everything must fit into one part.
  o.part_bytes = 1 << 20;
  tesk::log::Capture log(tesk::log::Level::Info);
  const ShareReport r = share({p0, p1, p2}, o);
  ASSERT_EQ(listed(repo), (std::vector<std::string>{"shared.001.krin"}));
  EXPECT_NO_THROW(krin::Krin::open(repo + "/shared.001.krin").verify());
  // p0 named its images by key from the start and keeps its references; the two inline levels get
  // new ones, which the two ", renamed" log lines below confirm.
  EXPECT_FALSE(r.levels[0].renamed);
  EXPECT_TRUE(r.levels[1].renamed);
  EXPECT_TRUE(r.levels[2].renamed);
  const std::vector<tesk::BakedLevel> src = {l0, l1, l2};
  for (size_t i = 0; i < 3; ++i) {
    const tesk::BakedLevel got = strict(r.levels[i].out);
    for (size_t t = 0; t < 2; ++t) EXPECT_EQ(got.textures[t].bytes, src[i].textures[t].bytes);
  }
  const auto lines = log.lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.ends_with(", renamed"); }),
            2);
}

}  // namespace
}  // namespace tesk_bake::share
