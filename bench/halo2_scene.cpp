// Halo 2 scene build stages. "ratio" is our time / baseline time; "base_Mps" is the
// baseline's own rate (million items a second). One thread unless a benchmark says otherwise.
// - grid: `grid::build` over a 64 x 64 x 64 grid (262,144 cells, a floor under every
//   column, a box of hulls for the sun rays) at 1 and 8 threads; "scaling_8t" is the
//   1-thread time over the 8-thread time (goal: at least 0.6 x 8 = 4.8); the bytes of
//   both runs must be equal. "cpu_1t_ms" and "cpu_8t_ms" are the process CPU time of one
//   run at each count: on a busy machine the wall-clock scaling is noise, and a CPU
//   time that stays put says the work itself scales.
// - mesh: `mesh` + `push_parts` of a 65,535-vertex cluster (every stream) against a bare
//   loop copying the position, uv and lightmap streams into scene vertices (goal: ratio
//   at most 2).
// - splat: `Incident::splat` + `finish` of a 1024 x 1024 page covered by 131,072
//   triangles against `Splat::triangle` alone over the same triangles (goal: ratio at
//   most 1.5).
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstring>

#include "bench_util.h"
#include "core/pool.h"
#include "engines/halo2/grid/grid.h"
#include "engines/halo2/lighting/lighting.h"
#include "engines/halo2/map_writer.h"
#include "engines/halo2/scene/scene.h"

using bench_util::seconds_since;
using namespace tesk_bake::halo2;
using namespace tesk_bake::halo2::testing;
using tesk::Vec3;
namespace ir = tesk_bake::ir;

