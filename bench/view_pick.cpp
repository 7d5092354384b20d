// The viewport's per-frame content work on a baked level (TESK_BENCH_LEVEL, the oa_ctf2
// bake of the fast preset: the test fixture leaves one in build/.../tesk-app/real-levels),
// each against the baseline of the same work done by the services it calls:
// - the hover pick (cheap) vs a ray_aabb loop over the markers plus one collider ray
//   (goal: ratio at most 1.2);
// - the full pick vs pick_surface and props::pick alone on the same rays (at most 1.1);
// - the marker pass with every group on from the level's centre, the light grid as
//   ranges of its kept crosses, vs Overlay::aabb of the same marker boxes (at most 1.5);
// - building 24 chunks' vertex lists vs polytope_faces and polytope_edges over the
//   same colliders (at most 1.3);
// - mask_of over 200,000 synthetic colliders with two words and symbols at 8 threads
//   (VIEW_BENCH_THREADS sets the count) vs 1 thread (speed-up at least 0.6 x threads).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdlib>
#include <memory>
#include <random>
#include <variant>

#include "bench_util.h"
#include "core/pool.h"
#include "file/level_file.h"
#include "index/index.h"
#include "props/props.h"
#include "trace/convex.h"
#include "trace/world.h"
#include "viewport/colliders/colliders.h"
#include "viewport/data.h"
#include "viewport/markers/markers.h"
#include "viewport/pick/pick.h"

namespace {

using namespace tesk_app::view;
using tesk::Vec3;

const data::DebugData* level_or_skip(benchmark::State& state) {
  static std::unique_ptr<data::DebugData> d;
  const char* path = std::getenv("TESK_BENCH_LEVEL");
  if (!path) {
    state.SkipWithError("set TESK_BENCH_LEVEL to a baked level (oa_ctf2, fast preset)");
    return nullptr;
  }
  if (!d) d = std::make_unique<data::DebugData>(data::DebugData::load(path, tesk::file::LevelFile::read(path)));
  return d.get();
}

Vec3 centre_of(const data::DebugData& d) { return (d.retained.bounds.lo + d.retained.bounds.hi) * 0.5f; }

std::vector<pick::Ray> rays_of(const data::DebugData& d, size_t n) {
  std::mt19937 gen(5);
  std::normal_distribution<float> g;
  std::vector<pick::Ray> out;
  const Vec3 c = centre_of(d);
  for (size_t i = 0; i < n; ++i) {
    const Vec3 dir = tesk::normalized(Vec3{g(gen), g(gen) * 0.3f, g(gen)}).value_or(Vec3{1, 0, 0});
    out.push_back({c + Vec3{g(gen) * 200, g(gen) * 50, g(gen) * 200}, dir});
  }
  return out;
}

// This thread's CPU time: the machine is shared, and each case here runs on one thread.
double cpu_now() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}
double cpu_since(double t) { return cpu_now() - t; }

debug::DebugView all_on() {
  debug::DebugView v;
  v.show = debug::ALL_GROUPS;
  v.colliders = debug::Colliders::Edges;
  return v;
}

void BM_HoverPick(benchmark::State& state) {
  const auto* d = level_or_skip(state);
  if (!d) return;
  const auto rays = rays_of(*d, 256);
  const auto view = all_on();
  const std::vector<bool> mask(d->retained.colliders.size(), true);
  double ours = 0, base = 0;
  for (auto _ : state) {
    auto t = cpu_now();
    for (const auto& r : rays) benchmark::DoNotOptimize(pick::pick(*d, view, mask, nullptr, r, true));
    ours += cpu_since(t);
    t = cpu_now();
    for (const auto& r : rays) {
      float best = 1e30f;
      for (const auto& m : d->markers)
        if (const auto h = tesk_diag::index::ray_aabb(r.origin, r.direction, m.min, m.max); h && *h > 0 && *h < best)
          best = *h;
      benchmark::DoNotOptimize(best);
      benchmark::DoNotOptimize(tesk_trace::ray(d->index.world, r.origin, r.direction, pick::REACH));
    }
    base += cpu_since(t);
  }
  state.counters["ratio"] = ours / base;
  state.counters["baseline_rays_per_s"] = double(rays.size()) * double(state.iterations()) / base;
}

