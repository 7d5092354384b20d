// The Source 2 scene parts against the same work done plainly: the model prefetch of
// 500 models at 8 threads against 1 (and against mesh::load of them in a loop), the
// collision of a 200,000-triangle world mesh in 4 flag groups at 8 threads against 1
// (and against weld, lips and mesh_cells on one thread), and the entity-lump parse of
// 10,000 entities against kv3::parse of the same block. Each reports "vs_base" (ours /
// baseline time) and the baseline's own throughput ("base_per_s"). The whole scene
// build of a map placing 20,000 draw calls over 500 models at 8 threads against 1
// reports "speedup" (goal at least 0.5 x 8) and, beside it, "vs_decode": the build at
// one thread over decoding the map's resources alone (world, lump and models), with the
// process CPU seconds of one build at 8 and at 1 thread and the decode's own seconds.
// SOURCE2_BENCH_THREADS=N puts N threads in place of 8 in the scene build, for a machine
// with fewer cores to spare.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>

#include "bench_util.h"
#include "pool_compare.h"
#include "core/pool.h"
#include "engines/source2/resources/mesh/mesh.h"
#include "engines/source2/resources/vfs/vfs.h"
#include "engines/source2/scene/build/build.h"
#include "engines/source2/scene/collision/collision.h"
#include "engines/source2/scene/entities/entities.h"
#include "engines/source2/scene/models/models.h"
#include "engines/source2/scene/world/world.h"
#include "engines/source2/support/map_writer.h"
#include "engines/source2/support/material_writer.h"
#include "engines/source2/support/vtex_writer.h"
#include "engines/source2/support/model_writer.h"
#include "scene/report/options.h"
#include "scene/report/report.h"

using namespace tesk_bake;
using namespace tesk_bake::source2;
using namespace tesk_bake::source2::test;
using bench_util::seconds_since;
using Clock = std::chrono::steady_clock;

