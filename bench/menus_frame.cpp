// One idle shell frame at 1600 x 960 through the frame driver (the welcome page, an empty
// Library, the status bar) with the menu bar drawn and the shortcut pass run, against
// the same frame, driver and input with both left out ("vs_without", time ratio, goal at
// most 1.05). The frame is the driver's whole step: the frame cycle, the toolkit's
// frame, the recording and submit; the device's own work is waited for outside the
// timing. The two kinds alternate so both see the same load; best of each.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "bench_util.h"
#include "gpu_device.h"
#include "menus/run.h"
#include "shell/app/app.h"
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
  double with_s = 1e300, without_s = 1e300;
  for (auto _ : state) {
    for (bool menus : {true, false}) {
      ui::menu::drawn = menus;
      frame();  // the toolkit settles the changed layout
      driver.wait_idle();
      const auto t = std::chrono::steady_clock::now();
      frame();
      const double s = seconds_since(t);
      driver.wait_idle();
      (menus ? with_s : without_s) = std::min(menus ? with_s : without_s, s);
    }
  }
  ui::menu::drawn = true;
  a.reset();
  app::settle(std::chrono::seconds(5));
  fs::remove_all(home);
  state.counters["with_ms"] = with_s * 1e3;
  state.counters["without_ms"] = without_s * 1e3;  // the baseline: the same frame, no bar, no pass
  state.counters["vs_without"] = with_s / without_s;  // goal at most 1.05
}
BENCHMARK(BM_IdleFrameWithMenus)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(200);

}  // namespace

BENCHMARK_MAIN();
