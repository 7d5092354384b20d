// IW model placement against the plainest work on the same data, same thread:
// - `Props::place` of a 10k-vertex lit model (decode, transform, light, index check,
//   winding) vs a memcpy of its packed vertex bytes (goal: at most 10× slower, ratio at
//   least 0.1).
// "ratio" is baseline time / our time; "base_MBps" the baseline's own rate.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "bench_util.h"
#include "engines/iw/iwi/iwi.h"
#include "engines/iw/scene/props.h"
#include "prop_models.h"
#include "scene/report/report.h"

namespace {

using bench_util::seconds_since;
using namespace tesk_test::iw_scene;
namespace S = tesk_bake::iw::scene;

void BM_PlaceVsMemcpy(benchmark::State& st) {
  Map<Z::Iw3> m;
  const Z::XModel model = prop_model<Z::Iw3>("rock", {fan_surface(m, 10000)}, asset_named(m, "brick_wall"));
  tesk_bake::iw::matread::Materials materials{tesk_bake::iw::matread::MaterialFamily::Iw};
  tesk_bake::iw::matread::IwiReader iwi{
      [](std::string_view name, std::span<const uint8_t> b) { return tesk_bake::iw::iwi::load(name, b); },
      [](std::span<const uint8_t> b) { return tesk_bake::iw::iwi::decode(b); }};
  tesk_bake::iw::matread::Textures textures(m.files, 1024, std::move(iwi));
  tesk_bake::bake::report::Report report;
  tesk_bake::ir::Provenance provenance;
  S::Props props;
  S::ModelLighting lighting;
  lighting.sun_direction = {0, 0, 1};
  lighting.sun_color = {1, 1, 1};
  S::Placement at;
  at.origin = {100, 200, 300};
  at.scale = 1.5f;
  S::PropLight light;
  light.mode = 2;
  const Z::View src = model.surfs[0].verts;
  std::vector<uint8_t> copy(src.size());

  double ours = 0, base = 0;
  for (auto _ : st) {
    tesk_bake::ir::SceneModel world;
    auto t0 = std::chrono::steady_clock::now();
    const size_t faces = props.place(m.zone, model, at, 0, tesk_bake::ir::NONE, 0, lighting, light, false, materials,
                                     textures, report, provenance, world);
    const double s = seconds_since(t0);
    benchmark::DoNotOptimize(faces);
    auto t1 = std::chrono::steady_clock::now();
    std::memcpy(copy.data(), src.data(), src.size());
    benchmark::DoNotOptimize(copy.data());
    base += seconds_since(t1);
    ours += s;
    st.SetIterationTime(s);
    provenance.sources.clear();
  }
  st.counters["ratio"] = base / ours;
  st.counters["base_MBps"] = static_cast<double>(src.size()) * static_cast<double>(st.iterations()) / base / 1e6;
}
BENCHMARK(BM_PlaceVsMemcpy)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
