// Apex level build. "speedup" is the 1-thread time / 8-thread time; "cpu_1t_s" and
// "cpu_8t_s" are the process CPU seconds of one run at each count (on a shared machine
// the speedup is noisy; equal CPU times show that threads add no work, only wait for a
// core). "ratio" is our time / baseline time. APEX_BENCH_THREADS=N puts N threads in
// place of 8 in scene_build and face_colours, for a machine with fewer cores to spare.
// - scene_build: `scene::build` of the synthetic install grown by 200,000 world
//   triangles (100,000 lit quads over 512 materials of their own 64x64 texture) and
//   2,000 static props over 64 models, the paks opened before the clock starts, at 8
//   threads against 1 (goal: speedup at least 0.5 x 8 = 4). APEX_BENCH_STAGES=1 prints
//   each progress stage's wall and process CPU time at both counts.
// - model_faces: `scene::model_faces` of ten lit-bump grid meshes of 1,002,000 corners
//   (vertices shared by neighbouring quads) at 8 threads, against memcpy of as many
//   32-byte corner records into a reused buffer (goal: ratio at most 5; "ratio_1t" is
//   the same at 1 thread).
// - face_colours: the colour step of `probe_grid` (`lighting::face_colours`) over
//   2,000,000 grid points, one in eight without a probe, of 100,000 probes, at 8 threads
//   against 1 (goal: speedup at least 0.6 x 8 = 4.8).
// - light_doors: `doorlight::light_doors` of 1,000 doors over 500,000 lit floor
//   triangles (500 faces of a 500 x 500 grid of 32-unit quads; doors over the floor, off
//   its edges and far away) against the same search testing every door for every
//   triangle (tests/engines/apex/support/doorlight_reference.h), both in parallel over
//   the faces at the pool's count; the doors they light must match bit for bit (goal:
//   ratio at most 0.1).
#include <benchmark/benchmark.h>

#include <time.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "bench_util.h"
#include "core/pool.h"
#include "engines/apex/build/build.h"
#include "engines/apex/doorlight/doorlight.h"
#include "engines/apex/lighting/lighting.h"
#include "engines/apex/scene/world.h"
#include "engines/apex/support/bsp_writer.h"
#include "engines/apex/support/doorlight_reference.h"
#include "engines/apex/support/install_writer.h"
#include "scene/report/options.h"

using bench_util::seconds_since;
namespace apex = tesk_bake::apex;
namespace ir = tesk_bake::ir;
using tesk::Vec3;

