// The panels' per-frame and per-card hot paths, each against a baseline measured in the
// same run:
// - the Library filter over 10,000 cards against lower-casing the same joined texts alone
//   ("of_lower": ours over the baseline, goal <= 1.2);
// - the problems filter over 100,000 findings with a needle that matches no check id
//   against lower-casing their messages alone ("of_lower", goal <= 1.2);
// - the 320-wide reduction of a 1920 x 1080 picture against a memcpy of its pixels
//   ("of_memcpy", goal <= 6).
// - a Library refresh of a folder of 200 copies of one level with JPEG stills (hard links,
//   so the page cache holds one file), its list taken in place of the last refresh's
//   cards as the panel takes it, against the same reads in a plain loop on the same pool:
//   `levels_under`, `LevelFile::read`, `info`, `ext_bytes`, `shots_decode` and `rgba` of
//   the narrowest shot ("of_plain", goal <= 1.2), at 1 and 8 threads, in alternating pairs
//   compared by medians (see BM_LibraryScan); the 8-thread case also prints the scan's own
//   speed-up over 1 thread ("scale", goal >= 0.6 x 8 = 4.8);
// - an Outliner rebuild of 200,000 colliders with a filter of three words against
//   building the same rows unfiltered ("of_unfiltered", goal <= 1.2).
// Each prints the baseline's throughput ("base_MBps", or "base_rows_per_s").
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <span>

#include <fmt/format.h>

#include "bench_util.h"
#include "codec/shots.h"
#include "core/pool.h"
#include "images/atlas/atlas.h"
#include "file/level_file.h"
#include "level/build.h"
#include "levels.h"
#include "panels/library/library.h"
#include "panels/outliner/outliner.h"
#include "shell/rgba.h"
#include "tools/blobs/blobs.h"
#include "panels/properties/properties.h"
#include "text/unicode.h"

namespace {

using Clock = std::chrono::steady_clock;
using bench_util::seconds_since;

template <class F>
double best_of(int rounds, F&& f) {
  double best = 1e30;
  for (int i = 0; i < rounds; ++i) {
    const auto t = Clock::now();
    f();
    best = std::min(best, seconds_since(t));
  }
  return best;
}

std::vector<tesk_app::ui::library::Card> panels_cards() {
  std::vector<tesk_app::ui::library::Card> cards(10000);
  for (size_t i = 0; i < cards.size(); ++i) {
    cards[i].name = "map_" + std::to_string(i);
    cards[i].title = i % 3 ? "The Arena of Level " + std::to_string(i) : "Été à la plage";
    cards[i].kind = i % 2 ? "q3" : "native";
  }
  return cards;
}

void BM_LibraryFilter(benchmark::State& state) {
  const auto cards = panels_cards();
  const std::string needle = tesk_app::text::lower("ARENA 9");
  size_t bytes = 0;
  for (const auto& c : cards) bytes += c.name.size() + c.title.size() + c.kind.size() + 2;
  const double base = best_of(5, [&] {
    for (const auto& c : cards) benchmark::DoNotOptimize(tesk_app::text::lower(c.name + " " + c.title + " " + c.kind));
  });
  double ours = 1e30;
  for (auto _ : state) {
    const auto t = Clock::now();
    size_t n = 0;
    for (const auto& c : cards) n += tesk_app::ui::library::passes(c, needle);
    benchmark::DoNotOptimize(n);
    ours = std::min(ours, seconds_since(t));
  }
  state.counters["of_lower"] = ours / base;
  state.counters["base_MBps"] = double(bytes) / base / 1e6;
}

void BM_ProblemsFilter(benchmark::State& state) {
  tesk_diag::Findings found;
  for (size_t i = 0; i < 100000; ++i)
    found.findings.push_back(tesk_diag::Finding(i % 2 ? "spawn.no_floor" : "collider.tiny",
                                                tesk_diag::Severity(i % 3), "Spawn " + std::to_string(i) + " Has No Floor"));
  size_t bytes = 0;
  for (const auto& f : found.findings) bytes += f.message.size();
  tesk_app::ui::properties::ProblemsState s;
  s.shown_severities = {true, true, true};
  const std::string needle = "floor 7";
  std::string low;  // one buffer kept, as the filter keeps its own
  const double base = best_of(5, [&] {
    for (const auto& f : found.findings) {
      tesk_app::text::lower_into(f.message, low);
      benchmark::DoNotOptimize(low.data());
    }
  });
  double ours = 1e30;
  for (auto _ : state) {
    const auto t = Clock::now();
    benchmark::DoNotOptimize(tesk_app::ui::properties::shown(found, s, needle, {}));
    ours = std::min(ours, seconds_since(t));
  }
  state.counters["of_lower"] = ours / base;
  state.counters["base_MBps"] = double(bytes) / base / 1e6;
}

void BM_CardReduction(benchmark::State& state) {
  tesk_app::ui::Rgba src{1920, 1080, std::vector<uint8_t>(size_t(1920) * 1080 * 4)};
  for (size_t i = 0; i < src.pixels.size(); ++i) src.pixels[i] = uint8_t(i * 31 + (i >> 12));
  std::vector<uint8_t> copy(src.pixels.size());
  const double base = best_of(10, [&] {
    std::memcpy(copy.data(), src.pixels.data(), copy.size());
    benchmark::DoNotOptimize(copy.data());
  });
  double ours = 1e30;
  for (auto _ : state) {
    const auto t = Clock::now();
    benchmark::DoNotOptimize(tesk_app::ui::library::reduce(src));
    ours = std::min(ours, seconds_since(t));
  }
  state.counters["of_memcpy"] = ours / base;
  state.counters["base_MBps"] = double(src.pixels.size()) / base / 1e6;
}

// A smooth picture encoded as the bake encodes its stills.
tesk::BakedImage still(uint32_t w, uint32_t h) {
  tesk_bake::bake::atlas::RgbaImage im{std::vector<uint8_t>(size_t(w) * h * 4), w, h};
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = im.pixels.data() + (size_t(y) * w + x) * 4;
      p[0] = uint8_t(x * 255 / w), p[1] = uint8_t(y * 255 / h), p[2] = uint8_t((x ^ y) & 0x3f), p[3] = 255;
    }
  return tesk_bake::bake::atlas::encode_jpeg(im);
}

