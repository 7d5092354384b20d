// Hull tools against the plain work they stand on: a sort of the same keys, and qhull
// on the same points. Each case prints its baseline's own rate.
// - hull_faces_vs_qhull: `hull::hull_faces` of a trigger-sized piece (500 points: 24 on
//   a sphere, the rest inside) and of 500 points of a Gaussian cloud, against qhull on the
//   same points; "ratio" is our time / qhull's (goal: at most 10), "base_pps" qhull's
//   points per second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>

#include "assembly/hull/tools.h"
#include "core/pool.h"
#include "core/text.h"

#ifdef TESK_HAVE_QHULL
extern "C" {
#include <libqhull_r/qhull_ra.h>
}
#endif

using namespace tesk_bake;
using hull::Tri;
using tesk::Vec3;

namespace {

// A terrain of about 2 * n * n triangles (z up): terraces and rolling slopes, with a
// little noise, so plane groups come both large and small as in real collision soups.
struct Soup {
  std::vector<Vec3> points;
  std::vector<Tri> tris;
};
// Built on the first call and then shared. The benchmarks call it before their timing loops, so
// building the mesh is not timed, and the fixed seed gives each run the same points.
const Soup& terrain() {
  static Soup s = [] {
    Soup t;
    // 708 quads a side give 2 * 708 * 708 = 1,002,528 triangles over 709 * 709 = 502,681 points.
    const int n = 708;  // about a million triangles
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> noise(-0.2f, 0.2f);
    for (int y = 0; y <= n; ++y)
      for (int x = 0; x <= n; ++x) {
        // Terraces (flat groups) on half the map, rolling slopes (many small groups) on the other.
        float wave = 32 * std::sin(float(x) * 0.05f) * std::cos(float(y) * 0.04f);
        // Rounding down to a multiple of 8 makes the steps: a wave of 13 becomes 8, and -3 becomes
        // -8.
        float h = x < n / 2 ? std::floor(wave / 8) * 8 : wave;
        // Only points on every seventh diagonal draw noise, so most of each terrace stays exactly
        // flat.
        t.points.push_back({float(x) * 16, float(y) * 16, h + ((x + y) % 7 == 0 ? noise(rng) : 0)});
      }
    // A row holds n + 1 points, one more than its quads: at(1, 2) is 2 * 709 + 1 = 1419.
    auto at = [&](int x, int y) { return size_t(y) * size_t(n + 1) + size_t(x); };
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) {
        // Both halves of a quad run counter-clockwise seen from above, so their normals point up
        // (z > 0). Swapping two corners would flip a face.
        t.tris.push_back({at(x, y), at(x + 1, y), at(x + 1, y + 1)});
        t.tris.push_back({at(x, y), at(x + 1, y + 1), at(x, y + 1)});
      }
    return t;
  }();
  return s;
}

