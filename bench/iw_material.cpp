// The IW material registry's answer for a material asked again (every world, model and
// collision surface asks) against the bare look-up a caller could keep itself: an
// unordered_map from asset index to the same answer (goal: ratio at least 1/2, 0.5).
// "ratio" is baseline time / our time; "base_ns_per_lookup" is the baseline's own rate.
#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench_util.h"
#include "engines/iw/matread/materials.h"
#include "engines/iw/zone/zone.h"
#include "scene/report/report.h"

namespace {

namespace Z = tesk_bake::iw::zone;
namespace M = tesk_bake::iw::matread;
using bench_util::seconds_since;

struct NoFiles : tesk_bake::iw::ImageFiles {
  std::optional<std::vector<uint8_t>> read_image(std::string_view) const override { return std::nullopt; }
  std::vector<std::string> image_names() const override { return {}; }
};

void BM_classify_cached(benchmark::State& st) {
  constexpr uint32_t MATERIALS = 2000, LOOKUPS = 1 << 20;
  Z::Zone<Z::Iw4> zone{Z::View{}};
  const char* techsets[] = {"wc_l_sm_r0c0", "effect_add", "wc_water", "2d", "wc_multiply", "wc_sky"};
  for (uint32_t i = 0; i < MATERIALS; ++i) {
    tesk_bake::iw::material::Material m;
    m.name = "mtl_" + std::to_string(i);
    m.techset_name = techsets[i % 6];
    m.lit_technique = 9;
    m.states = {{i % 7 == 0 ? 0x100u | 5 | 6 << 4 : 0u, 1}};
    zone.assets.emplace_back(std::move(m));
  }
  NoFiles files;
  M::Textures textures(files, 0, {});
  M::Materials mats(M::MaterialFamily::Iw);
  tesk_bake::bake::report::Report report;
  std::unordered_map<uint32_t, std::optional<M::Classified>> plain;
  for (uint32_t i = 0; i < MATERIALS; ++i) plain.emplace(i, mats.classify(zone, i, textures, report));
  std::vector<uint32_t> order(LOOKUPS);
  std::mt19937 rng(82);
  for (uint32_t& v : order) v = rng() % MATERIALS;

  double ours = 0, base = 0;
  for (auto _ : st) {
    auto t0 = std::chrono::steady_clock::now();
    uint32_t sum = 0;
    for (uint32_t i : order)
      if (auto c = mats.classify(zone, i, textures, report)) sum += c->material;
    benchmark::DoNotOptimize(sum);
    const double s = seconds_since(t0);
    auto t1 = std::chrono::steady_clock::now();
    uint32_t sum2 = 0;
    for (uint32_t i : order)
      if (auto c = plain.find(i)->second) sum2 += c->material;
    benchmark::DoNotOptimize(sum2);
    base += seconds_since(t1);
    ours += s;
    st.SetIterationTime(s);
  }
  const double it = static_cast<double>(st.iterations());
  st.counters["ratio"] = base / ours;
  st.counters["base_ns_per_lookup"] = base / it / LOOKUPS * 1e9;
}

}  // namespace

BENCHMARK(BM_classify_cached)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK_MAIN();
