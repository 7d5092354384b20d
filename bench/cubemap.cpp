// Cube-map baking (GGX prefilter of the whole chain, then BC6H) of a 128 cube at 64
// samples: the pool at 8 threads against the same work on one thread, run back to back
// in each iteration. `ratio` is the speed-up (goal at least 5.6); `cubes/s @1` is the
// one-thread baseline's own throughput.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>

#include "core/pool.h"
#include "images/cubemap/cubemap.h"

namespace {

using tesk_bake::cubemap::Cube;

Cube sky(uint32_t n) {
  Cube c = Cube::black(n);
  for (uint32_t f = 0; f < 6; ++f)
    for (uint32_t j = 0; j < n; ++j)
      for (uint32_t i = 0; i < n; ++i) {
        tesk::Vec3 d = tesk_bake::cubemap::texel_direction(f, i, j, n);
        d = d / tesk::length(d);
        float* p = &c.faces[f][(size_t(j) * n + i) * 3];
        float sun = std::pow(std::max(0.0f, tesk::dot(d, {0.6f, 0.64f, 0.48f})), 200.0f) * 50.0f;
        p[0] = 0.3f + 0.5f * d.y + sun;
        p[1] = 0.4f + 0.4f * d.y + sun;
        p[2] = 0.8f + 0.1f * d.x + sun;
      }
  return c;
}

void BM_cube_bake_8_vs_1(benchmark::State& state) {
  const Cube c = sky(128);
  double one = 0, eight = 0;
  for (auto _ : state) {
    tesk::pool::set_threads(1);
    auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(tesk_bake::cubemap::bake(c, 64));
    auto t1 = std::chrono::steady_clock::now();
    tesk::pool::set_threads(8);
    benchmark::DoNotOptimize(tesk_bake::cubemap::bake(c, 64));
    auto t2 = std::chrono::steady_clock::now();
    one += std::chrono::duration<double>(t1 - t0).count();
    eight += std::chrono::duration<double>(t2 - t1).count();
  }
  tesk::pool::set_threads(0);
  double n = double(state.iterations());
  state.counters["ratio"] = one / eight;
  state.counters["cubes/s @1"] = n / one;
  state.counters["cubes/s @8"] = n / eight;
}
BENCHMARK(BM_cube_bake_8_vs_1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