void BM_FullPick(benchmark::State& state) {
  const auto* d = level_or_skip(state);
  if (!d) return;
  const auto rays = rays_of(*d, 64);
  const auto view = all_on();
  const std::vector<bool> mask(d->retained.colliders.size(), true);
  double ours = 0, base = 0;
  for (auto _ : state) {
    // The baseline first: both then run on warm caches after the first iteration.
    auto t = cpu_now();
    for (const auto& r : rays) {
      benchmark::DoNotOptimize(
          tesk_diag::index::pick_surface(d->retained.mesh(), d->retained.batches, r.origin, r.direction, pick::REACH));
      benchmark::DoNotOptimize(tesk_diag::props::pick(d->retained.props, r.origin, r.direction, pick::REACH));
    }
    base += cpu_since(t);
    t = cpu_now();
    for (const auto& r : rays) benchmark::DoNotOptimize(pick::pick(*d, view, mask, nullptr, r, false));
    ours += cpu_since(t);
  }
  state.counters["ratio"] = ours / base;
  state.counters["baseline_rays_per_s"] = double(rays.size()) * double(state.iterations()) / base;
}

void clear(markers::Overlay& o) {
  o.lines.clear();
  o.lines_through.clear();
  o.tris.clear();
  o.tris_through.clear();
}

void BM_MarkerPass(benchmark::State& state) {
  const auto* d = level_or_skip(state);
  if (!d) return;
  const auto view = all_on();
  auto no_grid = view;
  no_grid.show &= ~0x2000u;  // the light grid
  const Vec3 eye = centre_of(*d);
  // The light grid's crosses as the viewport keeps them (made once per level): the pass
  // gives ranges of them.
  auto kept = markers::grid_crosses_of(*d);
  const uint64_t kept_vertices = kept ? kept->vertices.size() : 0;
  if (kept) kept->vertices = {};
  // The overlays are kept and cleared each round, as the viewport keeps its own.
  markers::Overlay o, w, q, b;
  markers::GridRanges ranges;
  std::vector<tesk_render::overlay::LineVertex> copy;
  double ours = 0, written = 0, without_grid = 0, base = 0, copied = 0;
  for (auto _ : state) {
    auto t = cpu_now();
    clear(o);
    markers::marker_pass(o, *d, nullptr, view, eye, kept ? &*kept : nullptr, &ranges);
    benchmark::DoNotOptimize(o.lines.data());
    benchmark::DoNotOptimize(ranges.ranges.data());
    ours += cpu_since(t);
    // The pass writing the grid's crosses every frame, as without kept crosses.
    t = cpu_now();
    clear(w);
    markers::marker_pass(w, *d, nullptr, view, eye);
    benchmark::DoNotOptimize(w.lines.data());
    written += cpu_since(t);
    // The floor for any pass that writes the crosses every frame: copying its vertices.
    t = cpu_now();
    copy.assign(w.lines.begin(), w.lines.end());
    copy.insert(copy.end(), w.lines_through.begin(), w.lines_through.end());
    benchmark::DoNotOptimize(copy.data());
    copied += cpu_since(t);
    t = cpu_now();
    clear(q);
    markers::marker_pass(q, *d, nullptr, no_grid, eye);
    benchmark::DoNotOptimize(q.lines.data());
    without_grid += cpu_since(t);
    t = cpu_now();
    clear(b);
    for (const auto& m : d->markers) b.aabb(false, {m.min.x, m.min.y, m.min.z}, {m.max.x, m.max.y, m.max.z}, {1, 1, 1, 1});
    benchmark::DoNotOptimize(b.lines.data());
    base += cpu_since(t);
  }
  uint64_t drawn = 0;
  for (const auto& [from, to] : ranges.ranges) drawn += to - from;
  state.counters["ratio"] = ours / base;
  // The light grid's crosses are most of a written frame's vertices and none of the boxes.
  state.counters["ratio_writing_the_crosses"] = written / base;
  state.counters["ratio_without_light_grid"] = without_grid / base;
  state.counters["ratio_of_copying_the_vertices"] = copied / base;
  state.counters["vertices"] = double(o.size());
  state.counters["grid_ranges"] = double(ranges.ranges.size());
  state.counters["grid_vertices_drawn"] = double(drawn);
  state.counters["grid_vertices_kept"] = double(kept_vertices);
  state.counters["vertices_written"] = double(w.size());
  state.counters["vertices_without_light_grid"] = double(q.size());
  state.counters["baseline_vertices"] = double(b.size());
  state.counters["baseline_boxes_per_s"] = double(d->markers.size()) * double(state.iterations()) / base;
}

