// Source 2 sky cubes: load_cube of a 1024-texel sky with the orientation search against
// the same load without it, on one thread over the same parsed resources. Reports
// "vs_base" (ours / baseline time, goal at most 1.2) and the baseline's texels per second.
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>

#include "bench_util.h"
#include "core/pool.h"
#include "engines/source2/scene/sky/sky.h"
#include "engines/source2/support/material_writer.h"
#include "engines/source2/support/vtex_writer.h"

using namespace tesk_bake;
using namespace tesk_bake::source2;
using bench_util::seconds_since;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uint16_t SIDE = 1024;

struct Sky {
  std::map<std::string, resource::Resource> files;
  Sky() {
    files.emplace("s.vmat", resource::Resource::parse(test::kv3_resource(test::material_value(
                                {.name = "s.vmat", .shader = "sky.vfx", .textures = {{"g_tSkyTexture", "s.vtex"}}}))));
    std::vector<uint8_t> px;
    px.reserve(size_t(SIDE) * SIDE * 24);
    for (int k = 0; k < 6; ++k)
      for (uint32_t y = 0; y < SIDE; ++y)
        for (uint32_t x = 0; x < SIDE; ++x) px.insert(px.end(), {uint8_t(x >> 2), uint8_t(y >> 2), uint8_t(40 * k), 255});
    files.emplace("s.vtex", resource::Resource::parse(
                                test::vtex_file({.width = SIDE, .height = SIDE, .flags = 0x10, .format = 4, .levels = {px}})));
  }
  entities::ResourceReader reader() const {
    return [this](std::string_view n) -> std::optional<resource::Resource> {
      auto it = files.find(std::string(n));
      if (it == files.end()) return std::nullopt;
      return it->second;
    };
  }
};

void BM_Source2SkySearchVsPlain(benchmark::State& st) {
  static const Sky s;
  const entities::ResourceReader read = s.reader();
  tesk::pool::set_threads(1);
  double o = 0, b = 0;
  for (auto _ : st) {
    auto t0 = Clock::now();
    benchmark::DoNotOptimize(sky::load_cube(read, "s.vmat", 0, {1, 1, 1}, true).faces);
    const double secs = seconds_since(t0);
    auto t1 = Clock::now();
    benchmark::DoNotOptimize(sky::load_cube(read, "s.vmat", 0, {1, 1, 1}, false).faces);
    b += seconds_since(t1);
    o += secs;
    st.SetIterationTime(secs);
  }
  st.counters["vs_base"] = o / b;
  st.counters["base_per_s"] = 6.0 * SIDE * SIDE * double(st.iterations()) / b;
  tesk::pool::set_threads(0);
}
BENCHMARK(BM_Source2SkySearchVsPlain)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