namespace {

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

ir::LightmapTile grey_tile(size_t n) {
  ir::LightmapTile t;
  t.width = t.height = n;
  t.texels.assign(n * n, Vec3{0.5f, 0.4f, 0.3f});
  return t;
}

// A grid of `side` quads each way over [0, size]², z = 0, lightmapped by tile 0.
ir::SceneFace floor_grid(uint32_t side, float size) {
  ir::SceneFace f;
  for (uint32_t y = 0; y <= side; ++y)
    for (uint32_t x = 0; x <= side; ++x) {
      ir::SceneVertex v;
      v.position = {size * x / side, size * y / side, 0};
      v.normal = {0, 0, 1};
      v.lightmap_uv = {float(x) / side, float(y) / side};
      f.vertices.push_back(v);
    }
  for (uint32_t y = 0; y < side; ++y)
    for (uint32_t x = 0; x < side; ++x) {
      const uint32_t a = y * (side + 1) + x;
      f.indices.insert(f.indices.end(), {a, a + 1, a + side + 2, a, a + side + 2, a + side + 1});
    }
  f.lighting = 1;
  return f;
}

void BM_grid(benchmark::State& st) {
  ir::SceneModel world;
  world.faces = {floor_grid(64, 8000)};
  world.bounds = {Vec3{0, 0, 0}, Vec3{63 * 128, 63 * 128, 63 * 128}};
  for (int k = 0; k < 6; ++k) {
    ir::Hull h;
    const Vec3 lo{1000.0f * k, 1000, 3000}, hi{1000.0f * k + 500, 1500, 3500};
    for (int c = 0; c < 8; ++c) h.points.push_back({c & 1 ? hi.x : lo.x, c & 2 ? hi.y : lo.y, c & 4 ? hi.z : lo.z});
    h.add_faces({{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}});
    world.hulls.push_back(h);
  }
  const std::vector<ir::LightmapTile> tiles = {grey_tile(64)};
  tesk::Sun sun;
  sun.direction = {0.3f, 0.9f, 0.2f};
  sun.color = {1, 1, 1};
  sun.intensity = 100;
  double one = 0, eight = 0, cpu_one = 0, cpu_eight = 0;
  for (auto _ : st) {
    tesk_bake::bake::report::Report report;
    tesk::pool::set_threads(1);
    auto t0 = std::chrono::steady_clock::now();
    double c0 = cpu_seconds();
    const auto a = grid::build(world, tiles, sun, report);
    cpu_one += cpu_seconds() - c0;
    one += seconds_since(t0);
    tesk::pool::set_threads(8);
    auto t1 = std::chrono::steady_clock::now();
    c0 = cpu_seconds();
    const auto b = grid::build(world, tiles, sun, report);
    cpu_eight += cpu_seconds() - c0;
    const double s = seconds_since(t1);
    eight += s;
    st.SetIterationTime(s);
    if (!a || !b || !(*a == *b)) std::abort();
  }
  tesk::pool::set_threads(0);
  st.counters["scaling_8t"] = one / eight;
  st.counters["cpu_1t_ms"] = 1e3 * cpu_one / double(st.iterations());
  st.counters["cpu_8t_ms"] = 1e3 * cpu_eight / double(st.iterations());
  st.counters["base_Mps"] = double(st.iterations()) * 262144 / one / 1e6;
}

SectionSpec big_cluster(uint32_t side) {
  SectionSpec s;
  s.vertices = side * side;
  std::vector<float> pos, tex, frame, light, inc;
  for (uint32_t y = 0; y < side; ++y)
    for (uint32_t x = 0; x < side; ++x) {
      pos.insert(pos.end(), {float(x), float(y), 0});
      tex.insert(tex.end(), {x / 16.0f, y / 16.0f});
      frame.insert(frame.end(), {0, 0, 1, 0, 1, 0, 1, 0, 0});
      light.insert(light.end(), {float(x) / side, float(y) / side});
      inc.insert(inc.end(), {0.2f, 0.3f, 0.9f});
    }
  s.streams = {{1, 12, floats(pos)}, {23, 8, floats(tex)}, {25, 36, floats(frame)}, {29, 8, floats(light)},
               {47, 12, floats(inc)}};
  for (uint32_t y = 0; y + 1 < side; ++y)
    for (uint32_t x = 0; x + 1 < side; ++x) {
      const uint16_t a = uint16_t(y * side + x);
      s.indices.insert(s.indices.end(), {a, uint16_t(a + 1), uint16_t(a + side + 1), a, uint16_t(a + side + 1),
                                         uint16_t(a + side)});
    }
  s.triangles = uint32_t(s.indices.size() / 3);
  s.parts = {{3, 0, 0, uint16_t(std::min<size_t>(s.indices.size(), 65535))}};
  return s;
}

void BM_mesh(benchmark::State& st) {
  // 255 x 257 = 65,535 vertices.
  SectionSpec spec = big_cluster(256);
  spec.vertices = 65535;
  Tag t("sect", "s", 180);
  write_section(t, 0, spec, Layout::Cluster);
  const cache::Cache c = cache::Cache::parse("m.map", write_tags({t}, "s"));
  const section::Section sec = section::read(c.address(c.tags[0].address));
  const scene::Slots slots = {material::Classified{0, false, true}};
  double ours = 0, base = 0;
  std::vector<ir::SceneVertex> copy(sec.vertex_count);
  for (auto _ : st) {
    auto t1 = std::chrono::steady_clock::now();
    {
      const auto streams = sec.streams();
      for (uint32_t i = 0; i < sec.vertex_count; ++i) {
        ir::SceneVertex& v = copy[i];
        std::memcpy(&v.position, streams[0].data.data() + 12 * size_t(i), 12);
        std::memcpy(v.uv.data(), streams[1].data.data() + 8 * size_t(i), 8);
        std::memcpy(v.lightmap_uv.data(), streams[3].data.data() + 8 * size_t(i), 8);
      }
      benchmark::DoNotOptimize(copy.data());
    }
    base += seconds_since(t1);
    auto t0 = std::chrono::steady_clock::now();
    {
      ir::SceneModel world;
      ir::Provenance prov;
      tesk_bake::bake::report::Report report;
      const scene::Mesh m = scene::mesh(sec, std::nullopt, std::nullopt, std::nullopt, 97.536f);
      scene::push_parts(world, m, slots, std::nullopt, scene::Lighting{}, 2, 0, prov, report);
      benchmark::DoNotOptimize(world.faces.data());
    }
    const double s = seconds_since(t0);
    ours += s;
    st.SetIterationTime(s);
  }
  st.counters["ratio"] = ours / base;
  st.counters["base_Mps"] = double(st.iterations()) * sec.vertex_count / base / 1e6;
}

void BM_splat(benchmark::State& st) {
  constexpr uint32_t SIDE = 257;  // 256 x 256 quads: 131,072 triangles
  std::vector<ir::SceneVertex> verts;
  for (uint32_t y = 0; y < SIDE; ++y)
    for (uint32_t x = 0; x < SIDE; ++x) {
      ir::SceneVertex v;
      v.normal = {0, 0, 1};
      v.tangent = std::array<float, 4>{1, 0, 0, 1};
      v.lightmap_uv = {float(x) / (SIDE - 1), float(y) / (SIDE - 1)};
      verts.push_back(v);
    }
  std::vector<std::array<uint32_t, 3>> tris;
  for (uint32_t y = 0; y + 1 < SIDE; ++y)
    for (uint32_t x = 0; x + 1 < SIDE; ++x) {
      const uint32_t a = y * SIDE + x;
      tris.push_back({a, a + 1, a + SIDE + 1});
      tris.push_back({a, a + SIDE + 1, a + SIDE});
    }
  const std::vector<Vec3> stream(verts.size(), Vec3{0.2f, 0.3f, 0.9f});
  double ours = 0, base = 0;
  for (auto _ : st) {
    auto t1 = std::chrono::steady_clock::now();
    {
      ir::Splat sp = ir::Splat::make(1024, 1024);
      for (const auto& t : tris)
        sp.triangle({verts[t[0]].lightmap_uv, verts[t[1]].lightmap_uv, verts[t[2]].lightmap_uv},
                    {stream[t[0]], stream[t[1]], stream[t[2]]});
      benchmark::DoNotOptimize(sp.texels.data());
    }
    base += seconds_since(t1);
    std::vector<ir::LightmapTile> tiles = {grey_tile(1024)};
    auto t0 = std::chrono::steady_clock::now();
    {
      lighting::Incident inc;
      tesk_bake::bake::report::Report report;
      inc.splat(0, tiles, verts, stream, tris);
      inc.finish(tiles, report);
      benchmark::DoNotOptimize(tiles[0].l1->data());
    }
    const double s = seconds_since(t0);
    ours += s;
    st.SetIterationTime(s);
  }
  st.counters["ratio"] = ours / base;
  st.counters["base_Mps"] = double(st.iterations()) * tris.size() / base / 1e6;
}

}  // namespace

BENCHMARK(BM_grid)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_mesh)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_splat)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
