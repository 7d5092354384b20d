// The Source prop, lighting and decal passes against the work they cannot avoid, each in
// the same run on one thread:
// - `add_static_props` of 20,000 props over 50 models against `place` alone of the same
//   placements with the models resolved beforehand (goal: at most 1.5x; "vs_kept"
//   against the same placements kept until the end);
// - `light_grid_cube` over about 2,000,000 cells against `ambient_cube_l` at the same
//   points (goal: at most 1.3x);
// - `probes` of 64 cube maps of 256² against `vtf::cube_faces` of the same files
//   (goal: at most 3x; "vs_kept" against the same decodes with their faces kept);
// - `add_decals` of 2,000 infodecals over 20,000 faces against the plane tests of every
//   decal against every candidate face (goal: at most 3x);
// - the whole synthetic game's bake against its scene build alone.
// "vs_base" is our time / the baseline's; "base_..." the baseline's own rate.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_util.h"
#include "core/pool.h"
#include "engines/source/bake/bake.h"
#include "engines/source/bake/synthetic_game.h"
#include "engines/source/bsp/bsp.h"
#include "engines/source/grid/grid.h"
#include "engines/source/materials/materials.h"
#include "engines/source/materials/textures.h"
#include "engines/source/probe/probe.h"
#include "engines/source/props/props.h"
#include "engines/source/scene/build.h"
#include "engines/source/scene/overlays.h"
#include "engines/source/vfs/vfs.h"
#include "engines/source/vtf/vtf.h"
#include "scene/report/options.h"
#include "scene/report/report.h"

