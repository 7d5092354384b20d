// The whole in-process bake of the synthetic Call of Duty 4 map of the worker tests
// (rich_map.h, with five wall textures of 512 texels a side) on one thread and on eight.
//
// BM_bake/1 is the baseline. Every run reports "seconds" (wall), "cpu_seconds" (process
// CPU time per bake, the fairer measure on a shared machine), the seconds of each progress
// stage ("s_<stage>") and "iw_share", the IW scene stages' part of the whole (read to
// textures). BM_bake/8 adds "speedup" (one-thread time / eight-thread time),
// "per_thread" = speedup / 8 and "textures_per_thread", the textures stage's own speedup
// over 8 (goal: at least 0.6; five textures bound it at 5 / 8).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>

#include "bench_util.h"
#include "core/pool.h"
#include "engines/iw/bake/bake.h"
#include "rich_map.h"
#include "scene/report/options.h"

namespace {

using namespace tesk_bake;
using clock_type = std::chrono::steady_clock;

double cpu_now() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

const std::filesystem::path& install_root() {
  static const std::filesystem::path root = [] {
    char tmpl[] = "/tmp/tesk-iw-bake-XXXXXX";
    const std::filesystem::path r = mkdtemp(tmpl);
    tesk_test::iw::write_rich_install(r, tesk_test::iw::InstallGame::Cod4, "mp_yard", 512, 5);
    return r;
  }();
  return root;
}

double one_thread_seconds = 0, one_thread_textures = 0;

void BM_bake(benchmark::State& state) {
  const cod4::vfs::Cod4Vfs install = cod4::vfs::Cod4Vfs::open(install_root());
  const size_t threads = size_t(state.range(0));
  tesk::pool::set_threads(threads);
  bake::report::Options o;
  o.map = "mp_yard";
  bench_util::StageClock timing;
  auto& stages = timing.seconds;
  double total = 0, cpu = 0;
  size_t textures_baked = 0;
  for (auto _ : state) {
    timing.start();
    auto progress = [&](std::string_view name, float f) { timing(name, f); };
    const double c0 = cpu_now();
    const auto t0 = clock_type::now();
    auto baked = bake::bake_cod4_with(install, o, progress);
    const auto t1 = clock_type::now();
    cpu += cpu_now() - c0;
    timing.end(t1);
    total += std::chrono::duration<double>(t1 - t0).count();
    textures_baked = baked.level.textures.size();
    benchmark::DoNotOptimize(baked.level.vertices.data());
  }
  tesk::pool::set_threads(0);
  const double n = double(state.iterations());
  const double per_run = total / n;
  const double textures = stages["textures"] / n;
  if (threads == 1) one_thread_seconds = per_run, one_thread_textures = textures;
  state.counters["seconds"] = per_run;
  state.counters["cpu_seconds"] = cpu / n;
  state.counters["textures"] = double(textures_baked);
  if (threads > 1 && one_thread_seconds > 0) {
    const double speedup = one_thread_seconds / per_run;
    state.counters["speedup"] = speedup;
    state.counters["per_thread"] = speedup / double(threads);
    if (textures > 0) state.counters["textures_per_thread"] = one_thread_textures / textures / double(threads);
  }
  double iw = 0;
  for (const char* s : {"read", "world", "lightmaps", "models", "collision", "entities", "textures"}) iw += stages[s];
  state.counters["iw_share"] = total > 0 ? iw / total : 0;
  timing.report(state, n);
}

BENCHMARK(BM_bake)->Arg(1)->Arg(8)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