// A folder of 200 names of one level with two JPEG stills (480 and 640 wide) and a minimap.
struct ScanFolder {
  tesk::fixture::TempDir tmp;
  std::filesystem::path root{tmp.path()};
  ScanFolder() {
    namespace fs = std::filesystem;
    panels_test::LevelSpec spec;
    spec.title = "Bench";
    spec.shots = {still(480, 270), still(640, 360)};
    spec.minimap = panels_test::raw_image(128, 128, 3);
    const fs::path first = root / "levels" / "map_000.tesk";
    panels_test::write_level(first, spec);
    for (int i = 1; i < 200; ++i) {
      const fs::path p = root / "levels" / fmt::format("map_{:03}.tesk", i);
      std::error_code ec;
      fs::create_hard_link(first, p, ec);
      if (ec) fs::copy_file(first, p);
    }
  }
};

// What a scan must do at the least, card by card on the pool, with nothing kept.
size_t plain_scan(std::span<const std::filesystem::path> dirs) {
  const auto found = tesk_bake::blobs::levels_under(dirs);
  std::vector<uint64_t> texels(found.size());
  tesk::pool::for_each(found.size(), [&](size_t i) {
    auto lf = tesk::file::LevelFile::read(found[i].native());
    benchmark::DoNotOptimize(tesk::file::info(lf));
    auto bytes = lf.ext_bytes("tesk.shots");
    if (!bytes) return;
    const auto shots = tesk::codec::shots_decode(*bytes);
    if (shots.empty()) return;
    size_t best = 0;
    for (size_t k = 1; k < shots.size(); ++k)
      if (shots[k].image.width < shots[best].image.width) best = k;
    if (auto px = tesk_app::ui::rgba(shots[best].image)) texels[i] = px->pixels.size();
  });
  size_t decoded = 0;
  for (uint64_t t : texels) decoded += t > 0;
  return decoded;
}