namespace {

namespace bsp = tesk_bake::source::bsp;
namespace props = tesk_bake::source::props;
namespace scene = tesk_bake::source::scene;
using bench_util::seconds_since;
using Clock = std::chrono::steady_clock;
using tesk_bake::source::Vec3;
using tesk_test::vbsp::Bytes;

// `items` is the count for one iteration, and the iteration count is multiplied in here. The
// result is divided by a million, so the name passed as `unit` should say mega.
void report_ratio(benchmark::State& st, double ours, double base, double items, const char* unit) {
  st.counters["vs_base"] = ours / base;
  st.counters[unit] = items * double(st.iterations()) / base / 1e6;
}

// A folder of `n` models under models/b{i}, mounted.
struct Models {
  // Declared before `vfs`, so it is destroyed after it and the folder outlives the file system
  // that has it mounted.
  tesk_test::Scratch t;
  tesk_bake::source::vfs::SourceVfs vfs;
  explicit Models(int n) {
    // The width grows with `i`, from 8 to 57 for 50 models, so the models differ in shape as well
    // as in path.
    for (int i = 0; i < n; ++i)
      tesk_test::source_game::put_model(t, "models/b" + std::to_string(i),
                                        tesk_test::source_game::quad_model({0, 0, 0}, {float(8 + i), 8, 96}));
    vfs.add_path(t.root.string());
  }
};

void BM_source_static_props(benchmark::State& st) {
  // Keeps the pool to one thread, so the pass can't gain on the baseline by spreading its work.
  tesk::pool::set_threads(1);
  constexpr int MODELS = 50, PROPS = 20000;
  Models m(MODELS);
  std::vector<std::string> dict;
  // Position in this list is the model number that props carry, and the `resolved` list further
  // down keeps the same order.
  for (int i = 0; i < MODELS; ++i) dict.push_back("models/b" + std::to_string(i) + ".mdl");
  Bytes lump;
  tesk_test::vbsp::put_i32(lump, MODELS);
  for (const auto& n : dict) {
    const Bytes f = tesk_test::source_game::name_field(n);
    lump.insert(lump.end(), f.begin(), f.end());
  }
  // The lump goes in the order the format sets: model names after their count, then the leaf list,
  // here with a count of 0 and no entries, then the prop count and the props.
  tesk_test::vbsp::put_i32(lump, 0);
  tesk_test::vbsp::put_i32(lump, PROPS);
  for (int i = 0; i < PROPS; ++i) {
    // Origin, then angles with only the yaw set. Prop 1,234 stands at x = 34 * 64 = 2,176, y = 6 *
    // 64 = 384, turned by 154 degrees, and uses model 34.
    for (float v : {float(i % 200) * 64, float(i / 200) * 64, 0.0f, 0.0f, float(i % 360), 0.0f})
      tesk_test::vbsp::put_f32(lump, v);
    tesk_test::vbsp::put_u16(lump, uint32_t(i % MODELS));
    tesk_test::vbsp::put_u16(lump, 0);
    tesk_test::vbsp::put_u16(lump, 0);
    lump.push_back(6);
    lump.push_back(0);
    tesk_test::vbsp::put_i32(lump, 0);
    // A record comes to 24 + 6 + 2 + 4 + 20 = 56 bytes, the size of a version 4 static prop.
    // Adding or dropping a field here would shift each later prop.
    for (int k = 0; k < 5; ++k) tesk_test::vbsp::put_f32(lump, 0);
  }
  bsp::Bsp map;
  map.game_lumps.push_back({bsp::SPRP, 0, 4, lump});
  const auto sp = *map.static_props();
  tesk_bake::bake::report::Options options;
  double ours = 0, base = 0, kept = 0;
  for (auto _ : st) {
    auto t0 = Clock::now();
    {
      // The table, cache and report start empty each time, so our time includes resolving the 50
      // models once, and freeing everything at the closing brace.
      scene::MaterialTable table;
      scene::TextureCache textures(m.vfs, 0);
      tesk_bake::bake::report::Report report;
      tesk_bake::ir::SceneModel world;
      tesk_bake::ir::Provenance symbols;
      props::add_static_props(map, m.vfs, table, textures, world, std::nullopt, std::nullopt, options, report, {},
                              symbols);
      benchmark::DoNotOptimize(world.faces.data());
    }
    ours += seconds_since(t0);
    scene::MaterialTable table;
    scene::TextureCache textures(m.vfs, 0);
    tesk_bake::bake::report::Report report;
    std::vector<std::optional<props::ResolvedModel>> resolved;
    // Done before the clock is restarted, so the baseline times placing alone.
    for (const auto& n : dict) resolved.push_back(props::resolve(m.vfs, n, table, textures, std::nullopt, report));
    t0 = Clock::now();
    size_t placed = 0;
    for (const auto& p : sp.props) {
      // The result is freed at the end of each round, so later rounds can reuse that memory. The
      // second baseline below does without this advantage.
      auto [meshes, hulls] = props::place(*resolved[p.model_index], p.origin, p.angles, true, 0, props::PropLight{});
      placed += meshes.size() + hulls.size();
    }
    benchmark::DoNotOptimize(placed);
    base += seconds_since(t0);
    // The same placements kept until the end, as the pass keeps its faces and hulls.
    t0 = Clock::now();
    {
      // The list grows without a reserve and is freed before the time is read, so both costs are
      // in `kept`.
      std::vector<std::pair<std::vector<props::PlacedMesh>, std::vector<tesk_bake::ir::Hull>>> all;
      for (const auto& p : sp.props)
        all.push_back(props::place(*resolved[p.model_index], p.origin, p.angles, true, 0, props::PropLight{}));
      benchmark::DoNotOptimize(all.data());
    }
    kept += seconds_since(t0);
  }
  report_ratio(st, ours, base, PROPS, "base_Mprops");
  st.counters["vs_kept"] = ours / kept;
}
BENCHMARK(BM_source_static_props)->Unit(benchmark::kMillisecond)->UseRealTime();

// A map of 64 leaves along x under a chain of nodes, one ambient sample each.
bsp::Bsp ambient_map() {
  bsp::Bsp m;
  constexpr int LEAVES = 64;
  for (int k = 0; k + 1 < LEAVES; ++k) {
    // A point is in front of plane k when x is at most (k + 1) * 1,000, so leaf k covers one
    // stretch of 1,000 units. For x = 2,500 nodes 0 and 1 send it to the back, and node 2 sends it
    // to the front, into leaf 2.
    m.planes.push_back({{-1, 0, 0}, -float(k + 1) * 1000, 0});
    bsp::Node n;
    n.plane = k;
    // A negative child -1 - n stands for leaf n. The front child is leaf k and the back child the
    // next node, except at the last node, k = 62, whose back child is leaf 63.
    n.children = {-1 - k, k + 2 < LEAVES ? k + 1 : -1 - (k + 1)};
    m.nodes.push_back(n);
  }
  m.leaves.resize(LEAVES);
  for (int k = 0; k < LEAVES; ++k) {
    // Bounds are 16-bit. Steps of 100 end at 6,400, while the planes' steps of 1,000 would reach
    // 64,000, past the limit of 32,767.
    m.leaves[size_t(k)].mins = {int16_t(k * 100), 0, 0};
    m.leaves[size_t(k)].maxs = {int16_t(k * 100 + 100), 100, 100};
    bsp::LeafAmbientLighting s;
    // Red rises by 3 per leaf and ends at 189, which still fits a byte, so each leaf has its own
    // colour.
    for (auto& c : s.cube) c = {uint8_t(k * 3), 100, 50, 0};
    s.pos = {128, 128, 128};
    m.leaf_ambient.push_back(s);
    m.leaf_ambient_index.push_back({1, uint16_t(k)});
  }
  return m;
}

void BM_source_light_grid(benchmark::State& st) {
  const bsp::Bsp m = ambient_map();
  // 64 000 × 4 000 × 1 920 at spacing 64: 1001 × 31 × 64, 1.99M cells.
  const Vec3 a{0, 0, 0}, b{64000, 4000, 1920};
  // The extents are passed as x, z, y, because the grid's second axis is the map's height. `n` has
  // the same order, as the loops below show.
  const auto [d, n] = tesk_bake::source::grid::layout(b[0] - a[0], b[2] - a[2], b[1] - a[1]);
  const size_t cells = size_t(n[0]) * n[1] * n[2];
  double ours = 0, base = 0;
  for (auto _ : st) {
    auto t0 = Clock::now();
    auto g = tesk_bake::source::grid::light_grid_cube(m, a, b);
    benchmark::DoNotOptimize(g->faces[0].data());
    ours += seconds_since(t0);
    t0 = Clock::now();
    float sum = 0;
    // Rows run from the far y edge downwards: with a spacing of 64, row 2 is at y = 4,000 - 128 =
    // 3,872. A point without a cube adds nothing to the sum.
    for (uint32_t i = 0; i < n[2]; ++i)
      for (uint32_t j = 0; j < n[1]; ++j)
        for (uint32_t k = 0; k < n[0]; ++k)
          if (const auto c = m.ambient_cube_l({a[0] + float(k) * d, b[1] - float(i) * d, a[2] + float(j) * d})) sum += (*c)[0];
    benchmark::DoNotOptimize(sum);
    base += seconds_since(t0);
  }
  st.counters["cells"] = double(cells);
  report_ratio(st, ours, base, double(cells), "base_Mcells");
}
BENCHMARK(BM_source_light_grid)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_source_probes(benchmark::State& st) {
  tesk::pool::set_threads(1);
  tesk_test::Scratch t;
  bsp::Bsp m;
  std::vector<Bytes> files;
  for (int i = 0; i < 64; ++i) {
    const std::array<int32_t, 3> at{i * 200, 0, 64};
    m.cubemaps.push_back({at, 0});
    files.push_back(tesk_test::source_game::texture(256, {uint8_t(i), 100, 200}, true));
    // The name is built from the cube map's origin, so the third one is `c400_0_64.vtf`. It has to
    // match the position pushed into `m.cubemaps`, since that is how a probe's file is found.
    t.put(fmt::format("g/materials/maps/m/c{}_{}_{}.vtf", at[0], at[1], at[2]), files.back());
  }
  tesk_bake::source::vfs::SourceVfs vfs;
  vfs.add_path(t.path("g"));
  double ours = 0, base = 0, kept = 0;
  for (auto _ : st) {
    auto t0 = Clock::now();
    tesk_bake::bake::report::Report report;
    auto p = tesk_bake::source::probe::probes(m, vfs, "m", 256, report);
    benchmark::DoNotOptimize(p.data());
    ours += seconds_since(t0);
    t0 = Clock::now();
    size_t n = 0;
    // Decodes from memory, so our side also carries the cost of finding and reading the files.
    for (const auto& f : files) n += tesk_bake::source::vtf::cube_faces(f).size;
    benchmark::DoNotOptimize(n);
    base += seconds_since(t0);
    // The same decodes with their faces kept, as the probes keep theirs: memory that is
    // new to the process each time, where the loop above reuses what it just freed.
    t0 = Clock::now();
    std::vector<tesk_bake::source::vtf::CubeFaces> all;
    for (const auto& f : files) all.push_back(tesk_bake::source::vtf::cube_faces(f));
    benchmark::DoNotOptimize(all.data());
    // Unlike the prop benchmark, `all` is still alive when the time is read, so freeing it isn't
    // counted. The same goes for `p` and our time.
    kept += seconds_since(t0);
  }
  report_ratio(st, ours, base, 64, "base_Mcubes");
  st.counters["vs_kept"] = ours / kept;
}
BENCHMARK(BM_source_probes)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_source_decals(benchmark::State& st) {
  tesk::pool::set_threads(1);
  // 20,000 floor quads of 32 units in a 200 × 100 grid; 2,000 decals over them.
  bsp::Bsp m;
  // One texture name, one table entry and one default texdata and texinfo are shared by all the
  // faces.
  m.texdata_string_data = {'d', 'e', 'v', '/', 'a', 0};
  m.texdata_string_table = {0};
  m.texdata.push_back({});
  m.texinfo.push_back({});
  m.models.push_back({});
  // 201 by 101 corners, stored row by row, so the corner at (gx, gy) has the index gy * 201 + gx.
  // The 20,301 corners fit the 16-bit indices in the edges.
  for (int gy = 0; gy <= 100; ++gy)
    for (int gx = 0; gx <= 200; ++gx) m.vertices.push_back({float(gx) * 32, float(gy) * 32, 0});
  for (int i = 0; i < 20000; ++i) {
    const int gx = i % 200, gy = i / 200;
    // Corners go round the quad anticlockwise seen from above. Face 201 has gx = gy = 1 and the
    // corners 202, 203, 404, 403.
    const uint16_t c[4] = {uint16_t(gy * 201 + gx), uint16_t(gy * 201 + gx + 1), uint16_t((gy + 1) * 201 + gx + 1),
                           uint16_t((gy + 1) * 201 + gx)};
    bsp::Face f;
    // Taken before the four edges are added, so it is the position of the face's first one.
    f.first_edge = int32_t(m.surfedges.size());
    f.edge_count = 4;
    f.dispinfo = -1;
    f.plane = 0;
    for (int k = 0; k < 4; ++k) {
      // A positive entry means the edge is walked from its first vertex to its second. Each face
      // has its own edges, so none is needed backwards.
      m.surfedges.push_back(int32_t(m.edges.size()));
      m.edges.push_back({c[k], c[(k + 1) % 4]});
    }
    m.faces.push_back(f);
  }
  m.planes.push_back({{0, 0, 1}, 0, 0});
  m.models[0].face_count = int32_t(m.faces.size());
  std::string ents;
  // Decals stand 1 unit above the floor and 64 apart, 5 units into every second quad. Decal 250 is
  // at x = 50 * 64 + 5 = 3,205, y = 2 * 64 + 5 = 133.
  for (int i = 0; i < 2000; ++i)
    ents += fmt::format("{{\"classname\" \"infodecal\" \"texture\" \"decals/x\" \"origin\" \"{} {} 1\"}}",
                        (i % 100) * 64 + 5, (i / 100) * 64 + 5);
  const auto entities = tesk_bake::q3::entities::parse(ents);
  tesk_test::Scratch t;
  t.put("g/materials/decals/x.vmt", std::string("LightmappedGeneric { $basetexture decals/x }"));
  t.put("g/materials/decals/x.vtf", tesk_test::source_game::texture(16, {200, 0, 0}));
  tesk_bake::source::vfs::SourceVfs vfs;
  vfs.add_path(t.path("g"));
  const std::map<uint32_t, uint32_t> tiles;
  const std::optional<props::Sun> sun;
  double ours = 0, base = 0;
  for (auto _ : st) {
    // Built anew in each iteration so that faces don't pile up in `world`, but before the clock
    // starts, so this setup isn't in our time.
    scene::MaterialTable table;
    scene::TextureCache textures(vfs, 0);
    tesk_bake::bake::report::Report report;
    tesk_bake::ir::SceneModel world;
    tesk_bake::ir::Provenance symbols;
    auto t0 = Clock::now();
    scene::add_decals({m, vfs, table, textures, tiles, nullptr, sun}, entities, world, report, symbols);
    benchmark::DoNotOptimize(world.faces.data());
    ours += seconds_since(t0);
    t0 = Clock::now();
    size_t near = 0;
    for (const auto& e : entities) {
      const auto o = e.vec3("origin");
      for (const auto& f : m.faces) {
        const auto& p = m.planes[f.plane];
        // The signed distance from the plane. With the floor at z = 0 and each decal at z = 1 it
        // comes to 1, inside the range tested next, so all 40 million tests count as near.
        const float d = p.normal[0] * o->x + p.normal[1] * o->y + p.normal[2] * o->z - p.dist;
        near += d >= -1 && d <= 11.3f;
      }
    }
    benchmark::DoNotOptimize(near);
    base += seconds_since(t0);
  }
  report_ratio(st, ours, base, 2000.0 * 20000.0, "base_Mtests");
}
BENCHMARK(BM_source_decals)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_source_synthetic_bake(benchmark::State& st) {
  tesk_test::Scratch t;
  const std::string root = tesk_test::source_game::write_library(t, "lib");
  tesk_bake::source::vfs::SourceVfs vfs;
  vfs.add_path(root + "/hl2");
  vfs.add_path(root + "/cstrike");
  tesk_bake::bake::report::Options options;
  options.map = "de_synth";
  double ours = 0, base = 0;
  // Each side reads the map and materials through the same `vfs`. A `vs_build` of 1.5 would mean
  // that the whole bake takes half as long again as a scene build.
  for (auto _ : st) {
    auto t0 = Clock::now();
    auto baked = tesk_bake::source::bake_source_with(vfs, options, {});
    benchmark::DoNotOptimize(baked.level.vertices.data());
    ours += seconds_since(t0);
    t0 = Clock::now();
    tesk_bake::bake::report::Report report;
    auto s = scene::build(vfs, options, report, {});
    benchmark::DoNotOptimize(s.models.data());
    base += seconds_since(t0);
  }
  st.counters["vs_build"] = ours / base;
  // The average time of one scene build in milliseconds, which gives the ratio beside it a scale.
  st.counters["build_ms"] = base / double(st.iterations()) * 1e3;
}
BENCHMARK(BM_source_synthetic_bake)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
