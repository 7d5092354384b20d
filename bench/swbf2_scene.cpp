// The Battlefront II scene stages on synthetic maps. "ratio" is our time / the
// baseline's time; "base_per_s" is the baseline's own rate (patches or placements a
// second). One thread throughout.
// - terrain: the terrain stage on a 256 x 256-cell terrain (1,024 patches) against a
//   bare loop building the same vertex and index arrays into reused buffers (goal at
//   most 2x). "records_only" is making the records the stage must make (faces, prisms,
//   their rows and source rows) with default values only, against the same baseline;
// - instances: the instances stage over 10,000 placements of 50 classes (model, mesh
//   and primitive each) against the same 10,000 collision steps alone (goal at most
//   1.2x: the model cache makes model work negligible);
// - build: `scene::build` of a map of that terrain and those placements, whose
//   materials name no texture, against `Swbf2Vfs::load` + reading the world layers
//   (the ratio is printed; goal at most 5x). "collision_only" is the instances
//   benchmark's baseline (every placement's collision step alone) against the same
//   baseline: the part of the build the instances goal takes as given.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_util.h"
#include "core/pool.h"
#include "engines/swbf2/collision/collision.h"
#include "engines/swbf2/scene/scene.h"
#include "engines/swbf2/tat2.h"
#include "engines/swbf2/terrain/terrain.h"
#include "scene/report/options.h"

