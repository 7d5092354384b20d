// The largest OpenArena map baked end to end (scene build and assembly with the post
// passes) on one thread and on all of the bake's threads: BM_bake at the default options
// but for sky faces of at most 256, BM_bake_default_sky at the defaults (1024-sided sky
// cubes, whose prefilter and BC6H encode then take the largest share).
//
// BM_bake/1 is the baseline: the same bake on one thread. BM_bake/N reports
// "speedup" (one-thread time / N-thread time) and "per_thread" = speedup / N (goal: at
// least 0.5 at 8 threads), and for every run the seconds spent in each progress stage
// ("s_<stage>"). Skips when the OpenArena data is not installed.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>

#include "bench_util.h"
#include "core/pool.h"
#include "jobs/q3bake/bake.h"
#include "readers/pk3/pk3.h"
#include "scene/report/options.h"

namespace {

using namespace tesk_bake;
using clock_type = std::chrono::steady_clock;

const std::string BASEOA = "/usr/share/games/openarena/baseoa";

struct Corpus {
  q3::pk3::Vfs vfs;
  std::string largest;  // by map file size
  bool ok = false;
};

const Corpus& corpus() {
  static Corpus c = [] {
    Corpus c;
    struct stat st;
    if (::stat(BASEOA.c_str(), &st) != 0) return c;
    c.vfs.add_path(BASEOA);
    uint64_t best = 0;
    for (const auto& s : c.vfs.sources)
      if (auto* a = std::get_if<q3::pk3::Archive>(&s))
        for (const auto& [k, e] : a->pk3->entries)
          if (k.starts_with("maps/") && k.ends_with(".bsp") && k.find('/', 5) == std::string::npos && e.size > best) {
            best = e.size;
            c.largest = k.substr(5, k.size() - 9);
          }
    c.ok = !c.largest.empty();
    return c;
  }();
  return c;
}

double one_thread_seconds[2] = {};

// `slot` keeps each benchmark's one-thread time apart.
void bake_at(benchmark::State& state, uint32_t sky_max, int slot) {
  const Corpus& c = corpus();
  if (!c.ok) {
    state.SkipWithError("OpenArena data not installed");
    return;
  }
  const size_t threads = size_t(state.range(0));
  tesk::pool::set_threads(threads);
  bake::report::Options o;
  o.map = c.largest;
  o.sky_max = sky_max;
  bench_util::StageClock timing;
  double total = 0;
  for (auto _ : state) {
    timing.start();
    auto progress = [&](std::string_view name, float f) { timing(name, f); };
    const auto t0 = clock_type::now();
    auto baked = q3bake::bake(c.vfs, o, progress);
    const auto t1 = clock_type::now();
    timing.end(t1);
    total += std::chrono::duration<double>(t1 - t0).count();
    benchmark::DoNotOptimize(baked.level.vertices.data());
  }
  tesk::pool::set_threads(0);
  const double per_run = total / double(state.iterations());
  double& base = one_thread_seconds[slot];
  if (threads == 1) base = per_run;
  state.SetLabel(c.largest);
  state.counters["seconds"] = per_run;
  if (threads > 1 && base > 0) {
    const double speedup = base / per_run;
    state.counters["speedup"] = speedup;
    state.counters["per_thread"] = speedup / double(threads);
    state.counters["base_seconds"] = base;
  }
  timing.report(state, double(state.iterations()));
}

void BM_bake(benchmark::State& state) { bake_at(state, 256, 0); }
void BM_bake_default_sky(benchmark::State& state) { bake_at(state, bake::report::Options{}.sky_max, 1); }

void thread_counts(benchmark::internal::Benchmark* b) {
  b->Arg(1);
  const size_t all = tesk::pool::thread_budget();
  if (all > 1) b->Arg(int64_t(all));
}

BENCHMARK(BM_bake)->Apply(thread_counts)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_bake_default_sky)->Apply(thread_counts)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
