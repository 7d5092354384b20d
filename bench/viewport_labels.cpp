// The names beside markers of one frame: collecting and sorting the names of 10,000
// entities within reach of the eye, against the stable sort of their 10,000 distances
// alone in a reused buffer (goal: ratio at most 3). Both on one thread.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>

#include "view/view.h"
#include "viewport/data.h"
#include "viewport/markers/names.h"

namespace {

using namespace tesk_app::view;

constexpr size_t ENTITIES = 10000;

const data::DebugData& level() {
  static const data::DebugData d = [] {
    tesk::BakedLevel l;
    std::mt19937 gen(7);
    std::uniform_real_distribution<float> u(-800, 800);
    for (size_t i = 0; i < ENTITIES; ++i) {
      tesk::Entity e;
      e.classname = "light";
      e.keys = {{"targetname", "lamp" + std::to_string(i)}};
      l.entities.push_back(e);
    }
    data::DebugData d;
    d.retained = tesk_diag::view::Retained::from_baked(l);
    for (size_t i = 0; i < ENTITIES; ++i) d.origins.push_back(tesk::Vec3{u(gen), u(gen) * 0.25f, u(gen)});
    return d;
  }();
  return d;
}

void BM_NamesOfEntities(benchmark::State& state) {
  const auto& d = level();
  debug::DebugView v;
  v.labels = true;
  v.show = 0x400;  // entities only
  const tesk::Vec3 eye{0, 0, 0};
  std::vector<float> dist, sorted;
  for (const auto& o : d.origins) dist.push_back(tesk::length(*o - eye));
  double ours = 0, base = 0;
  size_t names = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    sorted.assign(dist.begin(), dist.end());
    std::stable_sort(sorted.begin(), sorted.end());
    benchmark::DoNotOptimize(sorted.data());
    base += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    t0 = std::chrono::steady_clock::now();
    const auto n = markers::names_of(d, nullptr, v, eye);
    benchmark::DoNotOptimize(n.data());
    ours += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    names = n.size();
  }
  state.counters["ratio"] = ours / base;
  state.counters["goal_ratio"] = 3;
  state.counters["names"] = double(names);
  state.counters["baseline_floats_per_s"] = double(ENTITIES) * double(state.iterations()) / base;
}

}  // namespace

BENCHMARK(BM_NamesOfEntities)->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK_MAIN();
