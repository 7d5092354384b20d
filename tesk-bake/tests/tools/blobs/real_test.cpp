// Collection over thin copies of baked OpenArena levels in two folders: a cache of
// their images plus unnamed blobs of chosen ages keeps every named one, and each level
// opens strictly with the cache as its only store. Skips without the game data.
#include <gtest/gtest.h>

#include "core/log.h"
#include "embed/embed.h"
#include "jobs/q3bake/bake.h"
#include "readers/pk3/pk3.h"
#include "support/openarena.h"
#include "support/pillow.h"
#include "tools/blobs/fixture.h"

namespace tesk_bake::blobs {
namespace {

using blobstest::HOUR;
using blobstest::NOW;
using blobstest::THRESHOLD;
namespace krin = tesk::krin;

// Each level is baked whole, its embedded images are copied into the shared list, and only then is
// a stripped copy written. Collection runs once over both stripped copies.
TEST(GcReal, ThinOpenArenaLevelsKeepEveryImageTheyName) {
  if (!tesk_bake::testing::have_baseoa()) GTEST_SKIP() << "OpenArena data not installed";
  tesk::log::Capture quiet(tesk::log::Level::Error);
  q3::pk3::Vfs vfs;
  vfs.add_path(tesk_bake::testing::BASEOA);
  auto maps = tesk_bake::testing::corpus_maps(vfs);
  std::stable_sort(maps.begin(), maps.end(), [](const auto& a, const auto& b) { return a.size < b.size; });
  // Taking the minimum matters because a plain resize to 2 would append empty maps to a shorter
  // list. The cap also keeps folders[i] within its two entries.
  maps.resize(std::min<size_t>(maps.size(), 2));

  krintest::TempDir dir;
  const std::vector<stdfs::path> folders = {dir / "a", dir / "b"};
  const stdfs::path cache = dir / "cache" / "blobs.krin";
  std::vector<stdfs::path> thin;
  std::set<krin::Key> named;
  std::vector<blobstest::Stored> blobs;
  for (size_t i = 0; i < maps.size(); ++i) {
    bake::report::Options o;
    o.map = maps[i].name;
    tesk_bake::testing::quick_caps(o);
    o.no_post = true;
    q3bake::Baked baked = q3bake::bake(vfs, o, {});
    // The full file sits directly in the temporary folder, outside a and b, so collection does not
    // count it as a level.
    const stdfs::path fat = dir / (maps[i].name + ".tesk");
    q3bake::write(fat.string(), baked.level, baked.report.symbols);
    const tesk::file::LevelFile lf = tesk::file::LevelFile::read(fat.native());
    for (const auto& e : tesk::file::embedded(lf)) {
      blobs.push_back({e.key, e.descriptor, e.kind, e.raw, tesk::file::blob_payload(lf, e.key)->bytes});
    }
    // A set, so an image that both levels name counts once in the totals below.
    for (const auto& r : tesk::file::blob_refs(lf)) named.insert(r.key);
    stdfs::create_directories(folders[i]);
    thin.push_back(folders[i] / (maps[i].name + ".tesk"));
    tesk::embed::strip(lf, thin.back().string());
  }
  ASSERT_FALSE(named.empty());
  std::map<krin::Key, uint32_t> times;
  // Time 1 is far below the threshold, so age cannot be what saves a named image.
  for (const auto& b : blobs) times[b.key] = 1;
  // The limit is inclusive: the blob stamped exactly THRESHOLD is spared, while those at THRESHOLD
  // - 1 and 0 are dropped.
  const uint32_t ages[] = {THRESHOLD, THRESHOLD - 1, 0};
  std::vector<krin::Key> loose;
  for (uint32_t i = 0; i < 3; ++i) {
    blobs.push_back(blobstest::loose(900 + i));
    times[blobs.back().key] = ages[i];
    loose.push_back(blobs.back().key);
  }
  blobstest::fill_cache(cache, blobs, times);

  const GcReport r = gc(cache, folders, HOUR, false, NOW);
  EXPECT_EQ(r.levels, 2u);
  EXPECT_EQ(r.images, named.size());
  EXPECT_EQ(r.kept, named.size());
  EXPECT_EQ(r.spared, 1u);
  EXPECT_EQ(r.dropped, 2u);
  // Totals alone would miss the wrong blob being dropped, so the reopened cache must hold exactly
  // the named keys plus loose[0].
  std::set<krin::Key> want = named;
  want.insert(loose[0]);
  EXPECT_EQ(blobstest::keys_of(krin::Cache::open(cache)->entries()), want);
  ::unsetenv("TESK_KRIN_DIRS");
  const stdfs::path only[] = {cache};
  for (const auto& p : thin) {
    SCOPED_TRACE(p.string());
    EXPECT_NO_THROW(tesk::file::level(tesk::file::read_resolved(p.native(), only)));
  }
  std::printf("%s\n", gc_line(cache, r, false).c_str());
}

}  // namespace
}  // namespace tesk_bake::blobs
