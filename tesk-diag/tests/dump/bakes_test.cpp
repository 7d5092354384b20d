// Levels baked from real maps, read as the viewport reads them: every element gives its
// line, and the problems report is the same at one and eight check threads. The bakes
// come from the folder TESK_DIAG_BAKES names (for example the OpenArena corpus written
// by the Quake 3 bake); the test skips when it is not set.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "checks/analyse.h"
#include "core/pool.h"
#include "dump/every.h"
#include "file/level_file.h"
#include "level/build.h"
#include "symbols/sidecar.h"

namespace tesk_diag::dump {
namespace {

namespace stdfs = std::filesystem;

std::string report(const view::LevelView& lv, const view::MeshView& mesh, const index::Index& ix,
                   const tesk::symbols::Symbols* sym, const view::Header& header, const CheckOptions& opt) {
  const Findings f = analyse_with(ix, lv, mesh, sym, opt);
  Findings timeless = f;
  timeless.elapsed_ms = 0;
  const Context ctx{std::nullopt, std::nullopt, header, timeless, ix};
  return dump(Problems{}, lv, mesh, sym, ctx, Limits{});
}

TEST(DiagDumpBakes, EveryElementGivesItsLine) {
  const char* dir = std::getenv("TESK_DIAG_BAKES");
  if (!dir || !stdfs::is_directory(dir)) GTEST_SKIP() << "TESK_DIAG_BAKES names no folder of baked levels";
  std::vector<std::string> paths;
  for (const auto& e : stdfs::directory_iterator(dir))
    if (e.path().extension() == ".tesk") paths.push_back(e.path().string());
  std::sort(paths.begin(), paths.end());
  if (paths.empty()) GTEST_SKIP() << "no .tesk files in " << dir;
  const CheckOptions opt{2000, std::nullopt, {15, 28, 15}, {15, 20, 15}, 18, 0.125f, 50};
  for (const std::string& path : paths) {
    const auto lf = tesk::file::LevelFile::read(path);
    view::Retained r = view::Retained::from_baked(tesk::file::level_at_hand(lf));
    r.sections = view::SectionInfo::of_file(lf, {});
    const view::LevelView lv = r.level();
    const view::MeshView mesh = r.mesh();
    index::Index ix = index::Index::build(lv, mesh);
    ix.build_ms = 0;
    tesk::symbols::Loaded loaded = tesk::symbols::load_for(path);
    const tesk::symbols::Symbols* sym = loaded.symbols ? &*loaded.symbols : nullptr;
    view::Header header;
    header.hash = lf.identity();
    header.file = path;
    header.origin = "file";
    header.symbols = loaded.status.text();
    tesk::pool::set_threads(1);
    const std::string one = report(lv, mesh, ix, sym, header, opt);
    tesk::pool::set_threads(8);
    const std::string eight = report(lv, mesh, ix, sym, header, opt);
    tesk::pool::set_threads(0);
    EXPECT_EQ(one, eight) << path;
    EXPECT_LE(one.size(), Limits{}.max_bytes + 100) << path;
    const Findings f = analyse_with(ix, lv, mesh, sym, opt);
    const Context ctx{std::nullopt, std::nullopt, header, f, ix};
    const Limits limits;
    const W w(lv, mesh, sym, ctx, limits);
    testing::expect_every_line(w, path);
  }
}

}  // namespace
}  // namespace tesk_diag::dump
