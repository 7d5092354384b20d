// Source 2 baked lightmaps: lighting::lightmap of a 2048 x 2048 harmonic map (a float
// band-0 plane and three RGBA8 band-1 planes) against texture::decode_hdr of the band-0
// plane alone, both on one thread over the same parsed resources. Reports "vs_base"
// (ours / baseline time, goal at most 2.5) and the baseline's texels per second.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <map>

#include "bench_util.h"
#include "core/pool.h"
#include "engines/source2/resources/texture/texture.h"
#include "engines/source2/scene/lighting/lighting.h"
#include "engines/source2/support/vtex_writer.h"

using namespace tesk_bake;
using namespace tesk_bake::source2;
using bench_util::seconds_since;
using Clock = std::chrono::steady_clock;

namespace {

// Times a lightmap build and a bare texture decode back to back in each iteration, over one set of
// resources parsed in memory beforehand. Both go through the same reader, and the baseline's
// lookup and copy count towards its time. The two spans are summed apart, and the counters are
// worked out from the sums after the loop.
constexpr uint16_t SIDE = 2048;

struct Map {
  std::map<std::string, resource::Resource> files;
  world::World world;
  Map() {
    std::vector<uint8_t> dc(size_t(SIDE) * SIDE * 12);
    for (size_t i = 0; i < size_t(SIDE) * SIDE; ++i) {
      const float c[3] = {float(i % 97) / 97, float(i % 89) / 89, float(i % 83) / 83};
      std::memcpy(dc.data() + 12 * i, c, 12);
    }
    add("directional_irradiance_sh2_dc", test::vtex_file({.width = SIDE, .height = SIDE, .format = 13, .levels = {dc}}));
    for (const char* c : {"r", "g", "b"}) {
      std::vector<uint8_t> px(size_t(SIDE) * SIDE * 4);
      // The letter's character code shifts the ramp, so the three planes differ: their first bytes
      // are 114, 103 and 98.
      for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(i * 7 + c[0]);
      add(std::string("directional_irradiance_sh2_") + c,
          test::vtex_file({.width = SIDE, .height = SIDE, .format = 4, .levels = {px}}));
    }
    world.sh_lightmaps = true;
    world.lightmap_game_version = 4;
  }
  void add(const std::string& name, std::vector<uint8_t> bytes) {
    const std::string path = "maps/b/lightmaps/" + name + ".vtex";
    files.emplace(path, resource::Resource::parse(std::move(bytes)));
    world.lightmaps.push_back(path);
  }
  // The lambda keeps a pointer to this Map, so the Map must outlive the reader and stay where it
  // is. An unknown name gives nullopt, and a hit gives a copy.
  entities::ResourceReader reader() const {
    return [this](std::string_view n) -> std::optional<resource::Resource> {
      auto it = files.find(std::string(n));
      if (it == files.end()) return std::nullopt;
      return it->second;
    };
  }
};

void BM_Source2Lightmap(benchmark::State& st) {
  static const Map m;
  const entities::ResourceReader read = m.reader();
  const resource::Resource& dc = m.files.at("maps/b/lightmaps/directional_irradiance_sh2_dc.vtex");
  tesk::pool::set_threads(1);
  double o = 0, b = 0;
  for (auto _ : st) {
    auto t0 = Clock::now();
    // l lives to the end of the iteration, so freeing it falls in neither timed span.
    lighting::Lightmap l = lighting::lightmap(read, m.world, 0);
    benchmark::DoNotOptimize(l.tile.l1);
    const double s = seconds_since(t0);
    auto t1 = Clock::now();
    // The at() before the loop throws if this file is absent, so value_or just unwraps the
    // optional here.
    texture::HdrImage h = texture::decode_hdr(read("maps/b/lightmaps/directional_irradiance_sh2_dc.vtex").value_or(dc), 0);
    benchmark::DoNotOptimize(h.rgb);
    b += seconds_since(t1);
    o += s;
    st.SetIterationTime(s);
  }
  st.counters["vs_base"] = o / b;
  // One pass is 4,194,304 texels, so 5 passes in 0.5 s would report about 41.9 million per second.
  st.counters["base_per_s"] = double(SIDE) * SIDE * double(st.iterations()) / b;
  tesk::pool::set_threads(0);
}
BENCHMARK(BM_Source2Lightmap)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