namespace {

using bench_util::compare_threads;

std::vector<uint8_t> model_of(size_t triangles, float seed) {
  std::vector<float> pos;
  std::vector<uint8_t> idx;
  for (size_t i = 0; i < 3 * triangles; ++i) {
    pos.insert(pos.end(), {float(i) + seed, float(i % 7), float(i % 3)});
    uint16_t v = uint16_t(i);
    idx.insert(idx.end(), {uint8_t(v), uint8_t(v >> 8)});
  }
  ModelSpec m;
  m.meshes.push_back({mesh_data({draw_call(0, 3 * triangles, 0, 3 * triangles)}),
                      {{zstd_of(f32s(pos)), 3 * triangles, 12, {field("POSITION", 6, 0)}, kv3::Value{true}}},
                      {{idx, 3 * triangles, 2}},
                      {}});
  return model_file(m);
}

struct ModelSet {
  std::vector<std::string> names;
  std::map<std::string, std::vector<uint8_t>> files;
  ModelSet() {
    for (int i = 0; i < 500; ++i) {
      names.push_back("models/m" + std::to_string(i) + ".vmdl");
      files[names.back()] = model_of(2000, float(i));
    }
  }
  scene::ResourceReader reader() const {
    return [this](std::string_view n) -> std::optional<resource::Resource> {
      auto it = files.find(std::string(n));
      if (it == files.end()) return std::nullopt;
      return resource::Resource::parse(it->second);
    };
  }
};

void prefetch_all(const ModelSet& s) {
  scene::Models models(s.reader(), uint64_t{1} << 32);
  bake::report::Report r;
  models.prefetch(s.names, r);
  benchmark::DoNotOptimize(models.bytes_in_use());
}

void BM_ModelsPrefetch8vs1(benchmark::State& st) {
  static const ModelSet s;
  compare_threads(st, s.names.size(), 8, 1, [&] { prefetch_all(s); }, [&] { prefetch_all(s); });
}

void BM_ModelsPrefetch8vsPlainLoad(benchmark::State& st) {
  static const ModelSet s;
  compare_threads(st, s.names.size(), 8, 1, [&] { prefetch_all(s); },
          [&] {
            for (const std::string& n : s.names) benchmark::DoNotOptimize(mesh::load(*s.reader()(n)).draw_calls.size());
          });
}

// A 200,000-triangle terrain grid, its triangles on four surfaces in bands.
phys::Phys world_mesh(phys::Surfaces& surfaces) {
  phys::Phys p;
  for (const char* s : {"metal", "wood", "glass", "dirt"}) p.surface_hashes.push_back(phys::murmur2(s));
  (void)surfaces;
  phys::PhysMesh m;
  const size_t n = 317;  // 316 x 316 cells, 2 triangles each: 199,712 triangles
  for (size_t y = 0; y < n; ++y)
    for (size_t x = 0; x < n; ++x) m.points.push_back({float(x) * 32, float(y) * 32, float((x * 7 + y * 13) % 5) * 4});
  for (size_t y = 0; y + 1 < n; ++y)
    for (size_t x = 0; x + 1 < n; ++x) {
      size_t a = y * n + x, b = a + 1, c = a + n, d = c + 1;
      m.triangles.push_back({a, b, d});
      m.triangles.push_back({a, d, c});
      m.materials.push_back((x / 40) % 4);
      m.materials.push_back((x / 40) % 4);
    }
  m.attribute = 99;
  p.meshes.push_back(std::move(m));
  return p;
}

void phys_once(const phys::Phys& p, const phys::Surfaces& surfaces) {
  ir::SceneModel model;
  bake::report::Report r;
  ir::Provenance prov;
  std::vector<tesk::BakedClimb> climbs;
  auto c = scene::add_phys(p, std::nullopt, model, r, std::nullopt, "world", prov, -1, hull::MergeLimits{}, true,
                           surfaces, climbs, 0);
  benchmark::DoNotOptimize(c.pieces);
}

void BM_AddPhys8vs1(benchmark::State& st) {
  static phys::Surfaces surfaces;
  static const phys::Phys p = world_mesh(surfaces);
  compare_threads(st, p.meshes[0].triangles.size(), 8, 1, [&] { phys_once(p, surfaces); }, [&] { phys_once(p, surfaces); });
}

void BM_AddPhys8vsPlainCells(benchmark::State& st) {
  static phys::Surfaces surfaces;
  static const phys::Phys p = world_mesh(surfaces);
  compare_threads(st, p.meshes[0].triangles.size(), 8, 1, [&] { phys_once(p, surfaces); },
          [&] {
            std::vector<tesk::Vec3> pts;
            for (const auto& q : p.meshes[0].points) pts.push_back({q[0], q[1], q[2]});
            std::vector<hull::Tri> tris(p.meshes[0].triangles.begin(), p.meshes[0].triangles.end());
            hull::weld_vertices(pts, tris);
            hull::flatten_lips(pts, tris);
            benchmark::DoNotOptimize(hull::mesh_cells(pts, tris, 0, 0).size());
          });
}

void BM_EntityLumpVsKv3(benchmark::State& st) {
  static const std::vector<uint8_t> block = [] {
    std::vector<kv3::Object> ents;
    for (int i = 0; i < 10000; ++i)
      ents.push_back({{"classname", str("prop_static")},
                      {"origin", floats({i * 1.5, i * 0.25, 64})},
                      {"angles", floats({0, double(i % 360), 0})},
                      {"model", str("models/props/crate" + std::to_string(i % 300) + ".vmdl")},
                      {"rendercolor", floats({255, 255, 255})},
                      {"spawnflags", i64(i % 17)}});
    return kv3_block(lump_value(ents), Kv3Options{5, 1});
  }();
  static const std::vector<uint8_t> file = resource_file({{"DATA", block}});
  compare_threads(st, 10000, 1, 1,
          [&] {
            std::vector<entities::RawEntity> out;
            entities::parse([&](std::string_view) { return std::optional(resource::Resource::parse(file)); }, "l.vents", out);
            benchmark::DoNotOptimize(out.size());
          },
          [&] { benchmark::DoNotOptimize(kv3::parse(block).as_array()); });
}

}  // namespace

