// The Source 2 scene parts against the same work done plainly: the model prefetch of
// 500 models at 8 threads against 1 (and against mesh::load of them in a loop), the
// collision of a 200,000-triangle world mesh in 4 flag groups at 8 threads against 1
// (and against weld, lips and mesh_cells on one thread), and the entity-lump parse of
// 10,000 entities against kv3::parse of the same block. Each reports "vs_base" (ours /
// baseline time) and the baseline's own throughput ("base_per_s").
#include <benchmark/benchmark.h>

#include <chrono>

#include "bench_util.h"
#include "pool_compare.h"
#include "core/pool.h"
#include "engines/source2/scene/collision/collision.h"
#include "engines/source2/scene/entities/entities.h"
#include "engines/source2/scene/models/models.h"
#include "engines/source2/support/map_writer.h"
#include "engines/source2/support/model_writer.h"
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

BENCHMARK(BM_ModelsPrefetch8vs1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ModelsPrefetch8vsPlainLoad)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AddPhys8vs1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AddPhys8vsPlainCells)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EntityLumpVsKv3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