namespace {

using namespace tesk_bake::swbf2;
using bench_util::seconds_since;
namespace ir = tesk_bake::ir;

constexpr uint16_t GRID = 256;
constexpr uint32_t CLASSES = 50, PLACEMENTS = 10000;

std::string big_terrain() {
  std::vector<std::string> patches(size_t(GRID / 8) * (GRID / 8),
                                   swbf2_test::ptch({0}, swbf2_test::full_patch(1.0f, 2.0f)));
  return swbf2_test::tern("big", 1.0f, GRID, {"ground"}, patches);
}

const terrain::Terrain& terrain_record() {
  static const terrain::Terrain t = [] {
    const std::string c = big_terrain();
    return *terrain::read({swbf2_test::bytes(c).subspan(8), 8, ucfb::kind_of("tern")});
  }();
  return t;
}

// The vertex and index arrays of every patch, as the stage lays them out.
size_t terrain_baseline(const terrain::Terrain& t, std::vector<ir::SceneVertex>& v, std::vector<uint32_t>& idx) {
  size_t n = 0;
  const float u = t.grid_unit, h = -float(t.grid_size) * u / 2;
  const uint32_t side = t.grid_size / 8;
  v.resize(81);
  for (size_t i = 0; i < t.patches.size(); ++i) {
    const terrain::Patch& p = t.patches[i];
    const float x0 = float(i % side) * 8 * u + h, z0 = float(i / side) * 8 * u + h;
    for (uint32_t j = 0; j < 9; ++j)
      for (uint32_t k = 0; k < 9; ++k) {
        const auto& g = p.points[9 * j + k];
        ir::SceneVertex& o = v[9 * j + k];
        o.position = {32 * (x0 + float(k) * u), 32 * (z0 + float(j) * u), 32 * g.height};
        o.normal = {g.normal.x, g.normal.z, g.normal.y};
        o.uv = {float(k) * 0.25f, float(j) * 0.25f};
        o.color = {uint8_t(g.colour), uint8_t(g.colour >> 8), uint8_t(g.colour >> 16), 255};
      }
    idx.clear();
    for (uint32_t q = 0; q < 8; ++q)
      for (uint32_t k = 0; k < 8; ++k) {
        const uint32_t a = 9 * q + k;
        idx.insert(idx.end(), {a, a + 10, a + 1, a, a + 9, a + 10});
      }
    n += idx.size() + v.size();
  }
  return n;
}

// The records the stage must make for such a terrain, made with their default values
// only: each patch's 81 vertices and 384 indices in lists of its own, 64 prisms, their
// rows and their source rows, and the patch's face row. What these writes alone cost.
struct TerrainRecords {
  std::vector<ir::SceneFace> faces;
  std::vector<ir::Prism> prisms;
  std::vector<uint32_t> rows;
  std::vector<tesk::symbols::Source> sources;
};

TerrainRecords terrain_records(const terrain::Terrain& t) {
  const size_t n = t.patches.size(), cells = n * terrain::PATCH_CELLS * terrain::PATCH_CELLS;
  TerrainRecords r;
  r.faces.resize(n);
  for (ir::SceneFace& f : r.faces) {
    f.vertices.resize(terrain::POINTS);
    f.indices.resize(6 * terrain::PATCH_CELLS * terrain::PATCH_CELLS);
  }
  r.prisms.resize(cells);
  r.rows.resize(cells);
  r.sources.resize(cells + n);
  return r;
}

void BM_swbf2_terrain_stage(benchmark::State& st) {
  tesk::pool::set_threads(1);
  const terrain::Terrain& t = terrain_record();
  const vfs::Level level;
  double ours = 0, base = 0, records = 0;
  std::vector<ir::SceneVertex> v;
  std::vector<uint32_t> idx;
  for (auto _ : st) {
    material::Materials materials(level, std::nullopt);
    ir::SceneModel world;
    ir::Provenance prov;
    ir::NameCache names;
    ir::SymCtx ctx{prov, names, scene::describe, 0, ir::NONE};
    tesk_bake::bake::report::Report report;
    auto t0 = std::chrono::steady_clock::now();
    terrain::Stage{level, std::nullopt, materials, world, ctx, 32, report}.draw(t);
    const double s = seconds_since(t0);
    benchmark::DoNotOptimize(world);
    auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(terrain_baseline(t, v, idx));
    base += seconds_since(t1);
    ours += s;
    st.SetIterationTime(s);
    auto t2 = std::chrono::steady_clock::now();
    TerrainRecords r = terrain_records(t);
    records += seconds_since(t2);
    benchmark::DoNotOptimize(r);
  }
  st.counters["ratio"] = ours / base;
  st.counters["base_per_s"] = double(st.iterations() * t.patches.size()) / base;
  st.counters["records_only"] = records / base;
}

std::vector<swbf2_test::Placement> placements() {
  std::vector<swbf2_test::Placement> out;
  for (uint32_t i = 0; i < PLACEMENTS; ++i)
    out.push_back({"cls" + std::to_string(i % CLASSES), "p" + std::to_string(i), {1, 0, 0, 0, 1, 0, 0, 0, 1},
                   {float(i % 100) * 4, 0, float(i / 100) * 4}, {}});
  return out;
}

// A map of the big terrain and the placements; its models name no texture.
const vfs::Swbf2Vfs& install() {
  static const vfs::Swbf2Vfs v = [] {
    std::string body = big_terrain() + swbf2_test::world("w", placements(), "big");
    for (uint32_t c = 0; c < CLASSES; ++c) {
      const std::string n = "cls" + std::to_string(c);
      body += swbf2_test::modl(n, "") + swbf2_test::coll(n, {-1, 0, -1}, {1, 2, 1}) +
              swbf2_test::prim(n, {0.5f, 0.5f, 0.5f}, {0, 2.5f, 0});
    }
    const auto lvl = swbf2_test::write_install(bench_util::scratch_folder("swbf2"), "big", "");
    std::ofstream(lvl / "big/big.lvl", std::ios::binary | std::ios::trunc) << swbf2_test::container(body);
    std::filesystem::resize_file(lvl / "big/big.lvl", std::max<uint64_t>(body.size() + 8, vfs::MIN_MAP_BYTES));
    return vfs::Swbf2Vfs::open(lvl.string());
  }();
  return v;
}

void BM_swbf2_instances_stage(benchmark::State& st) {
  tesk::pool::set_threads(1);
  const vfs::Level level = install().load("big");
  std::vector<world::Layer> layers;
  for (const ucfb::Chunk& c : level.all("wrld", std::nullopt)) layers.push_back(world::read(c));
  double ours = 0, base = 0;
  for (auto _ : st) {
    material::Materials materials(level, std::nullopt);
    ir::Props props;
    ir::SceneModel world, world2;
    ir::Provenance prov, prov2;
    ir::NameCache names, names2;
    ir::SymCtx ctx{prov, names, scene::describe, 0, ir::NONE}, ctx2{prov2, names2, scene::describe, 0, ir::NONE};
    tesk_bake::bake::report::Report report;
    auto t0 = std::chrono::steady_clock::now();
    auto out = scene::InstanceStage{level, std::nullopt, layers, materials, props, world, ctx, 32, report, {}}.run();
    const double s = seconds_since(t0);
    benchmark::DoNotOptimize(out);
    auto t1 = std::chrono::steady_clock::now();
    uint32_t i = 0;
    for (const world::Placed& p : layers[0].instances)
      benchmark::DoNotOptimize(
          collision::place(level, std::nullopt, ucfb::lower(p.class_name), p.rotation, p.position, i++, 32, world2, ctx2));
    base += seconds_since(t1);
    ours += s;
    st.SetIterationTime(s);
  }
  st.counters["ratio"] = ours / base;
  st.counters["base_per_s"] = double(st.iterations() * PLACEMENTS) / base;
}

void BM_swbf2_scene_build(benchmark::State& st) {
  tesk::pool::set_threads(1);
  const vfs::Swbf2Vfs& v = install();
  tesk_bake::bake::report::Options o;
  o.map = "big";
  double ours = 0, base = 0, collision_only = 0;
  for (auto _ : st) {
    tesk_bake::bake::report::Report report;
    auto t0 = std::chrono::steady_clock::now();
    auto built = scene::build(v, o, report, {});
    const double s = seconds_since(t0);
    benchmark::DoNotOptimize(built);
    auto t1 = std::chrono::steady_clock::now();
    const vfs::Level level = v.load("big");
    std::vector<world::Layer> layers;
    for (const ucfb::Chunk& c : level.all("wrld", std::nullopt)) layers.push_back(world::read(c));
    benchmark::DoNotOptimize(layers);
    base += seconds_since(t1);
    ours += s;
    st.SetIterationTime(s);
    // The build holds the instances stage, whose baseline is the collision step of every
    // placement on its own: that step alone, against the same baseline.
    ir::SceneModel world;
    ir::Provenance prov;
    ir::NameCache names;
    ir::SymCtx ctx{prov, names, scene::describe, 0, ir::NONE};
    auto t2 = std::chrono::steady_clock::now();
    uint32_t i = 0;
    for (const world::Layer& l : layers)
      for (const world::Placed& p : l.instances)
        benchmark::DoNotOptimize(
            collision::place(level, std::nullopt, ucfb::lower(p.class_name), p.rotation, p.position, i++, 32, world, ctx));
    collision_only += seconds_since(t2);
  }
  st.counters["ratio"] = ours / base;
  st.counters["base_per_s"] = double(st.iterations()) / base;
  st.counters["collision_only"] = collision_only / base;
}

}  // namespace

BENCHMARK(BM_swbf2_terrain_stage)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_swbf2_instances_stage)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_swbf2_scene_build)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(bench_util::scratch_folder("swbf2"));
  return 0;
}
