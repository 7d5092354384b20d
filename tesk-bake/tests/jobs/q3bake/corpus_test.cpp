// Every map of the free OpenArena packages baked in-process with the quick options
// below, written, read back strictly with a matching sidecar; one map at the defaults
// (smaller image caps) gives the same bytes at one thread and at all, and some of its level textures match
// Pillow's decoding of their sources read from the archives with zipfile. Skips when
// the packages are not installed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <thread>

#include "core/fs.h"
#include "core/log.h"
#include "core/pool.h"
#include "file/level_file.h"
#include "images/atlas/atlas.h"
#include "jobs/q3bake/bake.h"
#include "level/build.h"
#include "readers/pk3/pk3.h"
#include "scene/report/options.h"
#include "support/openarena.h"
#include "support/pillow.h"
#include "symbols/sidecar.h"

namespace {

namespace stdfs = std::filesystem;
using namespace tesk_bake;

using tesk_bake::testing::BASEOA;
using tesk_bake::testing::have_baseoa;

// Small images, no stills, small probes and minimap. The post passes are off for the
// whole corpus (under the sanitizers they add a minute or more to most maps) and on for
// the few maps of `WithThePostPasses`.
bake::report::Options quick(const std::string& map, bool post = false) {
  bake::report::Options o;
  o.map = map;
  tesk_bake::testing::quick_caps(o);
  o.no_post = !post;
  return o;
}

using tesk_bake::testing::corpus_maps;
using tesk_bake::testing::MapRef;

struct Dir {
  stdfs::path path = tesk_bake::testing::temp_path("tesk_q3corpus_");
  Dir() { stdfs::create_directories(path); }
  ~Dir() { stdfs::remove_all(path); }
};

double since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Bakes, writes and reads back one map; prints its time, unresolved textures and
// skipped shaders.
void bake_and_check(const q3::pk3::Vfs& vfs, const std::string& name, const bake::report::Options& o,
                    const stdfs::path& dir) {
  SCOPED_TRACE(name);
  const auto t0 = std::chrono::steady_clock::now();
  q3bake::Baked baked;
  try {
    baked = q3bake::bake(vfs, o, {});
  } catch (...) {
    ADD_FAILURE() << name << ": " << tesk::describe_exception(std::current_exception());
    return;
  }
  const std::string path = (dir / (name + ".tesk")).string();
  q3bake::write(path, baked.level, baked.report.symbols);
  const auto lf = tesk::file::LevelFile::read(path);
  tesk::BakedLevel back;
  ASSERT_NO_THROW(back = tesk::file::level(lf));
  EXPECT_EQ(tesk::symbols::status_for(path, lf.identity()).text(), "matches");
  EXPECT_FALSE(back.spawns.empty());
  EXPECT_FALSE(back.batches.empty());
  EXPECT_FALSE(back.colliders.empty());
  if (!o.no_post) {
    EXPECT_TRUE(back.sky_vis.has_value());
  }
  const auto& r = baked.report;
  std::string skipped;
  for (const auto& [k, list] : r.skipped_shaders) skipped += " " + k + " (" + std::to_string(list.size()) + ")";
  // One write per map, so that lines of bakes running side by side do not interleave.
  char head[256];
  std::snprintf(head, sizeof head, "%-16s %6.2f s  %5zu batches %6zu colliders %3zu spawns; %zu unresolved textures",
                name.c_str(), since(t0), back.batches.size(), back.colliders.size(), back.spawns.size(),
                r.unresolved_textures.size());
  std::string text = head;
  if (!skipped.empty()) text += "; skipped shaders:" + skipped;
  text += "\n";
  for (const auto& t : r.unresolved_textures) text += "    unresolved " + t + "\n";
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
  stdfs::remove(path);
  stdfs::remove(tesk::symbols::sidecar_path(path));
}

TEST(OpenArenaCorpus, EveryMapBakesAndReadsBackStrictly) {
  if (!have_baseoa()) GTEST_SKIP() << "OpenArena data not installed under " << BASEOA;
  tesk::log::Capture quiet(tesk::log::Level::Error);
  q3::pk3::Vfs vfs;
  vfs.add_path(BASEOA);
  const auto maps = corpus_maps(vfs);
  EXPECT_GE(maps.size(), 40u);
  Dir dir;
  const auto start = std::chrono::steady_clock::now();
  // Two bakes at a time: much of a bake runs on one thread, so one bake alone leaves
  // most of a second core idle. The largest maps go first so that neither lane is left
  // with a long bake at the end. Each map is still baked whole and read back on its own.
  std::vector<const MapRef*> order;
  for (const auto& m : maps) order.push_back(&m);
  std::stable_sort(order.begin(), order.end(), [](const MapRef* a, const MapRef* b) { return a->size > b->size; });
  std::atomic<size_t> next{0};
  auto lane = [&] {
    for (size_t i; (i = next.fetch_add(1)) < order.size();) {
      const std::string& name = order[i]->name;
      try {
        bake_and_check(vfs, name, quick(name), dir.path);
      } catch (...) {
        ADD_FAILURE() << name << ": " << tesk::describe_exception(std::current_exception());
      }
    }
  };
  std::thread second(lane);
  lane();
  second.join();
  std::printf("%zu maps in %.1f s\n", maps.size(), since(start));
}

// The three smallest maps again, with the post passes.
TEST(OpenArenaCorpus, WithThePostPasses) {
  if (!have_baseoa()) GTEST_SKIP() << "OpenArena data not installed under " << BASEOA;
  tesk::log::Capture quiet(tesk::log::Level::Error);
  q3::pk3::Vfs vfs;
  vfs.add_path(BASEOA);
  auto maps = corpus_maps(vfs);
  std::sort(maps.begin(), maps.end(), [](const MapRef& a, const MapRef& b) { return a.size < b.size; });
  maps.resize(std::min<size_t>(maps.size(), 3));
  Dir dir;
  for (const auto& m : maps) bake_and_check(vfs, m.name, quick(m.name, true), dir.path);
}

double psnr_opaque(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, size_t& opaque) {
  double err = 0;
  opaque = 0;
  for (size_t i = 0; i + 3 < a.size(); i += 4) {
    if (a[i + 3] != 255) continue;
    ++opaque;
    for (int c = 0; c < 3; ++c) {
      const double d = double(a[i + c]) - double(b[i + c]);
      err += d * d;
    }
  }
  if (opaque == 0) return 0;
  const double mse = err / double(opaque * 3);
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// Pillow's images of these entries of an archive, read with zipfile.
std::vector<std::optional<tesk_bake::testing::PilImage>> pillow_from_zip(const std::string& archive,
                                                                         const std::vector<std::string>& names) {
  const auto out = tesk_bake::testing::temp_path("tesk_q3zip_");
  std::vector<std::string> args = {tesk_bake::testing::PYTHON, TESK_MAKE_PK3, "decode", archive, out.string()};
  args.insert(args.end(), names.begin(), names.end());
  const int status = tesk_bake::testing::run_python(args);
  const auto bytes = tesk_bake::testing::read_file(out);
  stdfs::remove(out);
  if (status != 0) return {};
  return tesk_bake::testing::pil_images_of(bytes, names.size());
}

TEST(OpenArenaCorpus, OneMapIsTheSameAtOneAndAllThreadsAndItsTexturesMatchPillow) {
  if (!have_baseoa()) GTEST_SKIP() << "OpenArena data not installed under " << BASEOA;
  tesk::log::Capture quiet(tesk::log::Level::Error);
  q3::pk3::Vfs vfs;
  vfs.add_path(BASEOA);
  auto maps = corpus_maps(vfs);
  ASSERT_FALSE(maps.empty());
  const std::string map = std::min_element(maps.begin(), maps.end(), [](auto& a, auto& b) {
                            return a.size < b.size;
                          })->name;
  Dir dir;
  // The defaults, but for the image caps: at 1024 the sky's prefiltered cube and the
  // texture encodes take far longer than a test may under the sanitizers.
  bake::report::Options o;
  o.map = map;
  o.textures_max = 256;
  o.sky_max = 64;
  std::vector<std::vector<uint8_t>> files;
  q3bake::Baked first;
  for (size_t threads : {size_t(1), tesk::pool::thread_budget()}) {
    tesk::pool::set_threads(threads);
    const auto t0 = std::chrono::steady_clock::now();
    auto baked = q3bake::bake(vfs, o, {});
    const std::string path = (dir.path / (std::to_string(threads) + ".tesk")).string();
    q3bake::write(path, baked.level, baked.report.symbols);
    std::printf("%s at the defaults on %zu threads: %.2f s\n", map.c_str(), threads, since(t0));
    files.push_back(tesk::fs::read_file(path));
    if (files.size() == 1) first = std::move(baked);
  }
  tesk::pool::set_threads(0);
  EXPECT_TRUE(files[0] == files[1]) << map << ": level bytes differ between thread counts";

  // Level textures against their sources: the albedo source of each material, found in
  // the archive that serves it, decoded by Pillow.
  const tesk::BakedLevel back =
      tesk::file::level(tesk::file::LevelFile::read((dir.path / "1.tesk").string()));
  const auto& syms = first.report.symbols.materials;
  std::vector<std::pair<std::string, std::vector<std::string>>> by_archive;
  std::vector<std::pair<std::string, uint32_t>> picked;  // source key, texture index
  // Plain textures only: the material symbol names the image of the map's texture and
  // no other symbol was baked into the same level material.
  std::map<uint32_t, size_t> sharing;
  for (const auto& m : syms)
    if (m.baked) ++sharing[*m.baked];
  for (const auto& m : syms) {
    if (picked.size() >= 8) break;
    const std::string key = q3::pk3::normalize(m.albedo);
    const std::string stem = key.substr(0, key.rfind('.'));
    if (key.empty() || !m.baked || sharing[*m.baked] != 1 || stem != q3::pk3::normalize(m.name)) continue;
    if (*m.baked >= back.materials.size()) continue;
    std::string archive;
    for (auto s = vfs.sources.rbegin(); s != vfs.sources.rend() && archive.empty(); ++s)
      if (auto* a = std::get_if<q3::pk3::Archive>(&*s); a && a->pk3->contains(key)) archive = a->pk3->path;
    if (archive.empty()) continue;
    if (std::any_of(picked.begin(), picked.end(), [&](auto& p) { return p.first == key; })) continue;
    picked.emplace_back(key, back.materials[*m.baked].texture);
    auto it = std::find_if(by_archive.begin(), by_archive.end(), [&](auto& p) { return p.first == archive; });
    if (it == by_archive.end()) by_archive.push_back({archive, {key}});
    else it->second.push_back(key);
  }
  ASSERT_GE(picked.size(), 3u);
  size_t compared = 0;
  for (const auto& [archive, keys] : by_archive) {
    const auto pil = pillow_from_zip(archive, keys);
    ASSERT_EQ(pil.size(), keys.size());
    for (size_t j = 0; j < keys.size(); ++j) {
      SCOPED_TRACE(keys[j]);
      if (!pil[j]) continue;
      // A lambda may not name a structured binding before clang 16.
      const std::string& key = keys[j];
      const uint32_t tex = std::find_if(picked.begin(), picked.end(), [&](auto& p) { return p.first == key; })->second;
      ASSERT_LT(tex, back.textures.size());
      const auto ours = bake::atlas::decode_baked(back.textures[tex]);
      if (pil[j]->width > o.textures_max || pil[j]->height > o.textures_max) continue;  // scaled down
      EXPECT_EQ(ours.width, pil[j]->width);
      EXPECT_EQ(ours.height, pil[j]->height);
      if (ours.width != pil[j]->width || ours.height != pil[j]->height) continue;
      size_t opaque = 0;
      const double db = psnr_opaque(pil[j]->rgba, ours.pixels, opaque);
      if (opaque == 0) continue;
      std::printf("  %s %ux%u: %.1f dB over %zu opaque texels\n", keys[j].c_str(), ours.width, ours.height, db, opaque);
      EXPECT_GE(db, 30.0) << "PSNR of " << keys[j];
      ++compared;
    }
  }
  EXPECT_GE(compared, 3u);
}

}  // namespace
