// Spatial index build: the collider grid and the art cells against std::sort of the same
// (column, collider) and (cell, vertex) pairs, each measured in the same run on one
// thread; and the whole index of a baked level given in TESK_BENCH_LEVEL (the largest
// OpenArena bake), when one is given. Goal: each grid within 2x of its sort.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <tuple>

#include "core/pool.h"
#include "file/level_file.h"
#include "index/index.h"
#include "level/blobs.h"
#include "level/build.h"
#include "level/level.h"
#include "view/view.h"

using namespace tesk_diag;

namespace {

using Clock = std::chrono::steady_clock;

double secs(Clock::time_point a) { return std::chrono::duration<double>(Clock::now() - a).count(); }

// 200,000 boxes of 16 to 512 units over 30,000 x 30,000, and a few world-sized ones.
std::vector<tesk::BakedCollider> colliders() {
  // The fixed seed gives the same boxes on each run, so ratios from separate runs compare like
  // with like.
  std::mt19937 rng(17);
  std::uniform_real_distribution<float> at(0, 30000), size(16, 512), up(0, 2000);
  std::vector<tesk::BakedCollider> cs(200000);
  for (size_t i = 0; i < cs.size(); ++i) {
    const float x = at(rng), y = up(rng), z = at(rng);
    cs[i].lo = {x, y, z};
    cs[i].hi = {x + size(rng), y + size(rng), z + size(rng)};
    // Ten boxes (i = 0, 20000, up to 180000) become 20,000 units wide in x and z. Only hi is
    // replaced, after its sizes were drawn, so the random sequence for later boxes is unchanged.
    if (i % 20000 == 0) cs[i].hi = {x + 20000, y + 10, z + 20000};
  }
  return cs;
}

std::vector<tesk::Vec3> positions() {
  std::mt19937 rng(18);
  // Clustered like drawn art: points on surfaces around 20,000 centres.
  std::uniform_real_distribution<float> at(0, 30000), up(0, 2000), off(-200, 200);
  std::vector<tesk::Vec3> centres(20000);
  for (auto& c : centres) c = {at(rng), up(rng), at(rng)};
  std::vector<tesk::Vec3> p(5000000);
  for (size_t i = 0; i < p.size(); ++i) {
    // Round robin over the centres: each gets 250 of the 5,000,000 points, and neighbours in the
    // array belong to different centres, so the input does not arrive grouped by cell.
    const tesk::Vec3& c = centres[i % centres.size()];
    p[i] = {c.x + off(rng), c.y + off(rng) / 8, c.z + off(rng)};
  }
  return p;
}

// Puts a in the high half and b in the low half. Going through uint32_t stops a negative b from
// sign-extending over a: pack(1, -1) is 0x00000001FFFFFFFF. Negative values therefore sort after
// positive ones, but equal columns still end up adjacent.
uint64_t pack(int32_t a, int32_t b) { return (uint64_t(uint32_t(a)) << 32) | uint32_t(b); }

void BM_ColliderGrid(benchmark::State& state) {
  const auto cs = colliders();
  std::vector<std::pair<uint64_t, uint32_t>> pairs;
  double ours = 0, base = 0;
  size_t n_pairs = 0;
  for (auto _ : state) {
    auto t = Clock::now();
    const auto g = index::ColliderGrid::build(cs);
    benchmark::DoNotOptimize(g.columns.items.data());
    ours += secs(t);
    // Baseline: the same pairs written into a reused buffer and sorted.
    t = Clock::now();
    pairs.clear();
    for (uint32_t n = 0; n < cs.size(); ++n) {
      const auto x = index::span_of(cs[n].lo[0], cs[n].hi[0], index::COLUMN);
      const auto z = index::span_of(cs[n].lo[2], cs[n].hi[2], index::COLUMN);
      // A box over the limit adds no pairs, which keeps the few huge ones from swamping the sort.
      if (index::mul_sat(x.count(), z.count()) > index::WIDE_COLUMNS) continue;
      // Both ends are inclusive: x 2..3 with z 5..6 gives four pairs.
      for (int64_t i = x.lo; i <= x.hi; ++i)
        for (int64_t k = z.lo; k <= z.hi; ++k) pairs.emplace_back(pack(int32_t(i), int32_t(k)), n);
    }
    std::sort(pairs.begin(), pairs.end());
    benchmark::DoNotOptimize(pairs.data());
    base += secs(t);
    n_pairs = pairs.size();
  }
  // Time over time, so lower is better, and 2 means the build took twice as long as the sort.
  state.counters["ratio"] = ours / base;
  state.counters["sort_Mpairs_per_s"] = double(n_pairs) * double(state.iterations()) / base / 1e6;
  state.counters["pairs"] = double(n_pairs);
}

void BM_ArtCells(benchmark::State& state) {
  const auto p = positions();
  // Three 32-bit coordinates do not fit the 64-bit key used for columns, so the cell is compared
  // field by field, as signed values. The vertex number comes last and makes each pair distinct.
  struct Pair {
    int32_t x, y, z;
    uint32_t v;
    bool operator<(const Pair& o) const {
      return std::tie(x, y, z, v) < std::tie(o.x, o.y, o.z, o.v);
    }
  };
  std::vector<Pair> pairs;
  double ours = 0, base = 0;
  for (auto _ : state) {
    auto t = Clock::now();
    const auto a = index::ArtCells::build(p);
    benchmark::DoNotOptimize(a.cells.items.data());
    ours += secs(t);
    t = Clock::now();
    pairs.clear();
    for (uint32_t v = 0; v < p.size(); ++v)
      pairs.push_back({index::cell_of(p[v].x, index::ART_CELL), index::cell_of(p[v].y, index::ART_CELL),
                       index::cell_of(p[v].z, index::ART_CELL), v});
    std::sort(pairs.begin(), pairs.end());
    benchmark::DoNotOptimize(pairs.data());
    base += secs(t);
  }
  state.counters["ratio"] = ours / base;
  state.counters["sort_Mpairs_per_s"] = double(p.size()) * double(state.iterations()) / base / 1e6;
}

// No baseline here: the reported time is the build itself, plus destroying the index at the end of
// each pass. Loading the level stays outside the loop.
void BM_IndexOfLevel(benchmark::State& state) {
  const char* path = std::getenv("TESK_BENCH_LEVEL");
  if (!path) {
    state.SkipWithError("set TESK_BENCH_LEVEL to a baked level (the largest OpenArena bake)");
    return;
  }
  const auto lf = tesk::file::read_resolved(path);
  const tesk::BakedLevel level = tesk::file::level_at_hand(lf);
  const auto r = view::Retained::from_baked(level);
  for (auto _ : state) {
    const auto ix = index::Index::build(r.level(), r.mesh());
    benchmark::DoNotOptimize(ix.vertex_batch.data());
  }
  state.counters["colliders"] = double(r.colliders.size());
  state.counters["vertices"] = double(r.positions.size());
}

}  // namespace

// Without manual timing, the time printed for this and the next benchmark covers build and sort
// together; the counters separate them.
BENCHMARK(BM_ColliderGrid)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ArtCells)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_IndexOfLevel)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  // Must come before the benchmarks run: std::sort here uses one thread, so the builds are held to
  // one as well.
  tesk::pool::set_threads(1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
