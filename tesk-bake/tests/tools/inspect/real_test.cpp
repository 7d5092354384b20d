// Reports of baked OpenArena levels and of a cache holding their images, checked
// against Python's own reading of the headers and indexes. By default the three
// smallest maps; TESK_INSPECT_CORPUS=all bakes every map. Skips without the game data.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "core/log.h"
#include "file/level_file.h"
#include "jobs/q3bake/bake.h"
#include "krin/cache.h"
#include "level/blobs.h"
#include "readers/pk3/pk3.h"
#include "support/command.h"
#include "support/openarena.h"
#include "support/pillow.h"
#include "tools/inspect/inspect.h"

namespace tesk_bake::inspect {
namespace {

using tesk_bake::testing::BASEOA;

// Runs the script with a mode, level or krin, and the quoted path, and returns its output by line.
// The expected text thus comes from a reader that shares no code with the report.
std::vector<std::string> python(const std::string& what, const stdfs::path& p) {
  using namespace tesk_bake::testing;
  return capture_lines("/usr/bin/python3 " + std::string(TESK_INSPECT_SCRIPT) + " " + what + " " + shell_quoted(p.string()));
}

// A directory for one run, removed with the levels and the cache in it when the test leaves, also
// on a failed ASSERT.
struct Dir {
  stdfs::path path = tesk_bake::testing::temp_path("tesk_inspect_real_");
  Dir() { stdfs::create_directories(path); }
  ~Dir() { stdfs::remove_all(path); }
};

TEST(InspectReal, OpenArenaLevelsAndTheirCache) {
  if (!tesk_bake::testing::have_baseoa()) GTEST_SKIP() << "OpenArena data not installed under " << BASEOA;
  tesk::log::Capture quiet(tesk::log::Level::Error);
  q3::pk3::Vfs vfs;
  vfs.add_path(BASEOA);
  auto maps = tesk_bake::testing::corpus_maps(vfs);
  const char* all = std::getenv("TESK_INSPECT_CORPUS");
  if (!all || std::string(all) != "all") {
    // A stable sort keeps maps of equal size in corpus order, so ties do not change which three
    // are taken.
    std::stable_sort(maps.begin(), maps.end(), [](const auto& a, const auto& b) { return a.size < b.size; });
    // The min matters with fewer than three maps, where a plain resize to 3 would add empty
    // entries.
    maps.resize(std::min<size_t>(maps.size(), 3));
  }
  Dir dir;
  const stdfs::path cache = dir.path / "cache" / "blobs.krin";
  std::vector<stdfs::path> levels;
  // Stays open to the end of the test, so the report and the script read the cache while this
  // handle is alive.
  auto c = tesk::krin::Cache::open(cache);
  for (const auto& m : maps) {
    SCOPED_TRACE(m.name);
    bake::report::Options o;
    o.map = m.name;
    tesk_bake::testing::quick_caps(o);
    o.no_post = true;
    const stdfs::path path = dir.path / (m.name + ".tesk");
    q3bake::Baked baked = q3bake::bake(vfs, o, {});
    // The symbols are written along with the level, which is why their status is expected to be
    // "matches" below.
    q3bake::write(path.string(), baked.level, baked.report.symbols);
    levels.push_back(path);

    const LevelReport r = level(path);
    const std::vector<std::string> py = python("level", path);
    ASSERT_FALSE(py.empty());
    EXPECT_EQ(py[0], fmt::format("level {} {:016x} {:016x} {} {}", r.container_version, r.identity, r.table_digest,
                                 r.sections.size(), r.file_bytes));
    // Stops the test on a different line count, since the loop below reads py at 1 + i.
    ASSERT_EQ(py.size(), 1 + r.sections.size());
    for (size_t i = 0; i < r.sections.size(); ++i) {
      const job::SectionRow& s = r.sections[i];
      EXPECT_EQ(py[1 + i], fmt::format("section {} {} {} {} {} {}", s.name, s.version, s.in_identity ? 1 : 0, s.packed,
                                       s.raw, s.digest));
    }
    EXPECT_EQ(r.name, m.name);
    EXPECT_EQ(r.symbols.status, "matches");
    EXPECT_TRUE(r.symbols.matches);
    EXPECT_GT(r.counts[0], 0u);
    EXPECT_GT(r.counts[5], 0u);
    const auto* k = std::get_if<KeyedImages>(&r.images);
    ASSERT_TRUE(k);
    EXPECT_EQ(k->missing, 0u);
    const std::vector<std::string> lines = r.lines();
    // Six lines are sure to be there besides the sections: the first line, bounds, counts, sim,
    // symbols and images.
    EXPECT_EQ(lines.size() >= 6 + r.sections.size(), true);
    EXPECT_TRUE(lines[0].starts_with(path.string() + ": " + m.name + " (")) << lines[0];

    // The level's images go into the cache.
    const tesk::file::LevelFile lf = tesk::file::LevelFile::read(path.native());
    tesk::krin::CacheWriter w = c->writer();
    // Payloads are copied into the cache as the level stores them, under the same key, descriptor
    // and kind. The shared key is what later lets krin() label a cached blob from the levels.
    for (const auto& e : tesk::file::embedded(lf)) {
      auto p = tesk::file::blob_payload(lf, e.key);
      ASSERT_TRUE(p);
      w.add(e.key, e.descriptor, e.kind, e.raw, p->bytes);
    }
    w.commit();
  }

  // The levels are passed along for the labels; the other figures come from the cache file and are
  // compared with the script's.
  const KrinReport r = krin(cache, levels);
  const std::vector<std::string> py = python("krin", cache);
  ASSERT_FALSE(py.empty());
  ASSERT_TRUE(r.index);
  EXPECT_EQ(py[0], fmt::format("krin {} {} {:016x} {} {} {} {} {} {} {:016x}", r.version, r.appendable ? 1 : 0,
                               r.content_id, r.blobs, r.packed, r.raw, r.on_disk, r.index->offset, r.index->floor,
                               r.index->stamp));
  ASSERT_EQ(py.size(), 1 + r.largest.size());
  size_t labelled = 0;
  for (size_t i = 0; i < r.largest.size(); ++i) {
    const LargeBlob& b = r.largest[i];
    EXPECT_EQ(py[1 + i], fmt::format("largest {} {}x{} {}", b.key, b.width, b.height, b.raw));
    // Adds 1 for each blob with a label. Blobs such as normal maps may have none, so one labelled
    // blob is enough.
    labelled += !b.label.empty();
  }
  EXPECT_GT(labelled, 0u) << "the largest images are materials' or skies'";
  // Prints the report for a person to read; nothing is checked here.
  for (const std::string& l : r.lines()) std::printf("%s\n", l.c_str());
}

}  // namespace
}  // namespace tesk_bake::inspect
