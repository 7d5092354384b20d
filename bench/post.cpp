// The assembly's post chain, from "sim world" to "minimap", on a synthetic level of
// 50,000 colliders with a 2048 x 2048 lightmap page, at all threads against the same
// chain on 1 thread (goal: speed-up at least 0.6 x threads, up to 8).
//
// Counters: "speedup" (1-thread time / all-thread time), "goal", "base_per_s" (chains
// a second on 1 thread) and each stage's share of the all-thread time ("share_*";
// acoustics is the time between "sun visibility" and "deathmatch spawns").
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>

#include "assemble/post.h"
#include "core/pool.h"
#include "report/options.h"
#include "report/report.h"
#include "yard.h"

namespace {

using Clock = std::chrono::steady_clock;

const tesk::BakedLevel& level() {
  static const tesk::BakedLevel l = [] {
    tesk_bake::testing::YardShape shape;
    shape.page = 2048;
    shape.floor_cells = 64;
    shape.half = 4096;
    shape.crates = 50000 - 6;
    return tesk_bake::testing::yard(shape);
  }();
  return l;
}

struct Timed {
  double seconds = 0;
  std::map<std::string, double> stages;
};

// One chain on a fresh copy of the level; stage times from the progress calls.
Timed chain(size_t threads) {
  tesk::pool::set_threads(threads);
  tesk::BakedLevel l = level();
  tesk_bake::bake::report::Options options;
  tesk_bake::bake::report::Report report;
  Timed t;
  std::string current;
  Clock::time_point mark = Clock::now();
  const Clock::time_point start = mark;
  auto progress = [&](std::string_view s, float) {
    std::string stage(s);
    if (stage.rfind("acoustic", 0) == 0) stage = "acoustics";
    if (stage == current) return;
    const Clock::time_point now = Clock::now();
    if (!current.empty()) t.stages[current] += std::chrono::duration<double>(now - mark).count();
    current = stage;
    mark = now;
  };
  tesk_bake::assemble::post(l, options, report, progress);
  const Clock::time_point end = Clock::now();
  if (!current.empty()) t.stages[current] += std::chrono::duration<double>(end - mark).count();
  t.seconds = std::chrono::duration<double>(end - start).count();
  benchmark::DoNotOptimize(l);
  return t;
}

void BM_post_chain(benchmark::State& st) {
  (void)level();
  const size_t all = std::min<size_t>(tesk::pool::thread_budget(), 8);
  for (auto _ : st) {
    const Timed one = chain(1);
    const Timed many = chain(all);
    st.SetIterationTime(many.seconds);
    st.counters["threads"] = double(all);
    st.counters["speedup"] = one.seconds / many.seconds;
    st.counters["goal"] = 0.6 * double(all);
    st.counters["base_per_s"] = 1.0 / one.seconds;
    for (const auto& [name, s] : many.stages) {
      std::string key = "share_" + name;
      for (char& c : key)
        if (c == ' ') c = '_';
      st.counters[key] = s / many.seconds;
      std::printf("  %-18s %6.1f%%  (1 thread %.3f s, %zu threads %.3f s)\n", name.c_str(),
                  100.0 * s / many.seconds, one.stages.count(name) ? one.stages.at(name) : 0.0, all, s);
    }
  }
  tesk::pool::set_threads(0);
}
BENCHMARK(BM_post_chain)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
