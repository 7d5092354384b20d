// Collision world: rays and box sweeps per second through the grids against testing
// every collider, on one synthetic world of 50,000 colliders, the world build time,
// and the conversion of a hull of 32,000 faces against walking its faces alone.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <random>

#include "sim/types.h"
#include "trace/convex.h"
#include "trace/world.h"
#include "worlds.h"

using namespace tesk_trace;

namespace {

using tesk_trace::fixtures::Rng;
using tesk_trace::fixtures::box;
using tesk_trace::fixtures::soup;


const Vec3 LO{0, 0, 0}, HI{30000, 2000, 30000};


// Instance colliders name their mesh by its index in `models`, so the order there is part of the
// data.
struct Level {
  std::vector<tesk::BakedCollider> colliders;
  std::vector<tesk::BakedCollisionModel> models;
};

// The parts add up to 43,000 + 5,000 + 1,300 + 580 + 100 + 19 + 1 = 50,000 colliders. All draws
// come from one generator in sequence, so a draw added early changes everything placed after it.
Level make_level() {
  Rng r;
  Level L;
  auto& cs = L.colliders;
  for (int i = 0; i < 3; ++i) {
    tesk::BakedCollisionModel m;
    m.mesh = soup(r, 150 + 100 * i, splat(-80), splat(80), 30);
    L.models.push_back(std::move(m));
  }
  while (cs.size() < 43000) {
    Vec3 lo = r.in(LO, HI);
    cs.push_back(box(lo, lo + r.in({16, 16, 16}, {512, 512, 512})));
  }
  for (int i = 0; i < 5000; ++i) {
    Vec3 c = r.in(LO, HI), h = r.in({16, 16, 16}, {200, 200, 200});
    cs.push_back(tesk_trace::fixtures::rotated_box(c, h, r.rotation()));
  }
  for (int i = 0; i < 1300; ++i) {
    Vec3 c = r.in(LO, HI);
    tesk::BakedMesh m = soup(r, 40, c, c + splat(300), 40);
    // The inverted start lets the first vertex set both corners. The bounds have to be taken
    // before `m` is moved into the shape below.
    Vec3 lo = splat(F32_MAX), hi = splat(-F32_MAX);
    for (const auto& v : m.vertices) {
      lo = vmin(lo, v);
      hi = vmax(hi, v);
    }
    tesk::BakedCollider col;
    col.shape = std::move(m);
    col.lo = lo;
    col.hi = hi;
    cs.push_back(std::move(col));
  }
  // Placed copies of the three models, taken in turn. The bounds come from the turned and moved
  // vertices, with no scaling step because the scale is 1, and are then widened by 60 on every
  // side.
  for (int i = 0; i < 580; ++i) {
    uint32_t model = uint32_t(i % 3);
    Vec3 pos = r.in(LO, HI);
    Quat q = r.rotation();
    Vec3 lo = splat(F32_MAX), hi = splat(-F32_MAX);
    for (const auto& v : L.models[model].mesh.vertices) {
      Vec3 p = pos + rotate(q, v);
      lo = vmin(lo, p);
      hi = vmax(hi, p);
    }
    tesk::BakedCollider col;
    col.shape = tesk::ColliderInstance{model, pos, {q.x, q.y, q.z, q.w}, {1, 1, 1}};
    col.lo = lo - splat(60);
    col.hi = hi + splat(60);
    cs.push_back(std::move(col));
  }
  // Long thin walls, along x for odd `i` and along z for even. At up to 20,000 long, one can cross
  // two thirds of the 30,000 range.
  for (int i = 0; i < 100; ++i) {
    Vec3 lo = r.in(LO, HI);
    cs.push_back(box(lo, lo + (i % 2 ? Vec3{r.uni(5000, 20000), 300, 32} : Vec3{32, 300, r.uni(5000, 20000)})));
  }
  for (int i = 0; i < 19; ++i) {
    Vec3 lo = r.in(LO, HI);
    auto d = box(lo, lo + Vec3{64, 128, 8});
    d.door = uint32_t(i);
    cs.push_back(std::move(d));
  }
  // The floor, its top at y = 0, reaches far past the range on x and z, so it lies under every
  // start point.
  cs.push_back(box({-100000, -40, -100000}, {100000, 0, 100000}));
  return L;
}

// `world` is built from `level`, and members are initialised in declaration order, so `level` has
// to stay first.
struct Fixture {
  Level level = make_level();
  World world = World::from_baked_with_models(level.colliders, level.models, {}, {});
  std::vector<std::pair<Vec3, Vec3>> rays, boxes;

