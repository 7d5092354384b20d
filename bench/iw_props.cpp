// IW model placement against the plainest work on the same data, same thread:
// - `Props::place` of a 10k-vertex lit model (decode, transform, light, index check,
//   winding) vs a memcpy of its packed vertex bytes (goal: at most 10× slower, ratio at
//   least 0.1).
// - a second `Props::collide` of a model of 1 and of 64 boxes (its hulls cached: placed
//   and pushed) vs a copy of the cached hull points (goal: at most 2× slower, ratio at
//   least 0.5); "ratio_vs_hull_copy" sets it against a copy of the cached hulls whole
//   (points and faces, as each placed hull must own them);
// - the first `Props::collide` of a 10k-triangle model (its hulls built) vs qhull on the
//   same triangle corners (goal: within 10×, ratio at least 0.1).
// "ratio" is baseline time / our time; "base_MBps" the baseline's own rate.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include <libqhull_r/qhull_ra.h>

#include "bench_util.h"
#include "coll_surfaces.h"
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

// A model of one face whose collision is `boxes` 64-unit boxes in a row, each of `n` × `n`
// quads a side (12 n² triangles a box), filed in the map's zone by name as the collision
// cache wants.
Z::XModel solid_model(Map<Z::Iw3>& m, const std::string& name, int n, int boxes,
                      std::vector<tesk_test::coll::Tri3>& tris) {
  Z::XModel x = prop_model<Z::Iw3>(name, {fan_surface(m, 4)}, asset_named(m, "brick_wall"), 64);
  tris.clear();
  for (int b = 0; b < boxes; ++b)
    for (tesk_test::coll::Tri3 t : tesk_test::coll::cube(64, n)) {
      for (tesk::Vec3& p : t) p.x += 100.0f * float(b);
      tris.push_back(t);
    }
  const Z::View bytes = m.own(tesk_test::coll::triangle_bytes(tris));
  x.coll_surfs.push_back(tesk_test::coll::coll_surf(bytes, {0, 0, 0}, {100.0f * float(boxes), 64, 64}));
  m.zone.link(Z::Iw3::AssetType::XModel, name, x);
  return x;
}

void BM_CollideAgainVsCopy(benchmark::State& st) {
  Map<Z::Iw3> m;
  std::vector<tesk_test::coll::Tri3> tris;
  const Z::XModel model = solid_model(m, "crate", 1, static_cast<int>(st.range(0)), tris);
  S::Props props;
  tesk_bake::ir::Provenance provenance;
  S::Placement at;
  at.origin = {100, 200, 300};
  {
    tesk_bake::ir::SceneModel first;
    props.collide(m.zone, model, at, 0, tesk_bake::ir::NONE, provenance, first);
  }
  const std::vector<tesk_bake::ir::Hull>& cached = props.model_hulls.begin()->second.hulls;
  size_t points = 0;
  for (const auto& h : cached) points += h.points.size();
  std::vector<tesk::Vec3> copy(points);
  double ours = 0, base = 0, deep = 0;
  for (auto _ : st) {
    tesk_bake::ir::SceneModel world;
    auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(props.collide(m.zone, model, at, 0, tesk_bake::ir::NONE, provenance, world));
    const double s = seconds_since(t0);
    auto t1 = std::chrono::steady_clock::now();
    size_t k = 0;
    for (const auto& h : cached) {
      std::memcpy(copy.data() + k, h.points.data(), h.points.size() * sizeof(tesk::Vec3));
      k += h.points.size();
    }
    benchmark::DoNotOptimize(copy.data());
    base += seconds_since(t1);
    auto t2 = std::chrono::steady_clock::now();
    std::vector<tesk_bake::ir::Hull> whole = cached;
    benchmark::DoNotOptimize(whole.data());
    deep += seconds_since(t2);
    ours += s;
    st.SetIterationTime(s);
    provenance.sources.clear();
  }
  st.counters["ratio"] = base / ours;
  st.counters["ratio_vs_hull_copy"] = deep / ours;
  st.counters["hulls"] = static_cast<double>(cached.size());
  st.counters["points"] = static_cast<double>(points);
}
BENCHMARK(BM_CollideAgainVsCopy)->Arg(1)->Arg(64)->UseManualTime()->Unit(benchmark::kMicrosecond);

size_t qhull_facets(std::vector<double>& coords) {
  qhT qh_qh;
  qhT* qh = &qh_qh;
  qh_zero(qh, nullptr);
  char opts[] = "qhull";
  qh_new_qhull(qh, 3, static_cast<int>(coords.size() / 3), coords.data(), False, opts, nullptr, stderr);
  const size_t n = qh->num_facets;
  qh_freeqhull(qh, !qh_ALL);
  int a, b;
  qh_memfreeshort(qh, &a, &b);
  return n;
}

void BM_FirstHullVsQhull(benchmark::State& st) {
  Map<Z::Iw3> m;
  std::vector<tesk_test::coll::Tri3> tris;
  const Z::XModel model = solid_model(m, "crate", 29, 1, tris);
  std::vector<double> coords;
  for (const auto& t : tris)
    for (const tesk::Vec3& p : t) coords.insert(coords.end(), {p.x, p.y, p.z});
  S::Placement at;
  double ours = 0, base = 0;
  for (auto _ : st) {
    S::Props props;  // an empty cache: the hulls are built
    tesk_bake::ir::Provenance provenance;
    tesk_bake::ir::SceneModel world;
    auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(props.collide(m.zone, model, at, 0, tesk_bake::ir::NONE, provenance, world));
    const double s = seconds_since(t0);
    std::vector<double> c = coords;
    auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(qhull_facets(c));
    base += seconds_since(t1);
    ours += s;
    st.SetIterationTime(s);
  }
  st.counters["ratio"] = base / ours;
  st.counters["triangles"] = static_cast<double>(tris.size());
}
BENCHMARK(BM_FirstHullVsQhull)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
