// One idle shell frame at 1600 x 960 through the frame driver (the welcome page, an empty
// Library, the status bar) with the menu bar drawn and the shortcut pass run, against
// the same frame, driver and input with both left out ("vs_without", time ratio, goal at
// most 1.05). The frame is the driver's whole step: the frame cycle, the toolkit's
// frame, the recording and submit; the device's own work is waited for outside the
// timing. The two kinds alternate, each after a frame of its own kind that lets the
// toolkit settle, and the order within a pair flips every pair, so both see the same
// load and the same caches. The ratio is of the medians of the calling thread's CPU time
// (the step runs on it; the device's threads are waited for apart), which the other
// processes on a loaded machine do not inflate; the wall-time medians and the best of
// each (the earlier measure) are printed beside it. "replay:1" is the program's frame,
// whose idle bar is copied from the last idle frame's; "replay:0" draws every bar for
// real, as the program did before.
//
// Instruction counts, which load does not move at all (bench/menus_frame_instructions.sh
// prints them): under `valgrind --tool=callgrind --collect-atstart=no
// --separate-threads=yes` with TESK_BENCH_PAIRS=20 or so, the calling thread's timed
// frames with the bar are counted over the first half of the pairs and dumped as
// "replay:N with", those without over the second half as "replay:N without".
#include <benchmark/benchmark.h>
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define TESK_GRIND 1
#endif

#include <algorithm>
#include <chrono>
#include <vector>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/app.h"
#include "app/menus/run.h"
#include "bench_util.h"
#include "gpu_device.h"
#include "menus/replay.h"
#include "shell/driver/driver.h"

namespace {
namespace fs = std::filesystem;
using namespace tesk_app;
using bench_util::seconds_since;

void BM_IdleFrameWithMenus(benchmark::State& state) {
  const fs::path home = bench_util::scratch_folder("menus-frame");
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  fs::create_directories(home / "config" / "tesk");
  std::ofstream(home / "config" / "tesk" / "settings.toml") << "version = 1\n";
  const auto& gpu = bench_gpu::device();
  shell::Driver driver(&gpu, {1600, 960}, 1.0f, true);
  app::Creation c;
  c.gpu = gpu;
  auto a = app::App::create(std::move(c));
  double now = 100;
  auto frame = [&] {
    now += 1.0 / 60;
    driver.step(
        {}, now, false,
        [&](shell::Frame& f) {
          a->logic(f);
          a->shortcuts(f);
        },
        [&](shell::Frame& f) { a->ui(f); });
  };
  for (int i = 0; i < 20; ++i) frame();
  driver.wait_idle();
  std::vector<double> cpu[2], wall[2], pairs;
  // Arg 0 draws every bar for real, as before idle bars were replayed.
  ui::menu::replay = state.range(0) != 0;
  uint64_t replayed = 0, merged = 0;
  size_t round = 0;
#ifdef TESK_GRIND
  const bool grind = RUNNING_ON_VALGRIND;
  const size_t half = size_t(state.max_iterations) / 2;
  const std::string side = "replay:" + std::to_string(state.range(0)) + " ";
#endif
  for (auto _ : state) {
    double pair_cpu[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
      const bool menus = (k == 0) == (round % 2 == 0);
      ui::menu::drawn = menus;
      frame();  // the toolkit settles the changed layout
      driver.wait_idle();
      const uint64_t r0 = ui::menu::replays, m0 = ui::menu::merged;
      const double c0 = bench_util::thread_cpu_seconds();
      const auto t = std::chrono::steady_clock::now();
#ifdef TESK_GRIND
      const bool count = grind && menus == (round < half);
      if (count) CALLGRIND_TOGGLE_COLLECT;
#endif
      frame();
#ifdef TESK_GRIND
      if (count) CALLGRIND_TOGGLE_COLLECT;
#endif
      const double s = seconds_since(t), c = bench_util::thread_cpu_seconds() - c0;
      replayed += ui::menu::replays - r0;
      merged += ui::menu::merged - m0;
      driver.wait_idle();
      cpu[menus].push_back(c);
      wall[menus].push_back(s);
      pair_cpu[menus] = c;
    }
    if (pair_cpu[0] > 0) pairs.push_back(pair_cpu[1] / pair_cpu[0]);
    ++round;
#ifdef TESK_GRIND
    if (grind && (round == half || round == 2 * half)) {
      const std::string label = side + (round == half ? "with" : "without");
      CALLGRIND_DUMP_STATS_AT(label.c_str());
    }
#endif
  }
  ui::menu::drawn = true;
  ui::menu::replay = true;
  a.reset();
  app::settle(std::chrono::seconds(5));
  fs::remove_all(home);
  const double with_cpu = bench_util::median(cpu[1]), without_cpu = bench_util::median(cpu[0]);
  state.counters["with_ms"] = with_cpu * 1e3;
  state.counters["without_ms"] = without_cpu * 1e3;  // the baseline: the same frame, no bar, no pass
  state.counters["vs_without"] = with_cpu / without_cpu;  // goal at most 1.05
  state.counters["vs_without_pairs"] = bench_util::median(pairs);  // the median of each pair's ratio
  state.counters["vs_without_wall"] = bench_util::median(wall[1]) / bench_util::median(wall[0]);
  state.counters["vs_without_best"] = *std::min_element(wall[1].begin(), wall[1].end()) /
                                      *std::min_element(wall[0].begin(), wall[0].end());
  state.counters["base_frames_per_s"] = 1 / without_cpu;
  state.counters["replayed"] = double(replayed) / double(std::max<size_t>(1, round));  // timed bars replayed
  state.counters["merged"] = double(merged) / double(std::max<size_t>(1, round));  // of those, in the command before
}
// TESK_BENCH_PAIRS: fewer pairs under callgrind.
BENCHMARK(BM_IdleFrameWithMenus)
    ->ArgName("replay")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(benchmark::IterationCount(bench_util::env_or("TESK_BENCH_PAIRS", 1000)));

}  // namespace

BENCHMARK_MAIN();
