// Three small OpenArena maps baked once, written, and their images shared: each level
// opens from its folder alone with the images it was baked with, and the textures the
// maps have in common lie once in the repository. Skips when the game data is absent.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>

#include "file/level_file.h"
#include "jobs/dispatch/frontend.h"
#include "jobs/job/job.h"
#include "jobs/run/run.h"
#include "krin/read.h"
#include "level/blobs.h"
#include "level/build.h"
#include "scene/report/options.h"
#include "support/openarena.h"
#include "symbols/sidecar.h"
#include "tools/share/levels.h"
#include "tools/share/share.h"

namespace tesk_bake::share {
namespace {

namespace krin = tesk::krin;
using tesk::levelfix::TempDir;

using tesk_bake::testing::BASEOA;
// The three smallest maps of the maps archive; their textures come from the textures one.
const std::vector<std::string> MAPS = {"aggressor", "oa_ctf2", "q3dm6ish"};

// Small images, no stills, small probes and minimap, no post passes.
bake::report::Options quick(const std::string& map) {
  bake::report::Options o;
  job::apply_preset(job::Preset::Fast, o);
  o.map = map;
  tesk_bake::testing::quick_caps(o);
  o.no_post = true;
  return o;
}

struct Baked {
  std::vector<stdfs::path> paths;
  std::vector<tesk::BakedLevel> levels;  // as written, images inside
};

// Baked once per run: the bake is most of this test's time.
const Baked& baked(const TempDir& dir) {
  static Baked b = [&] {
    Baked out;
    const std::vector<std::string> paks = {BASEOA + "/pak1-maps.pk3", BASEOA + "/pak4-textures.pk3"};
    bake::report::Options o = quick(MAPS[0]);
    const bake::Frontend f = job::open_frontend(job::Source{job::Source::Pk3{paks}}, o, job::Explicit{});
    const job::Stills none = [](const std::string&, const tesk::BakedLevel&, const shots::Pose&, const shots::Options&) {
      return std::pair{std::vector<tesk::BakedShot>{}, std::vector<shots::Stats>{}};
    };
    for (const std::string& map : MAPS) {
      job::Outputs outputs;
      outputs.out = dir.file("src/" + map + ".tesk");
      stdfs::create_directories(stdfs::path(outputs.out).parent_path());
      job::run_one(f, quick(map), outputs, [](const job::Event&) {}, none);
      out.paths.push_back(outputs.out);
      out.levels.push_back(sharetest::strict(outputs.out));
    }
    return out;
  }();
  return b;
}

bool have_data() {
  return stdfs::is_regular_file(BASEOA + "/pak1-maps.pk3") && stdfs::is_regular_file(BASEOA + "/pak4-textures.pk3");
}

TEST(ShareReal, OpenArenaLevelsShareTheirCommonTextures) {
  if (!have_data()) GTEST_SKIP() << "OpenArena data is not installed";
  static TempDir dir;
  const Baked& src = baked(dir);
  ASSERT_EQ(src.levels.size(), MAPS.size());

  // Keys each source level names, and how many levels name each.
  std::map<Key, size_t> naming;
  for (const auto& p : src.paths) {
    std::set<Key> mine;
    for (const auto& ref : tesk::file::blob_refs(tesk::file::LevelFile::read(p.string()))) mine.insert(ref.key);
    for (const Key& k : mine) ++naming[k];
  }
  size_t common = 0;
  for (const auto& [k, n] : naming) common += n >= 2;
  ASSERT_GT(common, 0u) << "the maps share no image";
  std::printf("%zu of %zu images named by two maps or more\n", common, naming.size());

  // Repository and output in one folder.
  const std::string repo = dir.file("repo");
  ShareOptions o;
  o.store = stdfs::path(repo) / "shared.krin";
  o.out_dir = repo;
  o.report = dir.file("report.toml");
  const ShareReport r = share(src.paths, o);
  EXPECT_TRUE(r.shared.rewritten);
  EXPECT_EQ(r.shared.blobs, common);
  EXPECT_EQ(sharetest::toml_lines(*o.report), sharetest::report_lines(r));

  // Every key two levels name lies in exactly one listed part.
  std::vector<krin::Krin> parts;
  for (const std::string& name : sharetest::listed(repo)) parts.push_back(krin::Krin::open(stdfs::path(repo) / name));
  ASSERT_FALSE(parts.empty());
  for (const auto& [k, n] : naming) {
    size_t holders = 0;
    for (const auto& p : parts) holders += p.index().position(k).has_value();
    EXPECT_EQ(holders, n >= 2 ? 1u : 0u) << k.hex();
  }

  ASSERT_EQ(r.levels.size(), MAPS.size());
  for (size_t i = 0; i < MAPS.size(); ++i) {
    const LevelRow& row = r.levels[i];
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.name, MAPS[i]);
    EXPECT_TRUE(row.rewritten);
    EXPECT_EQ(stdfs::path(row.out).parent_path(), stdfs::path(repo));
    EXPECT_EQ(row.identity, fmt::format("{:016x}", tesk::identity_of(std::string_view(row.out))));

    // Opens strictly from its folder, the images the bake gave.
    const tesk::BakedLevel got = sharetest::strict(row.out);
    const tesk::BakedLevel& want = src.levels[i];
    EXPECT_FALSE(want.textures.empty());
    ASSERT_EQ(got.textures.size(), want.textures.size());
    for (size_t t = 0; t < want.textures.size(); ++t) EXPECT_EQ(got.textures[t].bytes, want.textures[t].bytes) << t;
    ASSERT_EQ(got.skies.size(), want.skies.size());
    for (size_t s = 0; s < want.skies.size(); ++s) EXPECT_EQ(got.skies[s].cube.bytes, want.skies[s].cube.bytes) << s;
    EXPECT_EQ(tesk::symbols::load_for(row.out).status.text(), "matches");

    // Shared keys stay out of the embedded store; the runs match a pairwise count.
    const std::set<Key> inside = sharetest::embedded_keys(row.out);
    uint64_t shared = 0, runs_total = 0;
    std::vector<std::vector<std::pair<uint64_t, uint64_t>>> spans(parts.size());
    for (const auto& ref : tesk::file::blob_refs(tesk::file::LevelFile::read(row.out))) {
      if (naming.at(ref.key) >= 2) {
        EXPECT_FALSE(inside.count(ref.key)) << ref.key.hex();
      }
      for (size_t p = 0; p < parts.size(); ++p) {
        if (auto at = parts[p].index().position(ref.key)) {
          const krin::Entry& e = parts[p].index().entries[*at];
          spans[p].emplace_back(e.offset, e.stored);
          ++shared;
        }
      }
    }
    for (const auto& s : spans) runs_total += sharetest::brute_runs(s);
    EXPECT_EQ(row.shared, shared);
    EXPECT_EQ(row.shared_runs, runs_total);
  }

  // A second run over the written levels writes nothing.
  std::vector<stdfs::path> again;
  for (const auto& row : r.levels) again.push_back(row.out);
  const ShareReport r2 = share(again, o);
  EXPECT_FALSE(r2.shared.rewritten);
  for (const auto& row : r2.levels) EXPECT_FALSE(row.rewritten) << row.name;
  EXPECT_EQ(r2.shared.id, r.shared.id);
}

}  // namespace
}  // namespace tesk_bake::share
