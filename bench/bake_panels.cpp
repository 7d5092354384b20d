// The bake panels' frames at 1600 x 960 through the frame driver, timed as the toolkit's
// CPU work of the drawing pass (best of the iterations):
// - one Queue frame with 200 job views and 100,000 log lines against the same frame with
//   40 log lines ("vs_short_log", goal at most 1.3: the lists are clipped);
// - one New bake frame with 5,000 listed maps and the filter "dm" against the filter
//   pass alone over the same names, lower-casing and searching ("vs_filter", goal at
//   most 1.5).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/app.h"
#include "bench_util.h"
#include "gpu_device.h"
#include "menus/modal_size.h"
#include "panels/bake/form.h"
#include "shell/driver/driver.h"

namespace {
namespace fs = std::filesystem;
using namespace tesk_app;
using bench_util::seconds_since;

struct PanelsBench {
  fs::path home;
  shell::Driver driver;
  std::unique_ptr<app::App> a;
  double now = 100;

  PanelsBench()
      : home(bench_util::scratch_folder("bake_panels")), driver(&bench_gpu::device(), {1600, 960}, 1.0f, false) {
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    fs::create_directories(home / "config" / "tesk");
    std::ofstream(home / "config" / "tesk" / "settings.toml") << "version = 1\n[ui]\nqueue = true\n";
    a = app::App::create(app::Creation{});
    for (int i = 0; i < 200 && a->scan; ++i) {
      frame();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  ~PanelsBench() {
    a.reset();
    app::settle(std::chrono::seconds(5));
    fs::remove_all(home);
  }
  // One frame; the seconds the drawing pass took.
  double frame() {
    now += 1.0 / 60;
    double ui = 0;
    driver.step({}, now, false, [&](shell::Frame& f) { a->logic(f); },
                [&](shell::Frame& f) {
                  auto t0 = std::chrono::steady_clock::now();
                  a->ui(f);
                  ui = seconds_since(t0);
                });
    return ui;
  }
  double best(int frames) {
    double b = 1e300;
    for (int i = 0; i < frames; ++i) b = std::min(b, frame());
    return b;
  }
};

void fill_run(app::App& a, size_t log_lines) {
  a.run.emplace();
  auto& r = *a.run;
  r.engine = "q3";
  for (int i = 0; i < 200; ++i) {
    worker::protocol::BakeJob j;
    j.map = "map" + std::to_string(i);
    r.bakes.push_back(j);
    r.jobs.push_back(ui::queue::JobView::fresh(j, "q3", a.memory));
  }
  r.jobs[0].state.kind = ui::queue::State::Written;  // the drawn queue's fraction shows it was drawn
  for (size_t i = 0; i < log_lines; ++i) r.log.emplace_back(i % 7 ? "info" : "warn", "line " + std::to_string(i));
}

void BM_QueueFrame(benchmark::State& state) {
  PanelsBench b;
  double long_s = 1e300, short_s = 1e300;
  for (auto _ : state) {
    fill_run(*b.a, 100000);
    b.frame();  // the log's first frame scrolls to its end
    long_s = std::min(long_s, b.best(5));
    fill_run(*b.a, 40);
    b.frame();
    short_s = std::min(short_s, b.best(5));
  }
  state.counters["long_log_ms"] = long_s * 1e3;
  state.counters["short_log_ms"] = short_s * 1e3;
  state.counters["vs_short_log"] = long_s / short_s;  // goal: at most 1.3
  state.counters["queue_fraction"] = b.a->queue_fraction();
}
BENCHMARK(BM_QueueFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_NewBakeFrame(benchmark::State& state) {
  PanelsBench b;
  auto& a = *b.a;
  a.detections["q3"] = tesk_bake::games::Found{b.home, {b.home}, {}};
  a.form.game = a.form.listed = "q3";  // listed already: no worker starts
  for (int i = 0; i < 5000; ++i)
    a.form.map_names.push_back((i % 3 ? "maps/oa_CTF" : "maps/oa_DM") + std::to_string(i) + ".bsp");
  a.form.filter = "dm";
  a.modal = ui::modal::NEW_BAKE;
  b.frame();
  double frame_s = 1e300, filter_s = 1e300;
  size_t shown = 0;
  for (auto _ : state) {
    frame_s = std::min(frame_s, b.best(5));
    for (int i = 0; i < 5; ++i) {
      auto t0 = std::chrono::steady_clock::now();
      shown = ui::bake::shown(a.form.map_names, a.form.filter).size();
      benchmark::DoNotOptimize(shown);
      filter_s = std::min(filter_s, seconds_since(t0));
    }
  }
  state.counters["frame_ms"] = frame_s * 1e3;
  state.counters["filter_ms"] = filter_s * 1e3;
  state.counters["filter_names_per_s"] = 5000 / filter_s;
  state.counters["shown"] = double(shown);
  state.counters["vs_filter"] = frame_s / filter_s;  // goal: at most 1.5
}
BENCHMARK(BM_NewBakeFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