// 20 world nodes placing 1,000 models each: 20,000 placed draw calls over 500 models of
// 40 triangles in one textured material, and a lump of one worldspawn.
struct BigMap {
  MapFolder f;
  vfs::Source2Vfs vfs;
  std::vector<std::string> models;
  BigMap() {
    f.put("materials/b/rock.vmat", material_value({.name = "materials/b/rock.vmat",
                                                   .textures = {{"g_tColor", "materials/b/rock.vtex"}}}));
    std::vector<uint8_t> px;
    for (int t = 0; t < 64 * 64; ++t) px.insert(px.end(), {uint8_t(t), uint8_t(t >> 4), 90, 255});
    f.put_bytes("materials/b/rock.vtex_c", vtex_file({.width = 64, .height = 64, .format = 4, .levels = {px}}));
    for (int i = 0; i < 500; ++i) {
      std::vector<float> pos;
      std::vector<uint8_t> idx;
      for (uint16_t v = 0; v < 120; ++v) {
        pos.insert(pos.end(), {float(v % 12) * 4 + i, float(v / 12) * 4, float((v * 7 + i) % 5)});
        idx.insert(idx.end(), {uint8_t(v), uint8_t(v >> 8)});
      }
      ModelSpec m;
      m.meshes.push_back({mesh_data({draw_call(0, 120, 0, 120, {0}, 0, "materials/b/rock.vmat")}),
                          {{zstd_of(f32s(pos)), 120, 12, {field("POSITION", 6, 0)}, kv3::Value{true}}},
                          {{idx, 120, 2}},
                          {}});
      models.push_back("models/b" + std::to_string(i) + ".vmdl");
      f.put_bytes(models.back() + "_c", model_file(m));
    }
    std::vector<std::string> nodes;
    for (int n = 0; n < 20; ++n) {
      kv3::Array placed;
      for (int k = 0; k < 1000; ++k)
        placed.push_back(obj({{"m_renderableModel", str(models[(n * 1000 + k) % 500])},
                              {"m_vTransform", floats({1, 0, 0, double(64 * (k % 40)), 0, 1, 0, double(64 * (k / 40)), 0, 0,
                                                       1, double(32 * n)})}}));
      nodes.push_back("maps/big/node" + std::to_string(n));
      f.put(nodes.back() + ".vwnod", obj({{"m_sceneObjects", arr(std::move(placed))}}));
    }
    f.put("maps/big/world.vwrld", world_value(nodes, {"maps/big/ents.vents"}));
    kv3::Object worldspawn{{"classname", str("worldspawn")}};
    f.put("maps/big/ents.vents", lump_value({worldspawn}));
    vfs = f.vfs();
  }
};

const BigMap& big_map() {
  static const BigMap m;
  return m;
}

void build_once() {
  bake::report::Options o;
  o.map = "big";
  bake::report::Report r;
  benchmark::DoNotOptimize(scene::build(big_map().vfs, o, r, {}));
}

// What the build cannot do without: the world, its nodes, the lump and every model.
void decode_once() {
  const BigMap& m = big_map();
  world::World w = world::World::load(m.vfs, "big");
  std::vector<entities::RawEntity> ents;
  for (const std::string& l : w.entity_lumps) entities::parse(m.vfs, l, ents);
  for (const std::string& name : m.models) benchmark::DoNotOptimize(mesh::load(*m.vfs.read_resource(name)));
  benchmark::DoNotOptimize(ents);
}

// User and system time of every thread of the process so far.
double process_cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto secs = [](timeval t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return secs(u.ru_utime) + secs(u.ru_stime);
}

void BM_SceneBuild8vs1(benchmark::State& st) {
  // Wall time, with the process CPU time of the call added to `cpu`: on a shared machine
  // the CPU time shows the work the threads did even when wall-clock scaling is noisy.
  auto timed = [](size_t threads, auto&& f, double& cpu) {
    tesk::pool::set_threads(threads);
    const double c0 = process_cpu_seconds();
    auto t0 = Clock::now();
    f();
    const double s = seconds_since(t0);
    cpu += process_cpu_seconds() - c0;
    return s;
  };
  const size_t many = size_t(bench_util::env_or("SOURCE2_BENCH_THREADS", 8));
  // Both sides warm: a process's first build at a thread count faults in its heap.
  double warm = 0;
  timed(many, build_once, warm);
  timed(1, build_once, warm);
  double eight = 0, one = 0, decode = 0, cpu_eight = 0, cpu_one = 0, cpu_decode = 0;
  for (auto _ : st) {
    const double s = timed(many, build_once, cpu_eight);
    one += timed(1, build_once, cpu_one);
    decode += timed(1, decode_once, cpu_decode);
    eight += s;
    st.SetIterationTime(s);
  }
  tesk::pool::set_threads(0);
  const double runs = double(std::max<benchmark::IterationCount>(st.iterations(), 1));
  st.counters["cpu_s_8"] = cpu_eight / runs;
  st.counters["cpu_s_1"] = cpu_one / runs;
  st.counters["decode_s_1"] = decode / runs;
  st.counters["speedup"] = one / eight;
  st.counters["vs_base"] = eight / one;
  st.counters["vs_decode"] = one / decode;
  st.counters["base_per_s"] = 20000.0 * double(st.iterations()) / one;
}

BENCHMARK(BM_SceneBuild8vs1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ModelsPrefetch8vs1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ModelsPrefetch8vsPlainLoad)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AddPhys8vs1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AddPhys8vsPlainCells)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EntityLumpVsKv3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
