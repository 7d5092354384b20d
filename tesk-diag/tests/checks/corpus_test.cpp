// Real bakes: OpenArena maps baked in process with quick options, saved and read back,
// diagnosed with their symbols and the viewport's options. No finding may point at a
// bake fault, and the findings are the same at one and at eight check threads. By
// default the three smallest maps of the map packages run; TESK_DIAG_CORPUS=all runs
// every map. Skips when the packages are not installed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <unistd.h>

#include "checks/analyse.h"
#include "checks/ids.h"
#include "core/error.h"
#include "core/log.h"
#include "core/pool.h"
#include "file/level_file.h"
#include "jobs/dispatch/frontend.h"
#include "jobs/run/run.h"
#include "level/build.h"
#include "readers/pk3/pk3.h"
#include "same.h"
#include "scene/report/options.h"
#include "view/view.h"

#include "support/openarena.h"

namespace {

namespace stdfs = std::filesystem;
using namespace tesk_diag;

using tesk_bake::testing::BASEOA;
using tesk_bake::testing::have_baseoa;

// Small images, no stills, small probes, no post passes: what the checks read (colliders,
// batches, spawns, bounds, kill plane, materials, entities) does not depend on them.
tesk_bake::bake::report::Options quick(const std::string& map) {
  tesk_bake::bake::report::Options o;
  o.map = map;
  tesk_bake::testing::quick_caps(o);
  o.no_post = true;
  return o;
}

const CheckOptions VIEWPORT{2000, std::nullopt, {15, 28, 15}, {15, 20, 15}, 18, 0.125f, 50};

// One map as the viewport holds it: the level read back from its file, the retained view
// with lighting statistics and section rows, the index and the symbols.
struct Diagnosed {
  std::string map;
  tesk::symbols::Symbols symbols;
  view::Retained r;
  view::LevelView lv;
  view::MeshView mesh;
  index::Index ix;
};

std::unique_ptr<Diagnosed> bake_one(const tesk_bake::q3::pk3::Vfs& vfs, const std::string& map,
                                    const stdfs::path& dir,
                                    const tesk_bake::bake::report::Options& options) {
  const auto t0 = std::chrono::steady_clock::now();
  auto baked = tesk_bake::q3::bake_with(vfs, options, {});
  const std::string path = (dir / (map + ".tesk")).string();
  tesk_bake::job::save_via_temp(path, baked.level);
  const auto lf = tesk::file::LevelFile::read(path);
  const tesk::BakedLevel back = tesk::file::level(lf);
  auto d = std::make_unique<Diagnosed>();
  d->map = map;
  d->symbols = std::move(baked.report.symbols);
  d->r = view::Retained::with_lighting_stats(view::Retained::from_baked(back), back);
  d->r.sections = view::SectionInfo::of_file(lf, {});
  d->lv = d->r.level();
  d->mesh = d->r.mesh();
  d->ix = index::Index::build(d->lv, d->mesh);
  stdfs::remove(path);
  std::printf("%-16s baked in %.1f s: %zu colliders, %zu batches, %zu spawns\n", map.c_str(),
              std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), back.colliders.size(),
              back.batches.size(), back.spawns.size());
  std::fflush(stdout);
  return d;
}

// The corpus, baked once per process.
const std::vector<std::unique_ptr<Diagnosed>>& corpus() {
  static const auto all = [] {
    std::vector<std::unique_ptr<Diagnosed>> out;
    tesk::log::Capture quiet(tesk::log::Level::Error);
    tesk_bake::q3::pk3::Vfs vfs;
    vfs.add_path(BASEOA);
    auto maps = tesk_bake::testing::corpus_maps(vfs);
    const char* env = std::getenv("TESK_DIAG_CORPUS");
    if (!env || std::string(env) != "all") {
      std::stable_sort(maps.begin(), maps.end(), [](auto& a, auto& b) { return a.size < b.size; });
      maps.resize(std::min<size_t>(maps.size(), 3));
      std::sort(maps.begin(), maps.end(), [](auto& a, auto& b) { return a.name < b.name; });
    }
    const stdfs::path dir = stdfs::temp_directory_path() / ("tesk_diag_corpus_" + std::to_string(::getpid()));
    stdfs::create_directories(dir);
    for (const auto& m : maps) {
      try {
        out.push_back(bake_one(vfs, m.name, dir, quick(m.name)));
      } catch (...) {
        ADD_FAILURE() << m.name << ": " << tesk::describe_exception(std::current_exception());
      }
    }
    stdfs::remove_all(dir);
    return out;
  }();
  return all;
}

