// Studio model reads against the copying they cannot avoid, measured in the same run:
// `load_lod` of a 100k-vertex, 4-LOD model (two 50k-vertex meshes at LOD 0) against a
// memcpy of its VVD vertices and LOD-0 VTX indices into reused buffers, skinned (three
// bones and an animation) and unskinned (the no-skeleton flag). Goal: at most 4 times
// the copy. "times_base" is our time / the baseline's; "base_MBps" the copy's rate.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>

#include "bench_util.h"
#include "engines/source/mdl/mdl.h"
#include "engines/source/mdl/model_writer.h"

namespace {

namespace mdl = tesk_bake::source::mdl;
using namespace tesk_test::mdlw;
using bench_util::seconds_since;
using Clock = std::chrono::steady_clock;

constexpr int MESH_VERTICES = 50000;

struct Files {
  Bytes m, v, x;
  size_t vertex_bytes = 0, index_bytes = 0;
};

Files build(bool skinned) {
  MdlSpec m;
  m.flags = skinned ? 0 : 0x10;
  MeshSpec mesh;
  mesh.lod_vertices = {MESH_VERTICES, MESH_VERTICES / 2, MESH_VERTICES / 4, MESH_VERTICES / 8};
  m.bodyparts = {{{mesh, mesh}}};
  BoneSpec b0, b1, b2;
  b1.parent = 0, b2.parent = 1;
  b1.position = {0, 0, 10}, b2.position = {0, 10, 0};
  m.bones = {b0, b1, b2};
  AnimationSpec a;
  a.records = {{1, 0x02, {0, 140, 0, 128, 0, 64}}, {2, 0x02, {0, 128, 0, 120, 0, 64}}};
  m.animations = {a};
  VvdSpec v;
  v.lods = 4;
  v.counts = {2 * MESH_VERTICES, MESH_VERTICES, MESH_VERTICES / 2, MESH_VERTICES / 4};
  for (int i = 0; i < 2 * MESH_VERTICES; ++i) {
    VertexSpec s;
    s.position = {float(i % 300), float(i / 300), float(i % 7)};
    s.uv = {float(i % 300) / 300, float(i / 300) / 300};
    s.bone_count = uint8_t(1 + i % 3);
    s.bones = {uint8_t(i % 3), uint8_t((i + 1) % 3), 0};
    s.weights = {0.6f, 0.4f, 0};
    v.vertices.push_back(s);
  }
  auto lod = [](int n, float at) {
    GroupSpec g;
    for (int i = 0; i < n; ++i) g.ids.push_back(uint16_t(i));
    for (int i = 0; i + 2 < n; ++i) g.indices.insert(g.indices.end(), {uint16_t(i), uint16_t(i + 1), uint16_t(i + 2)});
    g.strips = {{0, int32_t(g.indices.size()), 1}};
    return LodSpec{at, {VtxMeshSpec{{g}}, VtxMeshSpec{{g}}}};
  };
  VtxSpec x;
  x.bodyparts = {{{lod(MESH_VERTICES, 0), lod(MESH_VERTICES / 2, 10), lod(MESH_VERTICES / 4, 20), lod(MESH_VERTICES / 8, 40)}}};
  Files f{m.build(), v.build(), x.build()};
  f.vertex_bytes = size_t(2 * MESH_VERTICES) * 48;
  f.index_bytes = std::min(size_t(2) * 3 * (MESH_VERTICES - 2) * 2, f.x.size());
  return f;
}

void BM_source_mdl_load_lod(benchmark::State& st) {
  const Files f = build(st.range(0) != 0);
  Bytes vertices(f.vertex_bytes), indices(f.index_bytes);
  const size_t vvd_data = f.v.size() - f.vertex_bytes;
  double ours = 0, base = 0;
  for (auto _ : st) {
    auto t0 = Clock::now();
    mdl::Model m = mdl::load_lod({f.m, f.v, f.x}, 0);
    const double s = seconds_since(t0);
    benchmark::DoNotOptimize(m.meshes.data());
    auto t1 = Clock::now();
    std::memcpy(vertices.data(), f.v.data() + vvd_data, f.vertex_bytes);
    // As many bytes as LOD 0's index lists hold, from the VTX file.
    std::memcpy(indices.data(), f.x.data(), f.index_bytes);
    benchmark::DoNotOptimize(vertices.data());
    benchmark::DoNotOptimize(indices.data());
    base += seconds_since(t1);
    ours += s;
    st.SetIterationTime(s);
  }
  st.counters["times_base"] = ours / base;
  st.counters["base_MBps"] = double(st.iterations() * (f.vertex_bytes + f.index_bytes)) / base / 1e6;
}

}  // namespace

BENCHMARK(BM_source_mdl_load_lod)->ArgName("skinned")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK_MAIN();