// Measured as pairs, the scan and the plain loop in turn (their order flipping every
// pair), and compared by medians: at 1 thread of the calling thread's CPU time (the pool
// of one runs its work there), so other processes' load does not count; at 8 threads of
// wall time, the pool's own threads doing the work. The wall ratio at 1 thread and the
// process CPU ratio at 8 are printed beside it.
void BM_LibraryScan(benchmark::State& state) {
  const ScanFolder folder;
  const std::vector<std::filesystem::path> dirs = {folder.root / "levels"};
  // The user's refresh of the same folder again and again, its scan run on the calling
  // thread rather than one of its own so that its CPU time is this thread's.
  tesk_app::ui::library::Library lib;
  const tesk_app::ui::Spawn here = [](std::function<void()> work) -> std::optional<std::string> {
    work();
    return std::nullopt;
  };
  const auto scan = [&] {
    lib.refresh(dirs, nullptr, here);
    lib.hear();
    if (lib.scan || lib.cards.size() != 200 || !lib.cards[0].picture)
      state.SkipWithError("the scan lost cards or pictures");
    benchmark::DoNotOptimize(lib.cards.data());
  };
  const auto plain = [&] {
    if (plain_scan(dirs) != 200) state.SkipWithError("the plain loop decoded fewer stills");
  };
  struct Times {
    std::vector<double> wall, thread, process;
  };
  const auto take = [](Times& into, const auto& f) {
    const double p0 = bench_util::process_cpu_seconds(), c0 = bench_util::thread_cpu_seconds();
    const auto t = Clock::now();
    f();
    into.wall.push_back(seconds_since(t));
    into.thread.push_back(bench_util::thread_cpu_seconds() - c0);
    into.process.push_back(bench_util::process_cpu_seconds() - p0);
  };
  const bool one_thread = state.range(0) == 1;
  double one = 0;
  if (!one_thread) {
    tesk::pool::set_threads(1);
    scan();  // warm
    Times t1;
    for (int i = 0; i < 3; ++i) take(t1, scan);
    one = bench_util::median(t1.wall);
  }
  tesk::pool::set_threads(size_t(state.range(0)));
  scan(), plain();  // the pool's threads up, the file in the page cache
  Times ours, base;
  size_t round = 0;
  for (auto _ : state) {
    if (round++ % 2) take(ours, scan), take(base, plain);
    else take(base, plain), take(ours, scan);
  }
  using bench_util::median;
  const double base_s = one_thread ? median(base.thread) : median(base.wall);
  const double ours_s = one_thread ? median(ours.thread) : median(ours.wall);
  state.counters["of_plain"] = ours_s / base_s;  // goal at most 1.2
  if (one_thread) state.counters["of_plain_wall"] = median(ours.wall) / median(base.wall);
  else state.counters["of_plain_cpu"] = median(ours.process) / median(base.process);
  state.counters["base_MBps"] = 200.0 * double(std::filesystem::file_size(dirs[0] / "map_000.tesk")) / base_s / 1e6;
  state.counters["threads"] = double(tesk::pool::threads());
  if (one > 0) state.counters["scale"] = one / median(ours.wall);  // goal at least 4.8
  tesk::pool::set_threads(0);
}

// The sample level with 200,000 small brushes more, every seventh nodraw.
std::shared_ptr<tesk_app::view::data::DebugData> outliner_data(const std::filesystem::path& root) {
  tesk::BakedLevel l = panels_test::level_of({});
  for (int i = 0; i < 200000; ++i) {
    tesk::BakedCollider c;
    c.shape = tesk::ColliderPlanes{};
    const float x = float(i % 1000) * 4, y = float(i / 1000) * 4;
    c.lo = {x, y, 0};
    c.hi = {x + 2, y + 2, 2};
    c.flags = i % 7 == 0 ? tesk::COLLIDER_NODRAW : 0;
    l.colliders.push_back(c);
  }
  const auto p = root / "outliner.tesk";
  tesk::file::write(p.string(), l);
  auto lf = tesk::file::LevelFile::read(p.string());
  return std::make_shared<tesk_app::view::data::DebugData>(tesk_app::view::data::DebugData::load(p, lf));
}

void BM_OutlinerRebuild(benchmark::State& state) {
  namespace o = tesk_app::ui::outliner;
  const tesk::fixture::TempDir tmp;
  const auto d = outliner_data(tmp.path());
  size_t rows = 0;
  const double base = best_of(5, [&] {
    auto built = o::build(*d, nullptr, o::OutlinerKind::Colliders);
    std::vector<o::Row> out;
    out.reserve(built.size());
    for (auto& r : built) out.push_back(std::move(r.row));
    rows = out.size();
    benchmark::DoNotOptimize(out.data());
  });
  double ours = 1e30;
  for (auto _ : state) {
    const auto t = Clock::now();
    auto shown = o::filter(o::build(*d, nullptr, o::OutlinerKind::Colliders), "brush concrete -nodraw");
    benchmark::DoNotOptimize(shown.data());
    ours = std::min(ours, seconds_since(t));
  }
  state.counters["of_unfiltered"] = ours / base;
  state.counters["base_rows_per_s"] = double(rows) / base;
}

BENCHMARK(BM_LibraryFilter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProblemsFilter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CardReduction)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibraryScan)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(9);
BENCHMARK(BM_OutlinerRebuild)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