  Fixture() {
    Rng r;
    // The count is a power of two, which the `& 4095` in the query loops relies on; change them
    // together.
    for (int i = 0; i < 4096; ++i) {
      Vec3 o = r.in(LO, HI);
      // The small x offset keeps an all-zero draw from giving a zero direction. The direction is
      // not normalised.
      Vec3 d = r.in(splat(-1), splat(1)) + Vec3{0.001f, 0, 0};
      rays.push_back({o, d});
      Vec3 s = r.in(LO, HI);
      // Every fourth sweep goes straight down and the others run nearly level. Braces evaluate the
      // draws left to right, so the axes get them in a fixed order.
      Vec3 dir = i % 4 == 0 ? Vec3{0, -1, 0} : *normalized(Vec3{r.uni(-1, 1), r.uni(-0.2f, 0.2f), r.uni(-1, 1)});
      boxes.push_back({s, s + dir * r.uni(64, 1024)});
    }
  }
};

// Built on the first call, which each user makes before its timing loop, so the set-up is not
// measured.
Fixture& fixture() {
  static Fixture f;
  return f;
}

const Vec3 PLAYER{15, 28, 15};

void BM_WorldBuild(benchmark::State& state) {
  const Level& L = fixture().level;
  for (auto _ : state) {
    // `w` is destroyed at the end of each pass, so the time includes tearing the world down.
    World w = World::from_baked_with_models(L.colliders, L.models, {}, {});
    benchmark::DoNotOptimize(w.base.get());
  }
  state.counters["colliders"] = double(L.colliders.size());
}

const tesk::BakedHull& big_hull() {
  static const tesk::BakedHull h = tesk_trace::fixtures::many_faced_hull();
  return h;
}

// The baseline: the hull's faces walked and oriented, which any conversion needs.
void BM_HullFaces(benchmark::State& state) {
  const tesk::BakedHull& h = big_hull();
  for (auto _ : state) {
    auto faces = hull_faces(h);
    benchmark::DoNotOptimize(faces.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_HullConvert(benchmark::State& state) {
  const tesk::BakedHull& h = big_hull();
  tesk::BakedCollider c;
  c.shape = h;
  size_t planes = 0;
  bool enabled = false;
  for (auto _ : state) {
    Collider t = collider_of_with(c, {});
    // `std::get` throws if the conversion yields a shape other than `Planes`. The counters below
    // show the last iteration's result.
    planes = std::get<Planes>(t.shape).planes.size();
    enabled = t.enabled;
    benchmark::DoNotOptimize(t);
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
  state.counters["faces"] = double(h.sizes.size());
  state.counters["planes"] = double(planes);
  state.counters["kept"] = enabled ? 1 : 0;
}

// Each route starts at query 0 and wraps after 4,096. The library picks the iteration count by
// time, so a slow route may cover only the first queries and its hit share can differ slightly.
template <Route R>
void BM_Ray(benchmark::State& state) {
  Fixture& f = fixture();
  size_t i = 0, hits = 0;
  for (auto _ : state) {
    const auto& q = f.rays[i++ & 4095];
    auto h = ray_via(f.world, R, q.first, q.second, 2000);
    hits += h.has_value();
    benchmark::DoNotOptimize(h);
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
  state.counters["hit_share"] = double(hits) / double(std::max<size_t>(i, 1));
}

template <Route R>
void BM_Box(benchmark::State& state) {
  Fixture& f = fixture();
  size_t i = 0, hits = 0;
  for (auto _ : state) {
    const auto& q = f.boxes[i++ & 4095];
    Trace t = trace_box_via(f.world, R, PLAYER, q.first, q.second, 0.125f);
    hits += t.collider.has_value();
    benchmark::DoNotOptimize(t);
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
  // `i` equals the number of sweeps run; the floor of 1 avoids dividing by zero.
  state.counters["hit_share"] = double(hits) / double(std::max<size_t>(i, 1));
}

BENCHMARK(BM_WorldBuild)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HullFaces)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HullConvert)->Unit(benchmark::kMillisecond);
// `RatioReporter` looks these names up as text. A renamed case, or an option that extends the name
// such as `UseRealTime`, silently drops its summary line.
BENCHMARK(BM_Ray<Route::Walk>)->Name("BM_Ray/grids");
BENCHMARK(BM_Ray<Route::Auto>)->Name("BM_Ray/auto");
BENCHMARK(BM_Ray<Route::Every>)->Name("BM_Ray/every_collider");
BENCHMARK(BM_Box<Route::Walk>)->Name("BM_Box/grids");
BENCHMARK(BM_Box<Route::Auto>)->Name("BM_Box/auto");
BENCHMARK(BM_Box<Route::Every>)->Name("BM_Box/every_collider");

// Prints the grid-to-every-collider speed ratios after the usual table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      auto it = r.counters.find("items_per_second");
      // This rate is over CPU time by default, while `seconds_` holds wall time. Repetitions share
      // a name, so the last one stays.
      if (it != r.counters.end()) rate_[r.benchmark_name()] = it->second.value;
      // The accumulated time is in seconds over all iterations, whatever unit the table shows: 2.5
      // s over 10 iterations gives 0.25, printed as 250.0 ms.
      if (r.iterations > 0) seconds_[r.benchmark_name()] = r.real_accumulated_time / double(r.iterations);
      auto c = r.counters.find("colliders");
      if (c != r.counters.end()) colliders_ = c->second.value;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    // `count` is checked first because `operator[]` would insert a zero for a benchmark that a
    // filter left out.
    if (seconds_.count("BM_WorldBuild"))
      std::printf("world build: %.1f ms for %.0f colliders (%.0f colliders/s)\n", seconds_["BM_WorldBuild"] * 1e3,
                  colliders_, colliders_ / seconds_["BM_WorldBuild"]);
    if (seconds_.count("BM_HullConvert") && seconds_.count("BM_HullFaces"))
      std::printf("32,000-face hull: converted in %.1f ms, faces walked in %.1f ms (%.0f hulls/s): %.1fx\n",
                  seconds_["BM_HullConvert"] * 1e3, seconds_["BM_HullFaces"] * 1e3, 1 / seconds_["BM_HullFaces"],
                  seconds_["BM_HullConvert"] / seconds_["BM_HullFaces"]);
    for (const char* kind : {"BM_Ray", "BM_Box"}) {
      std::string g = std::string(kind) + "/grids", e = std::string(kind) + "/every_collider";
      // Both routes must have run. For example, 500,000/s against 250/s prints 2000.0x.
      if (rate_.count(g) && rate_.count(e) && rate_[e] > 0)
        std::printf("%s: %.0f/s through the grids, %.0f/s testing every collider: %.1fx\n", kind, rate_[g], rate_[e],
                    rate_[g] / rate_[e]);
    }
  }

 private:
  std::map<std::string, double> rate_, seconds_;
  double colliders_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  // Takes the library's flags, such as the filter, out of `argv`, so it has to come before the
  // run.
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
}