namespace {

// The many-thread count of the speedup benchmarks.
size_t many_threads() { return size_t(bench_util::env_or("APEX_BENCH_THREADS", 8)); }

double cpu_now() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

uint32_t lcg(uint32_t& s) {
  s = s * 1664525u + 1013904223u;
  return s >> 8;
}

void BM_scene_build(benchmark::State& st) {
  static const std::filesystem::path dir = [] {
    apex_test::InstallSpec s;
    s.extra_textures = 512;
    s.extra_quads = 100000;
    s.extra_props = 2000;
    return apex_test::write_install(bench_util::scratch_folder("apex_scene"), s);
  }();
  tesk_bake::bake::report::Options o;
  o.map = apex_test::SYNTH_MAP;
  double wall[2] = {}, cpu[2] = {};
  size_t faces = 0, props = 0;
  // Wall and process CPU time per stage (in stage order) and thread count, printed with
  // APEX_BENCH_STAGES=1: CPU time well above the wall time's share at 8 threads is work
  // the threads add, the rest of a shortfall is threads waiting.
  struct Stage {
    std::string name;
    std::array<double, 2> wall{}, cpu{};
  };
  std::vector<Stage> stages;
  for (auto _ : st) {
    for (size_t k = 0; k < 2; ++k) {
      size_t next = 0;
      auto opened = std::chrono::steady_clock::now();
      double opened_cpu = cpu_now();
      const tesk::Progress progress = [&](std::string_view name, float f) {
        if (f == 0.0f) {
          opened = std::chrono::steady_clock::now();
          opened_cpu = cpu_now();
          return;
        }
        if (f != 1.0f) return;
        if (next == stages.size()) stages.push_back({std::string(name)});
        stages[next].wall[k] += seconds_since(opened);
        stages[next++].cpu[k] += cpu_now() - opened_cpu;
      };
      tesk::pool::set_threads(k ? many_threads() : 1);
      const apex::vfs::ApexVfs v(dir.string(), apex_test::SYNTH_MAP);
      tesk_bake::bake::report::Report rep;
      const double c0 = cpu_now();
      const auto t0 = std::chrono::steady_clock::now();
      ir::Scene s = apex::scene::build(v, o, rep, progress);
      benchmark::DoNotOptimize(s.models.data());
      const double w = seconds_since(t0);
      cpu[k] += cpu_now() - c0;
      wall[k] += w;
      if (k) st.SetIterationTime(w);
      faces = s.models.at(0).faces.size();
      props = s.props.instances.size();
    }
  }
  tesk::pool::set_threads(0);
  if (faces < 515) std::abort();
  const double n = double(st.iterations());
  if (bench_util::env_or("APEX_BENCH_STAGES", 0))
    for (const Stage& t : stages)
      std::fprintf(stderr, "%-10s 1 thread %8.1f ms (cpu %8.1f), %zu threads %8.1f ms (cpu %8.1f)\n", t.name.c_str(),
                   t.wall[0] / n * 1e3, t.cpu[0] / n * 1e3, many_threads(), t.wall[1] / n * 1e3, t.cpu[1] / n * 1e3);
  st.counters["speedup"] = wall[0] / wall[1];
  st.counters["cpu_1t_s"] = cpu[0] / n;
  st.counters["cpu_8t_s"] = cpu[1] / n;
  st.counters["wall_1t_s"] = wall[0] / n;
  st.counters["world_faces"] = double(faces);
  st.counters["props"] = double(props);
}

// Ten lit-bump meshes, each a grid of 100 x 167 quads with shared corner vertices.
apex::bsp::Rbsp corner_map(size_t& corners) {
  using apex_test::put;
  const size_t meshes = 10, qx = 100, qy = 167;
  apex_test::Bytes positions, verts, indices, mesh_lump, sorts, models(64, 0), texdata, strings, normals;
  const std::string name = "world\\bench\\floor";
  put(texdata, int32_t(0));
  texdata.resize(16, 0);
  strings.assign(name.begin(), name.end());
  strings.push_back(0);
  for (float v : {0.0f, 0.0f, 1.0f}) put(normals, v);
  corners = 0;
  for (size_t m = 0; m < meshes; ++m) {
    const uint32_t base = uint32_t(verts.size() / 32), first = uint32_t(indices.size() / 2);
    for (size_t j = 0; j <= qy; ++j)
      for (size_t i = 0; i <= qx; ++i) {
        const float x = float(i) * 16, y = float(j + m * (qy + 1)) * 16;
        put(positions, x);
        put(positions, y);
        put(positions, float((i + j) % 3));
        put(verts, uint32_t(positions.size() / 12 - 1));
        put(verts, uint32_t(0));
        put(verts, x / 64);
        put(verts, y / 64);
        put(verts, uint32_t(0));
        put(verts, x / 4096);
        put(verts, y / 4096);
        put(verts, uint32_t(0xFF808080));
      }
    for (size_t j = 0; j < qy; ++j)
      for (size_t i = 0; i < qx; ++i) {
        const uint16_t a = uint16_t(j * (qx + 1) + i), b = uint16_t(a + 1), c = uint16_t(a + qx + 2),
                       d = uint16_t(a + qx + 1);
        for (uint16_t k : {a, b, c, a, c, d}) put(indices, k);
      }
    put(sorts, int16_t(0));
    put(sorts, int16_t(0));
    put(sorts, uint32_t(0));
    put(sorts, base);
    put(mesh_lump, first);
    put(mesh_lump, uint16_t(qx * qy * 2));
    mesh_lump.resize(mesh_lump.size() + 16, 0);
    put(mesh_lump, uint16_t(m));
    put(mesh_lump, 1u << 9);
    corners += qx * qy * 6;
  }
  const uint32_t count = uint32_t(meshes);
  std::memcpy(models.data() + 28, &count, 4);
  apex::bsp::Rbsp b;
  for (auto& [l, bytes] : std::vector<std::pair<uint8_t, apex_test::Bytes>>{
           {0x03, positions}, {0x1E, normals}, {0x49, verts}, {0x4F, indices}, {0x50, mesh_lump}, {0x52, sorts},
           {0x0E, models}, {0x02, texdata}, {0x0F, strings}})
    b.put(l, std::move(bytes));
  return b;
}

void BM_model_faces(benchmark::State& st) {
  size_t corners = 0;
  const apex::bsp::Rbsp map = corner_map(corners);
  apex::material::Table table;
  table.materials.resize(1);
  table.sky = table.alpha_blend = {false};
  std::vector<uint8_t> records(corners * 32), copy(records.size());
  for (size_t i = 0; i < records.size(); ++i) records[i] = uint8_t(i * 131 >> 3);
  double ours = 0, one = 0, base = 0;
  size_t faces = 0;
  for (auto _ : st) {
    tesk::pool::set_threads(1);
    auto t0 = std::chrono::steady_clock::now();
    {
      apex::scene::ModelFaces f = apex::scene::model_faces(map, table, {}, 0, true);
      benchmark::DoNotOptimize(f.model.faces.data());
    }
    one += seconds_since(t0);
    tesk::pool::set_threads(8);
    t0 = std::chrono::steady_clock::now();
    {
      apex::scene::ModelFaces f = apex::scene::model_faces(map, table, {}, 0, true);
      benchmark::DoNotOptimize(f.model.faces.data());
      faces = f.model.faces.size();
    }
    const double s = seconds_since(t0);
    ours += s;
    st.SetIterationTime(s);
    t0 = std::chrono::steady_clock::now();
    std::memcpy(copy.data(), records.data(), records.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
    base += seconds_since(t0);
  }
  tesk::pool::set_threads(0);
  if (faces != 10) std::abort();
  st.counters["ratio"] = ours / base;
  st.counters["ratio_1t"] = one / base;
  st.counters["base_MBps"] = double(st.iterations() * records.size()) / base / 1e6;
  st.counters["corners"] = double(corners);
}

void BM_face_colours(benchmark::State& st) {
  const size_t points = 2'000'000, n = 100'000;
  std::vector<apex::lighting::Probe> probes(n);
  uint32_t seed = 7;
  for (auto& p : probes)
    for (float& v : p.values) v = float(int(lcg(seed) % 2001) - 1000) / 500.0f;
  std::vector<const apex::lighting::Probe*> ptrs;
  for (const auto& p : probes) ptrs.push_back(&p);
  std::vector<uint32_t> owner(points);
  for (size_t i = 0; i < points; ++i) owner[i] = i % 8 == 5 ? UINT32_MAX : uint32_t((i / 3 + i % 3 * 7919) % n);
  double wall[2] = {}, cpu[2] = {};
  for (auto _ : st) {
    for (size_t k = 0; k < 2; ++k) {
      tesk::pool::set_threads(k ? many_threads() : 1);
      const double c0 = cpu_now();
      const auto t0 = std::chrono::steady_clock::now();
      {
        const auto c = apex::lighting::face_colours(owner, ptrs);
        benchmark::DoNotOptimize(c.data());
        if (c.size() != points) std::abort();
      }
      const double w = seconds_since(t0);
      cpu[k] += cpu_now() - c0;
      wall[k] += w;
      if (k) st.SetIterationTime(w);
    }
  }
  tesk::pool::set_threads(0);
  const double it = double(st.iterations());
  st.counters["speedup"] = wall[0] / wall[1];
  st.counters["cpu_1t_s"] = cpu[0] / it;
  st.counters["cpu_8t_s"] = cpu[1] / it;
  st.counters["wall_1t_ms"] = wall[0] / it * 1e3;
}

// A lit floor of 500 x 500 quads of 32 units, one face per row, on 16 tiles.
ir::SceneModel floor_grid() {
  const size_t q = 500;
  ir::SceneModel w;
  for (size_t row = 0; row < q; ++row) {
    ir::SceneFace f;
    f.lighting = 1;
    f.lightmap = uint32_t(row % 16);
    for (size_t i = 0; i <= q; ++i)
      for (size_t r = 0; r < 2; ++r) {
        ir::SceneVertex v;
        v.position = {float(i) * 32, float(row + r) * 32, float((row + r) % 3) * 2};
        v.lightmap_uv = {v.position.x / 16000, v.position.y / 16000};
        f.vertices.push_back(v);
      }
    for (uint32_t i = 0; i < q; ++i) {
      const uint32_t a = 2 * i, b = a + 2, c = a + 3, d = a + 1;
      f.indices.insert(f.indices.end(), {a, b, c, a, c, d});
    }
    w.faces.push_back(std::move(f));
  }
  return w;
}

std::vector<ir::SceneModel> door_models(size_t n) {
  std::vector<ir::SceneModel> out;
  uint32_t seed = 11;
  for (size_t d = 0; d < n; ++d) {
    // Most over the floor, some up to 400 units off its edge, a few far away.
    float x = float(lcg(seed) % 16800) - 400, y = float(lcg(seed) % 16800) - 400;
    if (d % 97 == 0) x += 100000;
    ir::SceneFace f;
    for (int c = 0; c < 8; ++c) {
      ir::SceneVertex v;
      v.position = {x + (c & 1 ? 64.0f : 0.0f), y + (c & 2 ? 8.0f : 0.0f), c & 4 ? 128.0f : 0.0f};
      f.vertices.push_back(v);
    }
    f.indices = {0, 1, 3, 0, 3, 2, 4, 6, 7, 4, 7, 5};
    ir::SceneModel m;
    m.faces.push_back(std::move(f));
    out.push_back(std::move(m));
  }
  return out;
}

void BM_light_doors(benchmark::State& st) {
  const ir::SceneModel world = floor_grid();
  const std::vector<ir::SceneModel> doors = door_models(1000);
  double ours = 0, base = 0;
  size_t lit = 0;
  for (auto _ : st) {
    std::vector<ir::SceneModel> a = doors, b = doors;
    auto t0 = std::chrono::steady_clock::now();
    lit = apex::doorlight::light_doors(world, a);
    const double s = seconds_since(t0);
    ours += s;
    st.SetIterationTime(s);
    t0 = std::chrono::steady_clock::now();
    const size_t lit_all = apex_test::light_doors_all(world, b);
    base += seconds_since(t0);
    if (lit_all != lit) std::abort();
    for (size_t d = 0; d < a.size(); ++d)
      if (a[d].faces != b[d].faces) std::abort();
  }
  st.counters["ratio"] = ours / base;
  st.counters["lit"] = double(lit);
  st.counters["base_ms"] = base / double(st.iterations()) * 1e3;
}

}  // namespace

BENCHMARK(BM_scene_build)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_model_faces)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_face_colours)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_light_doors)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(bench_util::scratch_folder("apex_scene"));
}