Findings diagnose(const Diagnosed& d, size_t threads) {
  tesk::pool::set_threads(threads);
  Findings f = analyse_with(d.ix, d.lv, d.mesh, &d.symbols, VIEWPORT);
  tesk::pool::set_threads(0);
  return f;
}

// Findings that only a fault of the bake (or of the checks) explains; any of them fails.
const std::set<std::string_view> BAKE_FAULTS = {checks::LEVEL_INVALID, checks::BATCH_EMPTY,
                                                checks::COLLIDER_DEGENERATE, checks::LEVEL_NO_SPAWNS,
                                                checks::LEVEL_KILL_Y_HIGH, checks::LEVEL_BOUNDS_MISMATCH};

// ERRORs that are the map's own fault, by map and check id, with the reason.
struct OwnFault {
  std::string_view map, check, reason;
};
const std::vector<OwnFault> OWN_FAULTS = {};

bool own_fault(const std::string& map, std::string_view check) {
  return std::any_of(OWN_FAULTS.begin(), OWN_FAULTS.end(),
                     [&](const OwnFault& f) { return f.map == map && f.check == check; });
}

TEST(OpenArenaChecks, NoFindingPointsAtABakeFault) {
  if (!have_baseoa()) GTEST_SKIP() << "OpenArena data not installed under " << BASEOA;
  const auto& maps = corpus();
  ASSERT_FALSE(maps.empty());
  // Per check id: the maps it fired on and its findings.
  struct Row {
    std::set<std::string> maps;
    uint64_t count = 0;
    std::string example;
  };
  std::map<std::string_view, Row> by_check;
  for (const auto& d : maps) {
    SCOPED_TRACE(d->map);
    const Findings f = diagnose(*d, 0);
    for (const auto& [id, stat] : f.stats) {
      auto& row = by_check[id];
      row.maps.insert(d->map);
      row.count += stat.count;
    }
    if (const char* w = std::getenv("TESK_DIAG_SHOW"))
      for (const auto& x : f.findings)
        if (x.check == w) std::printf("  %s %s: %s\n", d->map.c_str(), std::string(severity_text(x.severity)).c_str(), x.message.c_str());
    for (const auto& x : f.findings)
      if (auto& row = by_check[x.check]; row.example.empty()) row.example = d->map + ": " + x.message;
    for (const auto& x : f.findings) {
      if (x.severity != Severity::Error && !BAKE_FAULTS.contains(x.check)) continue;
      std::printf("  %s %s %s: %s\n", d->map.c_str(), std::string(severity_text(x.severity)).c_str(),
                  std::string(x.check).c_str(), x.message.c_str());
      if (BAKE_FAULTS.contains(x.check)) ADD_FAILURE() << d->map << ": " << x.check << ": " << x.message;
      else if (!own_fault(d->map, x.check)) ADD_FAILURE() << d->map << ": unexpected ERROR " << x.check << ": " << x.message;
    }
  }
  for (const auto& [id, row] : by_check) {
    std::string names;
    for (const auto& m : row.maps) names += " " + m;
    std::printf("%-32s %6llu findings on%s\n    e.g. %s\n", std::string(id).c_str(),
                static_cast<unsigned long long>(row.count), names.c_str(), row.example.c_str());
  }
  std::fflush(stdout);
}

TEST(OpenArenaChecks, FindingsAreTheSameAtOneAndEightThreads) {
  if (!have_baseoa()) GTEST_SKIP() << "OpenArena data not installed under " << BASEOA;
  const auto& maps = corpus();
  ASSERT_GE(maps.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    const Findings one = diagnose(*maps[i], 1);
    const Findings eight = diagnose(*maps[i], 8);
    tesk_diag::testing::expect_same_run(one, eight, maps[i]->map);
  }
}

// The maps a level designer tried the problems report on, baked with the fast preset.
// Per map and check, the most WARN findings it may give: the true ones, each judged
// against the map's own geometry (the reason beside it). A count past its ceiling is a
// check crying wolf again.
struct Ceiling {
  std::string_view map, check;
  uint64_t most;
  std::string_view why;
};
const std::vector<std::string_view> DESIGNER_MAPS = {
    "oa_ctf2",   "oa_dm1",    "aggressor",    "oa_dm4",        "wrackdm17",     "ctf_compromise",
    "oa_bases7", "hydronex2", "am_thornish", "am_lavaarena", "czest1tourney", "pul1duel-oa"};
