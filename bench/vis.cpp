// Sky visibility over a synthetic 50,000-collider world and the minimap raster at 512
// with supersample 3 over a million triangles, each at 8 threads against the same work
// on 1 thread (the baseline), printed as a ratio with the baseline's own throughput.
// A plain compute loop split the same way shows what the machine gives 8 threads at
// the moment (it is shared): the ceiling the two ratios are read against.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "core/pool.h"
#include "level/level.h"
#include "passes/minimap/render.h"
#include "passes/skyvis/skyvis.h"
#include "scene/report/report.h"
#include "worlds.h"

namespace {

using tesk::Vec3;

// Boxes strewn over a 4000 x 1000 x 4000 level, with a floor and some sky brushes.
const tesk::BakedLevel& box_world() {
  // The lambda runs on the first call only, so every later call gets the same finished level
  // without paying for its build.
  static const tesk::BakedLevel level = [] {
    tesk::BakedLevel l;
    l.bounds = {0, 0, 0, 4000, 1000, 4000};
    tesk_trace::fixtures::Rng rng(7);
    l.colliders.push_back(tesk_trace::fixtures::box({0, -16, 0}, {4000, 0, 4000}));
    while (l.colliders.size() < 50000) {
      // The largest corner plus the largest edge is 3950 + 48 = 3998 across and 950 + 48 = 998 up,
      // so boxes stay inside the bounds. The floor counts towards the 50,000.
      Vec3 lo = rng.in({0, 0, 0}, {3950, 950, 3950});
      Vec3 hi = lo + rng.in({8, 8, 8}, {48, 48, 48});
      l.colliders.push_back(tesk_trace::fixtures::box(lo, hi, rng.chance(0.05f) ? tesk::COLLIDER_SKY : 0));
    }
    return l;
  }();
  return level;
}

// A 708 x 708 height field of 1,002,528 triangles over 8192 units.
const tesk::BakedLevel& terrain() {
  static const tesk::BakedLevel level = [] {
    tesk::BakedLevel l;
    const uint32_t n = 708;
    tesk::Material m;
    m.texture = 0;
    l.materials.push_back(m);
    for (uint32_t j = 0; j <= n; ++j)
      for (uint32_t i = 0; i <= n; ++i) {
        tesk::Vertex v;
        // Multiplying before dividing puts the last vertex exactly on 8192, the far edge.
        const float x = float(i) * 8192.0f / n, z = float(j) * 8192.0f / n;
        v.pos = {x, 200.0f * std::sin(x / 700.0f) * std::cos(z / 530.0f), z};
        v.normal = {0, 1, 0};
        v.uv = {x / 256.0f, z / 256.0f};
        v.color = {200, 180, 160, 255};
        l.vertices.push_back(v);
      }
    for (uint32_t j = 0; j < n; ++j)
      for (uint32_t i = 0; i < n; ++i) {
        // A row holds n + 1 = 709 vertices, so the first cell has a = 0, b = 1, c = 709, d = 710
        // and gives triangles 0, 1, 710 and 0, 710, 709, which share the diagonal a to d.
        const uint32_t a = j * (n + 1) + i, b = a + 1, c = a + n + 1, d = c + 1;
        l.indices.insert(l.indices.end(), {a, b, d, a, d, c});
      }
    tesk::Batch b;
    b.index_count = uint32_t(l.indices.size());
    l.batches.push_back(b);
    return l;
  }();
  return level;
}

double sky_once(size_t threads) {
  tesk::pool::set_threads(threads);
  // The bake gets its own copy, so nothing it changes in the level reaches the next run. The copy
  // and the collision world are made before the clock starts.
  tesk::BakedLevel l = box_world();
  auto w = tesk_trace::World::from_baked_with_models(l.colliders, l.collision_models, l.triggers, l.teleport_dests);
  tesk_bake::bake::report::Report r;
  auto t0 = std::chrono::steady_clock::now();
  tesk_bake::bake::skyvis::bake(l, w, r);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double minimap_once(size_t threads) {
  tesk::pool::set_threads(threads);
  auto t0 = std::chrono::steady_clock::now();
  auto map = tesk_bake::minimap::render(terrain(), {}, {512, 3}, {});
  benchmark::DoNotOptimize(map);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

uint64_t sky_points() {
  auto lat = tesk_bake::bake::skyvis::lattice_for(tesk::box_of(box_world().bounds));
  // The first factor is widened, so the whole product is computed in 64 bits.
  return uint64_t(lat.dims[0]) * lat.dims[1] * lat.dims[2];
}

// With 8 threads each iteration also runs the 1-thread case right after, so both meet similar
// machine load. The harness's own time then covers both runs and their setup; the counters use
// only the inner clocks. A base of 8 s against 2 s gives a ratio of 4.
void BM_SkyVis(benchmark::State& state) {
  const size_t threads = size_t(state.range(0));
  double base = 0, secs = 0;
  for (auto _ : state) {
    secs += sky_once(threads);
    if (threads != 1) base += sky_once(1);
  }
  state.counters["points/s"] = double(sky_points()) * double(state.iterations()) / secs;
  if (threads != 1) {
    state.counters["ratio"] = base / secs;
    state.counters["1-thread points/s"] = double(sky_points()) * double(state.iterations()) / base;
  }
}

void BM_Minimap(benchmark::State& state) {
  const size_t threads = size_t(state.range(0));
  // Builds the terrain now, since minimap_once calls terrain() inside its timed span and the first
  // run would otherwise include the build.
  terrain();
  double base = 0, secs = 0;
  for (auto _ : state) {
    secs += minimap_once(threads);
    if (threads != 1) base += minimap_once(1);
  }
  const double tris = double(terrain().indices.size() / 3) * double(state.iterations());
  state.counters["Mtri/s"] = tris / secs / 1e6;
  if (threads != 1) {
    state.counters["ratio"] = base / secs;
    state.counters["1-thread Mtri/s"] = tris / base / 1e6;
  }
}

// 64 items of a dependent float loop that touches no memory.
double compute_once(size_t threads) {
  tesk::pool::set_threads(threads);
  std::array<float, 64> out{};
  auto t0 = std::chrono::steady_clock::now();
  tesk::pool::for_each(out.size(), [&](size_t i) {
    float x = float(i) + 1.0f;
    // Each step needs the previous x, so the steps of one item cannot run side by side. The factor
    // just below 1 keeps x finite, levelling off near half a million.
    for (uint32_t k = 0; k < 4'000'000; ++k) x = x * 0.999999f + 0.5f;
    // Each item writes only its own slot, so no lock is needed.
    out[i] = x;
  });
  benchmark::DoNotOptimize(out);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_ComputeLoop(benchmark::State& state) {
  const size_t threads = size_t(state.range(0));
  double base = 0, secs = 0;
  for (auto _ : state) {
    secs += compute_once(threads);
    if (threads != 1) base += compute_once(1);
  }
  // Must match compute_once: 64 items of 4,000,000 steps are 256 million steps a call.
  const double steps = 64.0 * 4e6 * double(state.iterations());
  state.counters["Gstep/s"] = steps / secs / 1e9;
  if (threads != 1) {
    state.counters["ratio"] = base / secs;
    state.counters["1-thread Gstep/s"] = steps / base / 1e9;
  }
}

// Arg(1) leaves base at 0, so the ratio counters appear only under Arg(8).
BENCHMARK(BM_ComputeLoop)->Arg(1)->Arg(8)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SkyVis)->Arg(1)->Arg(8)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Minimap)->Arg(1)->Arg(8)->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace

// Stays outside the unnamed namespace because it defines main.
BENCHMARK_MAIN();
