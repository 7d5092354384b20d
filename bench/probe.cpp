// The diagnostic probe against what the same work costs without it, in one run:
// - `probe::run` with "problems" on the largest OpenArena map against the probe's own
//   core done by hand: read_resolved, level_at_hand, Retained::from_baked,
//   Index::build and analyse_with of the same file on the same threads ("vs_core", time
//   ratio, goal at most 1.3);
// - the worker's "probe" request, spawn to "bye", against `probe::run` in this process
//   with the same options ("vs_in_process", time ratio, goal at most 1.15); beside it a
//   refused request ("start_s") and the program run with no arguments ("load_s").
// The map is baked once with small images; TESK_PROBE_LEVEL names a level to use instead.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "bench_util.h"
#include "checks/analyse.h"
#include "core/log.h"
#include "core/pool.h"
#include "file/level_file.h"
#include "index/index.h"
#include "jobs/dispatch/frontend.h"
#include "jobs/run/run.h"
#include "level/blobs.h"
#include "level/build.h"
#include "readers/pk3/pk3.h"
#include "scene/report/budget.h"
#include "scene/report/options.h"
#include "support/openarena.h"
#include "symbols/sidecar.h"
#include "tools/probe/probe.h"
#include "view/view.h"
#include "worker/protocol.h"
#include "worker_pipe.h"

namespace {
namespace fs = std::filesystem;
using tesk_bake::testing::BASEOA;

using bench_util::seconds_since;

fs::path folder() { return bench_util::scratch_folder("probe"); }

// The level probed: TESK_PROBE_LEVEL, else the largest map of the corpus baked quickly,
// with its sidecar. Empty when neither is there.
const std::string& level_path() {
  static const std::string path = []() -> std::string {
    if (const char* env = std::getenv("TESK_PROBE_LEVEL")) return env;
    if (!tesk_bake::testing::have_baseoa()) return "";
    tesk::log::Capture quiet(tesk::log::Level::Error);
    tesk_bake::q3::pk3::Vfs vfs;
    vfs.add_path(BASEOA);
    const std::string map = tesk_bake::testing::largest_map(vfs);
    if (map.empty()) return "";
    tesk_bake::bake::report::Options o;
    o.map = map;
    tesk_bake::testing::quick_caps(o);
    o.no_post = true;
    auto baked = tesk_bake::q3::bake_with(vfs, o, {});
    const std::string out = (folder() / (map + ".tesk")).string();
    tesk_bake::job::save_via_temp(out, baked.level);
    tesk::symbols::save_for(out, baked.report.symbols);
    std::fprintf(stderr, "probing %s (%s)\n", map.c_str(), out.c_str());
    return out;
  }();
  return path;
}

tesk_bake::probe::Options with_problems() {
  tesk_bake::probe::Options o = tesk_bake::probe::Options::defaults();
  o.problems = true;
  return o;
}

size_t probe_here(const std::string& path) {
  size_t bytes = 0;
  benchmark::DoNotOptimize(tesk_bake::probe::run(path, with_problems(), [&](std::string_view t) { bytes += t.size(); }));
  return bytes;
}

// What every probe must do before it prints: the level, its view, index and findings.
size_t core(const std::string& path) {
  const tesk::file::LevelFile lf = tesk::file::read_resolved(path);
  const tesk::BakedLevel level = tesk::file::level_at_hand(lf);
  const tesk::symbols::Loaded sym = tesk::symbols::load_for(path);
  const tesk_diag::view::Retained r = tesk_diag::view::Retained::from_baked(level);
  const auto ix = tesk_diag::index::Index::build(r.level(), r.mesh());
  const tesk_diag::CheckOptions checks{2000, std::nullopt, {15, 28, 15}, {15, 20, 15}, 18, 0.125f, 50};
  const auto f = tesk_diag::analyse_with(ix, r.level(), r.mesh(), sym.symbols ? &*sym.symbols : nullptr, checks);
  return f.findings.size();
}

// The worker's run, spawn to exit, standard output thrown away.
bool through_worker(const std::string& path) {
  namespace protocol = tesk_app::worker::protocol;
  const auto run = bench_worker_pipe::through_worker(TESK_EXE, protocol::Request{protocol::Request::Probe{path, true}}.serialize());
  return bench_worker_pipe::any_starts_with(run, R"({"ev":"probed")");
}

void BM_ProbeLargest(benchmark::State& state) {
  const std::string& path = level_path();
  if (path.empty()) {
    state.SkipWithError("no OpenArena data and no TESK_PROBE_LEVEL");
    return;
  }
  const double mb = double(fs::file_size(path)) / 1e6;
  double probe = 0, base = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(probe_here(path));
    probe += seconds_since(t0);
    auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(core(path));
    base += seconds_since(t1);
  }
  const double n = double(state.iterations());
  state.counters["probe_s"] = probe / n;
  state.counters["core_s"] = base / n;
  state.counters["core_MBps"] = mb * n / base;
  state.counters["vs_core"] = probe / base;  // time ratio: at most 1.3 is the goal
}
BENCHMARK(BM_ProbeLargest)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_ProbeWorker(benchmark::State& state) {
  const std::string& path = level_path();
  if (path.empty()) {
    state.SkipWithError("no OpenArena data and no TESK_PROBE_LEVEL");
    return;
  }
  double worker = 0, own = 0, start = 0, load = 0;
  const std::string missing = (folder() / "missing.tesk").string();
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    if (!through_worker(path)) {
      state.SkipWithError("the worker gave no probed event");
      return;
    }
    worker += seconds_since(t0);
    // One run outside the clock, so the baseline is the warm run a user of the
    // library gets.
    benchmark::DoNotOptimize(probe_here(path));
    auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(probe_here(path));
    own += seconds_since(t1);
    // A worker refusing at once: what starting one costs, whatever it is asked.
    auto t2 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(through_worker(missing));
    start += seconds_since(t2);
    // The program alone, loaded and gone: the loader's and the libraries' share of any start.
    auto t3 = std::chrono::steady_clock::now();
    if (!bench_worker_pipe::spawn_to_exit(TESK_EXE)) {
      state.SkipWithError("the program did not run");
      return;
    }
    load += seconds_since(t3);
  }
  const double n = double(state.iterations());
  state.counters["worker_s"] = worker / n;
  state.counters["in_process_s"] = own / n;
  state.counters["in_process_per_s"] = n / own;
  state.counters["start_s"] = start / n;
  state.counters["load_s"] = load / n;
  state.counters["load_of_in_process"] = load / own;  // against the goal's allowance of 0.15
  state.counters["vs_in_process"] = worker / own;  // time ratio: at most 1.15 is the goal
  state.counters["vs_in_process_past_start"] = (worker - start) / own;
}
BENCHMARK(BM_ProbeWorker)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  // The worker's pool size, so that both sides of each ratio run on the same threads.
  tesk::pool::set_threads(tesk_bake::bake::BUDGET.get().threads);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(folder(), ec);
  return 0;
}