const std::vector<Ceiling> CEILINGS = {
    {"oa_ctf2", checks::ENTITY_TARGET_MISSING, 1, "a target_position names trigger_push1, which no entity is"},
    {"oa_dm1", checks::MATERIAL_UNRESOLVED, 4, "torch, beam_dusty2, flame1side and portal are not in the game data"},
    {"wrackdm17", checks::MATERIAL_UNRESOLVED, 3, "two gothic_light shaders and launchpad_diamond are missing"},
    {"ctf_compromise", checks::MATERIAL_UNRESOLVED, 7,
     "the gargoyle and liz-statue model skins, beam_dusty2 and border7_ceil39_6k are missing"},
    {"ctf_compromise", checks::SURFACE_FLOOR_NO_COLLIDER, 4,
     "the gargoyle statues' heads (no collision in the source either) and the two teleporter portal discs, "
     "whose source faces the map marks solid but no brush holds"},
    {"ctf_compromise", checks::SURFACE_NO_LIGHTMAP, 1, "the portal disc is vertex lit with full white: it draws fullbright"},
    {"oa_bases7", checks::MATERIAL_UNRESOLVED, 3, "tech04_6, tech01_7 and rock1_2 are missing"},
    {"hydronex2", checks::MATERIAL_UNRESOLVED, 6, "two evil8 metals, xmetalfloor_wall_14b, black, skyclouds, skymoon"},
    {"am_thornish", checks::MATERIAL_UNRESOLVED, 1, "beam_blue is missing"},
    {"pul1duel-oa", checks::MATERIAL_UNRESOLVED, 8, "six gothic_light shaders, patch10shiny_trans and pulglass"},
};

// The fast preset, with the image and probe caps of the quick options: no WARN reads a
// texture's size or a probe, and the larger encodes would only slow the test.
tesk_bake::bake::report::Options fast(const std::string& map) {
  tesk_bake::bake::report::Options o;
  o.map = map;
  tesk_bake::bake::report::make_fast(o);
  o.textures_max = o.sky_max = o.normal_max = o.orm_max = o.emissive_max = 64;
  o.probe_size = 8;
  o.probe_samples = 4;
  return o;
}

TEST(OpenArenaChecks, DesignerMapsGiveOnlyTrueWarnings) {
  if (!have_baseoa()) GTEST_SKIP() << "OpenArena data not installed under " << BASEOA;
  tesk::log::Capture quiet(tesk::log::Level::Error);
  tesk_bake::q3::pk3::Vfs vfs;
  vfs.add_path(BASEOA);
  const stdfs::path dir = stdfs::temp_directory_path() / ("tesk_diag_designer_" + std::to_string(::getpid()));
  stdfs::create_directories(dir);
  uint64_t total = 0;
  for (std::string_view name : DESIGNER_MAPS) {
    SCOPED_TRACE(name);
    std::unique_ptr<Diagnosed> d;
    try {
      d = bake_one(vfs, std::string(name), dir, fast(std::string(name)));
    } catch (...) {
      ADD_FAILURE() << name << ": " << tesk::describe_exception(std::current_exception());
      continue;
    }
    const Findings f = diagnose(*d, 0);
    std::map<std::string_view, uint64_t> warns;
    for (const auto& x : f.findings) {
      if (x.severity != Severity::Warn) continue;
      ++warns[x.check];
      std::printf("  %s WARN %s: %s\n", d->map.c_str(), std::string(x.check).c_str(), x.message.c_str());
    }
    for (const auto& [id, n] : warns) {
      const std::string_view check = id;
      total += n;
      const auto it = std::find_if(CEILINGS.begin(), CEILINGS.end(),
                                   [&](const Ceiling& c) { return c.map == name && c.check == check; });
      const uint64_t most = it == CEILINGS.end() ? 0 : it->most;
      EXPECT_LE(n, most) << name << ": " << check;
    }
  }
  std::printf("%llu WARN findings on %zu maps\n", static_cast<unsigned long long>(total), DESIGNER_MAPS.size());
  stdfs::remove_all(dir);
}

}  // namespace
