// Every check over one level (`analyse_with`): all threads against one thread in the
// same run, with the four groups timed one by one on one thread. The synthetic level
// has 200,000 colliders and 2,000,000 floor triangles. The real level is the file
// TESK_BENCH_LEVEL names, else the largest OpenArena map baked here with quick options.
// Goal: at least 3x at 8 threads. The art benchmarks weigh art by triangles against art
// by vertices on two OpenArena maps.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <random>
#include <sys/stat.h>

#include "checks/analyse.h"
#include "core/log.h"
#include "core/pool.h"
#include "file/level_file.h"
#include "jobs/dispatch/frontend.h"
#include "level/blobs.h"
#include "level/build.h"
#include "level/level.h"
#include "readers/pk3/pk3.h"
#include "scene/report/options.h"
#include "support/openarena.h"
#include "view/view.h"

using namespace tesk_diag;

namespace {

using Clock = std::chrono::steady_clock;
double secs(Clock::time_point a) { return std::chrono::duration<double>(Clock::now() - a).count(); }

tesk::BakedCollider brush(tesk::Vec3 lo, tesk::Vec3 hi, uint32_t flags) {
  tesk::BakedCollider c;
  c.shape = tesk::ColliderPlanes{{{{1, 0, 0}, hi.x}, {{-1, 0, 0}, -lo.x}, {{0, 1, 0}, hi.y},
                                  {{0, -1, 0}, -lo.y}, {{0, 0, 1}, hi.z}, {{0, 0, -1}, -lo.z}}};
  c.lo = lo;
  c.hi = hi;
  c.flags = flags;
  return c;
}

tesk::BakedLevel synthetic() {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> at(0, 30000), size(16, 400), up(0, 1500);
  tesk::BakedLevel l;
  l.name = "synthetic";
  l.materials.resize(4);
  l.materials[0].name = "textures/base/floor";
  l.textures.resize(2);
  l.textures[0].width = l.textures[0].height = 256;
  l.lightmaps.resize(1);
  for (int i = 0; i < 200000; ++i) {
    const tesk::Vec3 p{at(rng), up(rng), at(rng)};
    l.colliders.push_back(brush(p, p + tesk::Vec3{size(rng), size(rng), size(rng)}, i % 7 == 0 ? 0x10u : 0u));
  }
  // 2,000,000 upward triangles in 1,000 batches over the same ground.
  for (int b = 0; b < 1000; ++b) {
    tesk::Batch batch;
    batch.material = uint32_t(b % 4);
    batch.first_index = uint32_t(l.indices.size());
    tesk::Box3 box = tesk::empty_box();
    const float cx = at(rng), cz = at(rng), y = up(rng);
    for (int t = 0; t < 2000; ++t) {
      const float x = cx + float(t % 50) * 12, z = cz + float(t / 50) * 12;
      const tesk::Vec3 q[3] = {{x, y, z}, {x, y, z + 10}, {x + 10, y, z + 10}};
      for (const auto& p : q) {
        tesk::Vertex v;
        v.pos = p;
        v.lm_uv = {float(l.vertices.size() % 97) / 97, 0.5f};
        l.indices.push_back(uint32_t(l.vertices.size()));
        l.vertices.push_back(v);
        box = tesk::grown(box, p);
      }
    }
    batch.index_count = uint32_t(l.indices.size()) - batch.first_index;
    batch.bounds = box;
    l.batches.push_back(batch);
  }
  for (int s = 0; s < 64; ++s) {
    tesk::Spawn sp;
    sp.pos = {at(rng), up(rng), at(rng)};
    l.spawns.push_back(sp);
  }
  l.bounds = {0, 0, 0, 30400, 1900, 30400};
  l.kill_y = -1000;
  return l;
}

struct Prepared {
  view::Retained r;
  view::LevelView lv;
  view::MeshView mesh;
  index::Index ix;
};

std::unique_ptr<Prepared> prepare(const tesk::BakedLevel& level) {
  auto p = std::make_unique<Prepared>();
  p->r = view::Retained::from_baked(level);
  p->lv = p->r.level();
  p->mesh = p->r.mesh();
  p->ix = index::Index::build(p->lv, p->mesh);
  return p;
}

const CheckOptions OPTIONS{2000, std::nullopt, {15, 28, 15}, {15, 20, 15}, 18, 0.125f, 50};

void run(benchmark::State& state, const Prepared& p) {
  const size_t all = tesk::pool::thread_budget() < 8 ? 8 : tesk::pool::thread_budget();
  double many = 0, one = 0;
  for (auto _ : state) {
    tesk::pool::set_threads(all);
    auto t = Clock::now();
    benchmark::DoNotOptimize(analyse_with(p.ix, p.lv, p.mesh, nullptr, OPTIONS).findings.data());
    many += secs(t);
    tesk::pool::set_threads(1);
    t = Clock::now();
    benchmark::DoNotOptimize(analyse_with(p.ix, p.lv, p.mesh, nullptr, OPTIONS).findings.data());
    one += secs(t);
  }
  // The groups one by one, on one thread.
  const checks::Context cx{p.ix, p.lv, p.mesh, nullptr, OPTIONS};
  double g[4];
  auto t = Clock::now();
  Sink a(OPTIONS.cap), b(OPTIONS.cap), c(OPTIONS.cap), d(OPTIONS.cap);
  checks::collider::run(cx, a);
  g[0] = secs(t);
  t = Clock::now();
  checks::surface::run(cx, b);
  g[1] = secs(t);
  t = Clock::now();
  checks::spawn::spawns(cx, c);
  checks::spawn::teleports(cx, c);
  checks::owner::run(cx, c);
  g[2] = secs(t);
  t = Clock::now();
  checks::material::run(cx, d);
  checks::entity::run(cx, d);
  checks::level::run(cx, d);
  g[3] = secs(t);
  tesk::pool::set_threads(0);
  const double n = double(state.iterations());
  state.counters["speedup"] = one / many;
  state.counters["threads"] = double(all);
  state.counters["one_thread_ms"] = one / n * 1e3;
  state.counters["A_ms"] = g[0] * 1e3;
  state.counters["B_ms"] = g[1] * 1e3;
  state.counters["C_ms"] = g[2] * 1e3;
  state.counters["D_ms"] = g[3] * 1e3;
}

void BM_ChecksSynthetic(benchmark::State& state) {
  static const auto p = prepare(synthetic());
  run(state, *p);
}

// The largest map of the OpenArena map packages by .bsp size, baked with small images
// and no post passes (nothing the checks read depends on them); none when not installed.
std::optional<tesk::BakedLevel> largest_openarena() {
  if (!tesk_bake::testing::have_baseoa()) return std::nullopt;
  tesk::log::Capture quiet(tesk::log::Level::Error);
  tesk_bake::q3::pk3::Vfs vfs;
  vfs.add_path(tesk_bake::testing::BASEOA);
  const std::string map = tesk_bake::testing::largest_map(vfs);
  if (map.empty()) return std::nullopt;
  tesk_bake::bake::report::Options o;
  o.map = map;
  tesk_bake::testing::quick_caps(o);
  o.no_post = true;
  auto level = tesk_bake::q3::bake_with(vfs, o, {}).level;
  std::printf("%s: %zu colliders, %zu batches, %zu indices\n", map.c_str(), level.colliders.size(),
              level.batches.size(), level.indices.size());
  return level;
}

void BM_ChecksOfLevel(benchmark::State& state) {
  static const auto p = []() -> std::unique_ptr<Prepared> {
    if (const char* path = std::getenv("TESK_BENCH_LEVEL"))
      return prepare(tesk::file::level_at_hand(tesk::file::read_resolved(path)));
    if (auto level = largest_openarena()) return prepare(*level);
    return nullptr;
  }();
  if (!p) {
    state.SkipWithError("no OpenArena data; set TESK_BENCH_LEVEL to a baked level");
    return;
  }
  run(state, *p);
}

// One OpenArena map baked with small images and no post passes; none when not installed.
std::unique_ptr<Prepared> openarena(const std::string& map) {
  if (!tesk_bake::testing::have_baseoa()) return nullptr;
  tesk::log::Capture quiet(tesk::log::Level::Error);
  tesk_bake::q3::pk3::Vfs vfs;
  vfs.add_path(tesk_bake::testing::BASEOA);
  tesk_bake::bake::report::Options o;
  o.map = map;
  tesk_bake::testing::quick_caps(o);
  o.no_post = true;
  return prepare(tesk_bake::bake::bake_with(vfs, o, {}).level);
}

template <typename T>
uint64_t bytes_of(const std::vector<T>& v) {
  return uint64_t(v.capacity()) * sizeof(T);
}

// Art by triangles against art by vertices: the index build and every check on one
// thread, with the art part of both measured apart. The vertex side is what the checks
// cost when they asked the vertex cells, as they did: the triangle cells' build and
// queries are taken out and the vertex queries over the same grown boxes put in.
// Goal: ratio at most 1.5. The peak memory of the triangle cells' build is printed
// (its entries and sort pairs, next to the vertex cells').
void art_by_triangles(benchmark::State& state, const std::string& map) {
  static std::map<std::string, std::unique_ptr<Prepared>> cache;
  auto& slot = cache[map];
  if (!slot) slot = openarena(map);
  if (!slot) {
    state.SkipWithError("no OpenArena data");
    return;
  }
  const Prepared& p = *slot;
  tesk::pool::set_threads(1);
  double ours = 0, base = 0, builds = 0, asks = 0, vasks = 0;
  for (auto _ : state) {
    auto t = Clock::now();
    const auto ix = index::Index::build(p.lv, p.mesh);
    benchmark::DoNotOptimize(analyse_with(ix, p.lv, p.mesh, nullptr, OPTIONS).findings.data());
    const double whole = secs(t);
    t = Clock::now();
    benchmark::DoNotOptimize(index::ArtTriangles::build(p.mesh, p.lv.batches).cells.items.data());
    const double tri_build = secs(t);
    double tri_ask = 0, vert_ask = 0;
    for (const tesk::BakedCollider& c : p.lv.colliders) {
      if (!std::holds_alternative<tesk::ColliderPlanes>(c.shape) && !std::holds_alternative<tesk::BakedHull>(c.shape))
        continue;
      const tesk::Vec3 glo = c.lo - tesk::splat(16), ghi = c.hi + tesk::splat(16);
      t = Clock::now();
      if (c.flags & (tesk::COLLIDER_LADDER | tesk::COLLIDER_NODRAW))
        benchmark::DoNotOptimize(ix.drawn.has_art(p.mesh, glo, ghi));
      else
        benchmark::DoNotOptimize(ix.drawn.art_of_solid(p.mesh, c.lo, c.hi));
      tri_ask += secs(t);
      t = Clock::now();
      const auto has = ix.art.has_art(glo, ghi);
      benchmark::DoNotOptimize(has);
      if (has == true) benchmark::DoNotOptimize(ix.art.art_bounds(p.mesh.positions, glo, ghi));
      vert_ask += secs(t);
    }
    ours += whole;
    base += whole - tri_build - tri_ask + vert_ask;
    builds += tri_build;
    asks += tri_ask;
    vasks += vert_ask;
  }
  tesk::pool::set_threads(0);
  const index::Index ix = index::Index::build(p.lv, p.mesh);
  const auto& tc = ix.drawn.cells;
  const uint64_t tri_bytes = bytes_of(tc.keys) + bytes_of(tc.runs) + bytes_of(tc.items) + bytes_of(ix.drawn.large);
  // While it builds: one 16-byte pair per entry and a byte per triangle, beside the result.
  const uint64_t tri_peak = tri_bytes + uint64_t(tc.items.size()) * 16 + p.mesh.indices.size() / 3;
  const auto& vc = ix.art.cells;
  const uint64_t vert_bytes = bytes_of(vc.keys) + bytes_of(vc.runs) + bytes_of(vc.items);
  std::printf("%s: %zu triangles, %zu triangle cells, %zu entries, %zu large; triangle cells %.1f MB (peak %.1f MB), "
              "vertex cells %.1f MB\n",
              map.c_str(), p.mesh.indices.size() / 3, tc.keys.size(), tc.items.size(), ix.drawn.large.size(),
              double(tri_bytes) / 1e6, double(tri_peak) / 1e6, double(vert_bytes) / 1e6);
  state.counters["ratio"] = ours / base;
  state.counters["triangles_ms"] = ours / double(state.iterations()) * 1e3;
  state.counters["vertices_ms"] = base / double(state.iterations()) * 1e3;
  state.counters["peak_MB"] = double(tri_peak) / 1e6;
  state.counters["build_ms"] = builds / double(state.iterations()) * 1e3;
  state.counters["ask_ms"] = asks / double(state.iterations()) * 1e3;
  state.counters["vertex_ask_ms"] = vasks / double(state.iterations()) * 1e3;
}

void BM_ArtByTrianglesCtfCompromise(benchmark::State& state) { art_by_triangles(state, "ctf_compromise"); }
void BM_ArtByTrianglesOaCtf2(benchmark::State& state) { art_by_triangles(state, "oa_ctf2"); }

}  // namespace

BENCHMARK(BM_ArtByTrianglesCtfCompromise)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ArtByTrianglesOaCtf2)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ChecksSynthetic)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ChecksOfLevel)->Unit(benchmark::kMillisecond)->Iterations(20);

BENCHMARK_MAIN();
