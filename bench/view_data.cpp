// The viewport's debug-data load of a baked level (TESK_BENCH_LEVEL, the oa_ctf2 bake
// of the fast preset: the test fixture leaves one in build/.../tesk-app/real-levels)
// against its baseline on the same opened file and threads: decoding the level,
// retaining it and building its index, which the load does too. What the load adds
// (sidecar, markers, origins, chunks, light-grid colours) should stay small beside
// them. Goal: ratio at most 1.15.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>

#include "bench_util.h"
#include "core/pool.h"
#include "file/level_file.h"
#include "index/index.h"
#include "level/build.h"
#include "view/view.h"
#include "viewport/data.h"

namespace {

void BM_DebugDataLoad(benchmark::State& state) {
  const char* path = std::getenv("TESK_BENCH_LEVEL");
  if (!path) {
    state.SkipWithError("set TESK_BENCH_LEVEL to a baked level (oa_ctf2, fast preset)");
    return;
  }
  const auto file = tesk::file::LevelFile::read(path);
  double ours = 0, base = 0;
  for (auto _ : state) {
    auto t = std::chrono::steady_clock::now();
    const auto d = tesk_app::view::data::DebugData::load(path, file);
    benchmark::DoNotOptimize(d.markers.data());
    ours += bench_util::seconds_since(t);

    t = std::chrono::steady_clock::now();
    const tesk::BakedLevel level = tesk::file::level_at_hand(file);
    const auto r = tesk_diag::view::Retained::from_baked(level);
    const auto ix = tesk_diag::index::Index::build(r.level(), r.mesh());
    benchmark::DoNotOptimize(ix.vertex_batch.data());
    base += bench_util::seconds_since(t);
  }
  state.counters["ratio"] = ours / base;
  state.counters["load_ms"] = ours * 1e3 / double(state.iterations());
  state.counters["baseline_ms"] = base * 1e3 / double(state.iterations());
}

}  // namespace

BENCHMARK(BM_DebugDataLoad)->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char** argv) {
  tesk::pool::set_threads(bench_util::env_or("TESK_BENCH_THREADS", 0));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
