// The job driver's own cost over one real bake.
//
// BM_run_one: `run_one` of an OpenArena map (oa_ctf2, fast preset, the whole baseoa
// folder mounted once) against the same map's `Frontend::bake_with` followed by the
// plain level write (`tesk::file::write`) of the level it gives, on the same pool, each
// iteration timing both (goal: "ratio" = run_one time / baseline time, at most 1.05).
// The driver adds the atomic save (sync, rename), the sidecar, the section list, the
// identity read and its events.
//
// "base_maps_per_s" is the baseline's own rate; "base_MB_per_s" the written level's
// bytes over the baseline's time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "bench_util.h"
#include "embed/write.h"
#include "jobs/dispatch/frontend.h"
#include "jobs/job/job.h"
#include "jobs/run/run.h"
#include "scene/report/options.h"
#include "tools/shots/render.h"

namespace {

using namespace tesk_bake;

const std::string BASEOA = "/usr/share/games/openarena/baseoa";

using bench_util::seconds_since;

void BM_run_one(benchmark::State& st) {
  if (!std::filesystem::is_directory(BASEOA)) {
    st.SkipWithError("OpenArena data is not installed");
    return;
  }
  bake::report::Options o;
  job::apply_preset(job::Preset::Fast, o);
  o.map = "oa_ctf2";
  const bake::Frontend f = job::open_frontend(job::Source{job::Source::Pk3{{BASEOA}}}, o, job::Explicit{});
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "tesk-bench-run";
  std::filesystem::create_directories(dir);
  const std::string ours_path = (dir / "ours.tesk").string();
  const std::string base_path = (dir / "base.tesk").string();
  double ours = 0, base = 0, bytes = 0;
  for (auto _ : st) {
    auto t0 = std::chrono::steady_clock::now();
    {
      bake::Baked b = f.bake_with(o, {});
      tesk::file::write(base_path, b.level);
    }
    const double tb = seconds_since(t0);
    base += tb;

    job::Outputs out;
    out.out = ours_path;
    size_t events = 0;
    t0 = std::chrono::steady_clock::now();
    const job::Outcome r = job::run_one(f, o, out, [&](const job::Event&) { ++events; }, tesk_bake::shots::render);
    const double to = seconds_since(t0);
    ours += to;
    bytes += double(r.bytes);
    benchmark::DoNotOptimize(events);
    st.SetIterationTime(to);
  }
  std::filesystem::remove_all(dir);
  st.counters["ratio"] = ours / base;
  st.counters["base_maps_per_s"] = double(st.iterations()) / base;
  st.counters["base_MB_per_s"] = bytes / base / 1e6;
}
BENCHMARK(BM_run_one)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