void BM_merge_polygons(benchmark::State& st) {
  const Soup& s = terrain();
  tesk::pool::set_threads(size_t(st.range(0)));
  size_t polys = 0;
  for (auto _ : st) {
    auto out = hull::merge_polygons_with(s.points, s.tris, {});
    polys = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  tesk::pool::set_threads(0);
  st.counters["polygons/s"] = benchmark::Counter(double(polys), benchmark::Counter::kIsIterationInvariantRate);
  st.counters["triangles"] = double(s.tris.size());
}
// Real time, because CPU time by default covers only the main thread and would leave out the
// pool's workers.
BENCHMARK(BM_merge_polygons)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_mesh_cells(benchmark::State& st) {
  const Soup& s = terrain();
  // The temporary result lives until the end of the statement, so the pointer is valid here, and
  // freeing the result is part of the timed work.
  for (auto _ : st) benchmark::DoNotOptimize(hull::mesh_cells(s.points, s.tris, 0, {}).data());
  st.counters["tris/s"] = benchmark::Counter(double(s.tris.size()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_mesh_cells)->Unit(benchmark::kMillisecond);

// Baseline: sort the triangles by their 1024-unit cell keys.
void BM_mesh_cells_sort_baseline(benchmark::State& st) {
  const Soup& s = terrain();
  std::vector<std::pair<std::array<int32_t, 3>, size_t>> keys(s.tris.size());
  for (auto _ : st) {
    // The keys are refilled on each pass because the sort leaves them ordered, and a second sort
    // of ordered keys would be a different load.
    for (size_t i = 0; i < s.tris.size(); ++i) {
      const Tri& t = s.tris[i];
      Vec3 c = (s.points[t[0]] + s.points[t[1]] + s.points[t[2]]) / 3.0f;
      // floor, not a plain cast, keeps cells the same size across zero: z = -8 falls in cell -1,
      // where a cast would give 0. The index makes each key unique and keeps input order within a
      // cell.
      keys[i] = {{int32_t(std::floor(c.x / 1024)), int32_t(std::floor(c.y / 1024)), int32_t(std::floor(c.z / 1024))}, i};
    }
    std::sort(keys.begin(), keys.end());
    benchmark::DoNotOptimize(keys.data());
  }
  st.counters["tris/s"] = benchmark::Counter(double(s.tris.size()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_mesh_cells_sort_baseline)->Unit(benchmark::kMillisecond);

std::vector<Vec3> weld_input() {
  std::mt19937 rng(2);
  std::uniform_real_distribution<float> u(-4096, 4096);
  std::vector<Vec3> v(1'000'000);
  // Indices 0, 3, 6 and so on draw a new point and the next two copy it, so positions come in runs
  // of three equal ones.
  for (size_t i = 0; i < v.size(); ++i) v[i] = i % 3 && i > 0 ? v[i - 1] : Vec3{u(rng), u(rng), u(rng)};
  return v;
}

void BM_weld_vertices(benchmark::State& st) {
  const std::vector<Vec3> input = weld_input();
  std::vector<Tri> tris;
  // The bound stops at i = 999,996, giving 333,333 triangles; the last vertex, 999,999, belongs to
  // none.
  for (size_t i = 0; i + 2 < input.size(); i += 3) tris.push_back({i, i + 1, i + 2});
  for (auto _ : st) {
    // Each round gets fresh copies, made off the clock, so nothing the call does to them reaches
    // the next round.
    st.PauseTiming();
    std::vector<Vec3> v = input;
    std::vector<Tri> t = tris;
    st.ResumeTiming();
    benchmark::DoNotOptimize(hull::weld_vertices(v, t));
  }
  st.counters["vertices/s"] = benchmark::Counter(double(input.size()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_weld_vertices)->Unit(benchmark::kMillisecond);

// Baseline: sort the same lattice keys.
void BM_weld_sort_baseline(benchmark::State& st) {
  const std::vector<Vec3> input = weld_input();
  std::vector<std::array<int32_t, 4>> keys(input.size());
  for (auto _ : st) {
    for (size_t i = 0; i < input.size(); ++i) {
      // The lattice step is 1/16 unit: 0.03 rounds to 0 and 0.04 to 1. Inputs within 4096 stay
      // within 65,536.
      auto l = [](float f) { return tesk::text::saturate_i32(std::round(f * 16)); };
      keys[i] = {l(input[i].x), l(input[i].y), l(input[i].z), int32_t(i)};
    }
    std::sort(keys.begin(), keys.end());
    benchmark::DoNotOptimize(keys.data());
  }
  st.counters["vertices/s"] = benchmark::Counter(double(input.size()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_weld_sort_baseline)->Unit(benchmark::kMillisecond);

std::vector<Vec3> cloud(size_t n) {
  // Seeding with the count gives the same cloud for the same n, so the qhull baseline gets the
  // points hull_faces got.
  std::mt19937 rng{uint32_t(n)};
  std::normal_distribution<float> g(0, 5);
  std::vector<Vec3> p(n);
  for (Vec3& q : p) q = {g(rng), g(rng), g(rng)};
  return p;
}

void BM_hull_faces(benchmark::State& st) {
  std::vector<Vec3> p = cloud(size_t(st.range(0)));
  for (auto _ : st) benchmark::DoNotOptimize(hull::hull_faces(p).planes.data());
}
BENCHMARK(BM_hull_faces)->Arg(16)->Arg(32)->Arg(64)->Arg(128)->Unit(benchmark::kMicrosecond);

#ifdef TESK_HAVE_QHULL
void BM_hull_qhull_baseline(benchmark::State& st) {
  std::vector<Vec3> p = cloud(size_t(st.range(0)));
  std::vector<double> coords;
  for (const Vec3& q : p) coords.insert(coords.end(), {q.x, q.y, q.z});
  for (auto _ : st) {
    qhT qh_qh;
    qhT* qh = &qh_qh;
    qh_zero(qh, nullptr);
    char opts[] = "qhull";
    // False tells qhull that it does not own the coordinates, so the vector still frees them.
    qh_new_qhull(qh, 3, int(p.size()), coords.data(), False, opts, nullptr, stderr);
    benchmark::DoNotOptimize(qh->num_facets);
    // With !qh_ALL this frees only the long memory; qh_memfreeshort must follow to release the
    // short blocks, or each round would leak them.
    qh_freeqhull(qh, !qh_ALL);
    int a, b;
    qh_memfreeshort(qh, &a, &b);
  }
}
BENCHMARK(BM_hull_qhull_baseline)->Arg(16)->Arg(32)->Arg(64)->Arg(128)->Unit(benchmark::kMicrosecond);

size_t qhull_facets(const std::vector<double>& coords) {
  qhT qh_qh;
  qhT* qh = &qh_qh;
  qh_zero(qh, nullptr);
  char opts[] = "qhull";
  qh_new_qhull(qh, 3, int(coords.size() / 3), const_cast<double*>(coords.data()), False, opts, nullptr, stderr);
  // Read before the free calls, which clear the state that holds it.
  const size_t n = size_t(qh->num_facets);
  qh_freeqhull(qh, !qh_ALL);
  int a, b;
  qh_memfreeshort(qh, &a, &b);
  return n;
}

// Arg 0: the trigger-like piece; 1: the Gaussian cloud.
void BM_hull_faces_vs_qhull(benchmark::State& st) {
  std::vector<Vec3> p;
  if (st.range(0) == 0) {
    std::mt19937 rng{5};
    std::normal_distribution<float> g(0, 5);
    for (int i = 0; i < 500; ++i) {
      const Vec3 q{g(rng), g(rng), g(rng)};
      // Dividing by the length leaves a direction, which is then scaled. The 24 multiples of 21 go
      // to radius 200; the others go to 90 * (i % 7) / 7, so i = 8 lands at about 12.9 and i = 7
      // at the origin.
      p.push_back(q * ((i % 21 == 0 ? 200.0f : 90.0f * float(i % 7) / 7) / tesk::length(q)));
    }
  } else {
    p = cloud(500);
  }
  std::vector<double> coords;
  for (const Vec3& q : p) coords.insert(coords.end(), {q.x, q.y, q.z});
  double ours = 0, base = 0;
  for (auto _ : st) {
    auto t = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(hull::hull_faces(p).planes.data());
    ours += std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
    t = std::chrono::steady_clock::now();
    // The baseline's time includes qhull's setup and teardown, but not the conversion to doubles
    // above.
    benchmark::DoNotOptimize(qhull_facets(coords));
    base += std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
  }
  st.counters["ratio"] = ours / base;
  st.counters["base_pps"] = double(st.iterations() * p.size()) / base;
}
// The time printed per iteration covers both calls together; the comparison is in the counters.
BENCHMARK(BM_hull_faces_vs_qhull)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(1);
#endif

}  // namespace

BENCHMARK_MAIN();