void BM_ChunkBuild(benchmark::State& state) {
  const auto* d = level_or_skip(state);
  if (!d) return;
  std::vector<data::ChunkKey> keys;
  for (const auto& [k, list] : d->chunks)
    if (keys.size() < colliders::BATCH) keys.push_back(k);
  const auto view = all_on();
  const std::vector<bool> mask(d->retained.colliders.size(), true);
  double ours = 0, base = 0;
  uint64_t colliders_seen = 0;
  for (auto _ : state) {
    auto t = std::chrono::steady_clock::now();
    for (const auto& k : keys) benchmark::DoNotOptimize(colliders::chunk_vertices(*d, view, mask, k).edges.size());
    ours += bench_util::seconds_since(t);
    t = std::chrono::steady_clock::now();
    for (const auto& k : keys)
      for (const uint32_t i : d->chunks.at(k)) {
        ++colliders_seen;
        if (i >= d->index.world.collider_count()) continue;
        if (const auto* p = std::get_if<tesk_trace::Planes>(&d->index.world.collider(i).shape)) {
          const auto faces = tesk_trace::polytope_faces(p->planes);
          benchmark::DoNotOptimize(tesk_trace::polytope_edges(faces).size());
        }
      }
    base += bench_util::seconds_since(t);
  }
  state.counters["ratio"] = ours / base;
  state.counters["baseline_colliders_per_s"] = double(colliders_seen) / base;
}

void BM_MaskOfThreads(benchmark::State& state) {
  static std::unique_ptr<data::DebugData> d;
  if (!d) {
    d = std::make_unique<data::DebugData>();
    d->retained.collider_sources = {"func_door_a", "worldspawn", "func_plat_b"};
    tesk::symbols::Symbols s;
    s.sources.resize(3);
    s.colliders.resize(200000);
    for (uint32_t i = 0; i < 200000; ++i) {
      tesk::BakedCollider c;
      c.lo = {float(i % 1000), 0, float(i / 1000)};
      c.hi = c.lo + Vec3{8, 8, 8};
      c.flags = (i % 7) << 1;
      c.source = i % 3;
      c.kind = tesk::ColliderKind(i % 6);
      d->retained.colliders.push_back(c);
      s.colliders[i].source = i % 3;
    }
    d->symbols = s;
  }
  debug::DebugView v;
  v.filter = "door -wood";
  const auto words = tesk_app::text::filter_words(v.filter);
  const size_t many = std::max<uint64_t>(1, bench_util::env_or("VIEW_BENCH_THREADS", 8));
  // One untimed call at each count first, as `compare_threads` does: the pool's threads
  // start at the first call at a count, long before the window asks for a mask.
  for (size_t n : {size_t(1), many}) {
    tesk::pool::set_threads(n);
    benchmark::DoNotOptimize(colliders::mask_of(v, {}, words, *d).size());
  }
  double one = 0, eight = 0, cpu_one = 0, cpu_eight = 0;
  for (auto _ : state) {
    tesk::pool::set_threads(1);
    double c = bench_util::process_cpu_seconds();
    auto t = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(colliders::mask_of(v, {}, words, *d).size());
    one += bench_util::seconds_since(t);
    cpu_one += bench_util::process_cpu_seconds() - c;
    tesk::pool::set_threads(many);
    c = bench_util::process_cpu_seconds();
    t = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(colliders::mask_of(v, {}, words, *d).size());
    eight += bench_util::seconds_since(t);
    cpu_eight += bench_util::process_cpu_seconds() - c;
  }
  tesk::pool::set_threads(bench_util::env_or("TESK_BENCH_THREADS", 0));
  state.counters["threads"] = double(many);
  state.counters["speedup_8"] = one / eight;
  state.counters["goal_speedup"] = 0.6 * double(many);
  state.counters["one_thread_colliders_per_s"] = 200000.0 * double(state.iterations()) / one;
  // Process CPU time of the many-thread side over the one-thread side's: above 1 when
  // the threads together do more work than one (set-up per task, waits, shared lines).
  state.counters["cpu_ratio"] = cpu_eight / cpu_one;
}

}  // namespace

BENCHMARK(BM_HoverPick)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_FullPick)->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(BM_MarkerPass)->Unit(benchmark::kMillisecond)->Iterations(1000);
BENCHMARK(BM_ChunkBuild)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_MaskOfThreads)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) {
  tesk::pool::set_threads(bench_util::env_or("TESK_BENCH_THREADS", 0));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
