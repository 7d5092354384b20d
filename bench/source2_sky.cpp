// Source 2 sky cubes: load_cube of a 1024-texel sky with the orientation search against
// the same load without it, on one thread over the same parsed resources (goal at most
// 1.2); Skies::pick over 50 skybox materials in a folder against 50 plain cubemap_hdr
// decodes of their textures at 32, read from the same folder (goal at most 1.5). Each
// reports "vs_base" (ours / baseline time) and the baseline's own throughput.
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>

#include "bench_util.h"
#include "core/pool.h"
#include "engines/source2/resources/texture/texture.h"
#include "engines/source2/resources/vfs/vfs.h"
#include "engines/source2/scene/sky/sky.h"
#include "engines/source2/support/map_writer.h"
#include "engines/source2/support/material_writer.h"
#include "engines/source2/support/vtex_writer.h"

using namespace tesk_bake;
using namespace tesk_bake::source2;
using bench_util::seconds_since;
using Clock = std::chrono::steady_clock;

namespace {

// Runs two comparisons, each over inputs built once in a function-local static and so kept out of
// the timings. The first loads one cube from a map of parsed resources, with a flag on and then
// off; the second picks a sky through a file system and then decodes the same textures one by one.
// In both, the iteration time is the first span alone, while the second is summed only for the
// counters.
constexpr uint16_t SIDE = 1024;

struct Sky {
  std::map<std::string, resource::Resource> files;
  Sky() {
    files.emplace("s.vmat", resource::Resource::parse(test::kv3_resource(test::material_value(
                                {.name = "s.vmat", .shader = "sky.vfx", .textures = {{"g_tSkyTexture", "s.vtex"}}}))));
    // Six faces at 4 bytes a texel make SIDE * SIDE * 24 bytes. Shifting by 2 maps 0..1023 onto
    // 0..255, and 40 * k tops out at 200, so no channel wraps and blue tells the faces apart.
    std::vector<uint8_t> px;
    px.reserve(size_t(SIDE) * SIDE * 24);
    for (int k = 0; k < 6; ++k)
      for (uint32_t y = 0; y < SIDE; ++y)
        for (uint32_t x = 0; x < SIDE; ++x) px.insert(px.end(), {uint8_t(x >> 2), uint8_t(y >> 2), uint8_t(40 * k), 255});
    files.emplace("s.vtex", resource::Resource::parse(
                                test::vtex_file({.width = SIDE, .height = SIDE, .flags = 0x10, .format = 4, .levels = {px}})));
  }
  // The returned function points back at this Sky, which must therefore outlive it. A hit copies
  // the resource parsed in the constructor, so a read does not parse again.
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
    // The temporary result dies at the semicolon, so freeing it is timed on both sides; the last
    // argument is the sole difference between the calls.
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

// 50 skybox materials over 64-texel RGBA8 cubes of different brightness.
struct Skyboxes {
  test::MapFolder f;
  vfs::Source2Vfs vfs;
  std::vector<std::string> textures;
  Skyboxes() {
    for (int i = 0; i < 50; ++i) {
      const std::string name = "materials/skybox/s" + std::to_string(i);
      std::vector<uint8_t> px;
      // The largest values are 5 * 49 + 6 = 251, 4 * 49 = 196 and 3 * 49 + 4 = 151, so no byte
      // wraps and brightness rises with i.
      for (int t = 0; t < 6 * 64 * 64; ++t)
        px.insert(px.end(), {uint8_t(5 * i + t % 7), uint8_t(4 * i), uint8_t(3 * i + t % 5), 255});
      f.put(name + ".vmat", test::material_value({.name = name + ".vmat", .shader = "sky.vfx",
                                                  .textures = {{"g_tSkyTexture", name + ".vtex"}}}));
      // Stored with the _c suffix, while the material and the textures list use the name without
      // it.
      f.put_bytes(name + ".vtex_c", test::vtex_file({.width = 64, .height = 64, .flags = 0x10, .format = 4, .levels = {px}}));
      textures.push_back(name + ".vtex");
    }
    vfs = f.vfs();
  }
};

void BM_Source2SkiesPickVsDecodes(benchmark::State& st) {
  static const Skyboxes s;
  tesk::pool::set_threads(1);
  double o = 0, b = 0;
  for (auto _ : st) {
    auto t0 = Clock::now();
    // A new Skies is made inside the timed span, so no state in the object carries over from the
    // iteration before.
    benchmark::DoNotOptimize(sky::Skies(s.vfs, 1).pick(true, ""));
    const double secs = seconds_since(t0);
    auto t1 = Clock::now();
    for (const std::string& t : s.textures) benchmark::DoNotOptimize(texture::cubemap_hdr(*s.vfs.read_resource(t), 32));
    b += seconds_since(t1);
    o += secs;
    st.SetIterationTime(secs);
  }
  st.counters["vs_base"] = o / b;
  // With 10 iterations of 50 textures in 0.25 s, this gives 2,000 decodes per second.
  st.counters["base_per_s"] = 50.0 * double(st.iterations()) / b;
  tesk::pool::set_threads(0);
}
BENCHMARK(BM_Source2SkiesPickVsDecodes)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
