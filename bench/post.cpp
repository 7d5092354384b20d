// The assembly's post chain, from "sim world" to "minimap", on a synthetic level of
// 50,000 colliders with a 2048 x 2048 lightmap page, at all threads against the same
// chain on 1 thread (goal: speed-up at least 0.6 x threads, up to 8).
//
// BM_assemble_no_post: `assemble` with no_post of a scene of 2 million triangles in
// 20,000 faces (each with its own 8 x 8 lightmap tile) and 32 probes of 128, at all
// threads against 1 thread (goal: speed-up at least 0.6 x threads, up to 8); each side
// is the fastest of three rounds.
//
// Counters: "speedup" (1-thread time / all-thread time), "goal", "base_per_s" (chains
// a second on 1 thread) and each stage's share of the all-thread time ("share_*";
// acoustics is the time between "sun visibility" and "deathmatch spawns").
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>

#include "assembly/assemble/assemble.h"
#include "assembly/assemble/post.h"
#include "core/pool.h"
#include "images/cubemap/cubemap.h"
#include "scene/report/options.h"
#include "scene/report/report.h"
#include "yard.h"

namespace {

using Clock = std::chrono::steady_clock;

const tesk::BakedLevel& level() {
  static const tesk::BakedLevel l = [] {
    tesk_bake::testing::YardShape shape;
    shape.page = 2048;
    shape.floor_cells = 64;
    shape.half = 4096;
    shape.crates = 50000 - 6;
    return tesk_bake::testing::yard(shape);
  }();
  return l;
}

struct Timed {
  double seconds = 0;
  std::map<std::string, double> stages;
};

// One chain on a fresh copy of the level; stage times from the progress calls.
Timed chain(size_t threads) {
  tesk::pool::set_threads(threads);
  tesk::BakedLevel l = level();
  tesk_bake::bake::report::Options options;
  tesk_bake::bake::report::Report report;
  Timed t;
  std::string current;
  Clock::time_point mark = Clock::now();
  const Clock::time_point start = mark;
  auto progress = [&](std::string_view s, float) {
    std::string stage(s);
    if (stage.rfind("acoustic", 0) == 0) stage = "acoustics";
    if (stage == current) return;
    const Clock::time_point now = Clock::now();
    if (!current.empty()) t.stages[current] += std::chrono::duration<double>(now - mark).count();
    current = stage;
    mark = now;
  };
  tesk_bake::assemble::post(l, {}, options, report, progress);
  const Clock::time_point end = Clock::now();
  if (!current.empty()) t.stages[current] += std::chrono::duration<double>(end - mark).count();
  t.seconds = std::chrono::duration<double>(end - start).count();
  benchmark::DoNotOptimize(l);
  return t;
}

void BM_post_chain(benchmark::State& st) {
  (void)level();
  const size_t all = std::min<size_t>(tesk::pool::thread_budget(), 8);
  for (auto _ : st) {
    const Timed one = chain(1);
    const Timed many = chain(all);
    st.SetIterationTime(many.seconds);
    st.counters["threads"] = double(all);
    st.counters["speedup"] = one.seconds / many.seconds;
    st.counters["goal"] = 0.6 * double(all);
    st.counters["base_per_s"] = 1.0 / one.seconds;
    for (const auto& [name, s] : many.stages) {
      std::string key = "share_" + name;
      for (char& c : key)
        if (c == ' ') c = '_';
      st.counters[key] = s / many.seconds;
      std::printf("  %-18s %6.1f%%  (1 thread %.3f s, %zu threads %.3f s)\n", name.c_str(),
                  100.0 * s / many.seconds, one.stages.count(name) ? one.stages.at(name) : 0.0, all, s);
    }
  }
  tesk::pool::set_threads(0);
}
BENCHMARK(BM_post_chain)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

struct NoSky : tesk_bake::ir::SkySource {
  std::optional<std::pair<std::string, float>> pick(bool, std::string_view) const override { return {}; }
  tesk_bake::cubemap::Cube load(std::string_view, uint32_t) const override {
    return tesk_bake::cubemap::Cube::black(4);
  }
};

// 20,000 faces of a 10 x 5 quad grid each (100 triangles), spread over a square.
tesk_bake::ir::Scene big_scene() {
  namespace ir = tesk_bake::ir;
  ir::Scene s;
  s.name = "big";
  s.materials.resize(8);
  s.white_vertex.assign(8, 0);
  s.models.resize(1);
  ir::SceneModel& m = s.models[0];
  for (uint32_t f = 0; f < 20000; ++f) {
    ir::SceneFace face;
    const float ox = float(f % 200) * 80, oy = float(f / 200) * 80;
    for (int j = 0; j <= 5; ++j)
      for (int i = 0; i <= 10; ++i) {
        ir::SceneVertex v;
        v.position = {ox + float(i) * 6, oy + float(j) * 12, float((i * 7 + j * 3) % 5)};
        v.normal = {0, 0, 1};
        v.uv = {float(i) / 10, float(j) / 5};
        v.lightmap_uv = {float(i) / 10, float(j) / 5};
        face.vertices.push_back(v);
      }
    for (uint32_t j = 0; j < 5; ++j)
      for (uint32_t i = 0; i < 10; ++i) {
        const uint32_t a = j * 11 + i, b = a + 1, c = a + 11, d = c + 1;
        face.indices.insert(face.indices.end(), {a, b, d, a, d, c});
      }
    face.lighting = 1;
    face.lightmap = f;
    face.material = f % 8;
    face.normal = tesk::Vec3{0, 0, 1};
    m.push_face_fog(std::move(face), tesk_bake::ir::NONE, std::nullopt);
    ir::LightmapTile t;
    t.width = t.height = 8;
    t.texels.assign(64, ir::Rgb{float(f % 7) / 7, 0.5f, 0.25f});
    s.lightmap_tiles.push_back(std::move(t));
  }
  m.bounds = {tesk::Vec3{0, 0, 0}, tesk::Vec3{16000, 8000, 5}};
  s.jobs = {{.model = 0}};
  for (int p = 0; p < 32; ++p) {
    ir::SceneProbe probe;
    probe.size = 128;
    for (size_t k = 0; k < 6; ++k) probe.faces[k].assign(128 * 128 * 3, 0.1f * float(k + 1) + 0.01f * float(p));
    s.probes.push_back(std::move(probe));
  }
  return s;
}

Timed assembly(size_t threads) {
  tesk::pool::set_threads(threads);
  tesk_bake::ir::Scene scene = big_scene();
  tesk_bake::bake::report::Options options;
  options.no_post = true;
  tesk_bake::bake::report::Report report;
  Timed t;
  std::string current;
  Clock::time_point mark = Clock::now();
  const Clock::time_point start = mark;
  auto progress = [&](std::string_view s, float) {
    if (s == current) return;
    const Clock::time_point now = Clock::now();
    if (!current.empty()) t.stages[current] += std::chrono::duration<double>(now - mark).count();
    current = std::string(s);
    mark = now;
  };
  auto out = tesk_bake::assemble::assemble(std::move(scene), NoSky{}, options, report, progress);
  const Clock::time_point end = Clock::now();
  if (!current.empty()) t.stages[current] += std::chrono::duration<double>(end - mark).count();
  t.seconds = std::chrono::duration<double>(end - start).count();
  benchmark::DoNotOptimize(out);
  return t;
}

void BM_assemble_no_post(benchmark::State& st) {
  const size_t all = std::min<size_t>(tesk::pool::thread_budget(), 8);
  for (auto _ : st) {
    // The fastest of three rounds of each, taken in turns, so that a shared machine's
    // passing load weighs on neither side alone.
    Timed one, many;
    for (int round = 0; round < 3; ++round) {
      Timed a = assembly(1);
      if (round == 0 || a.seconds < one.seconds) one = std::move(a);
      Timed b = assembly(all);
      if (round == 0 || b.seconds < many.seconds) many = std::move(b);
    }
    st.SetIterationTime(many.seconds);
    st.counters["threads"] = double(all);
    st.counters["speedup"] = one.seconds / many.seconds;
    st.counters["goal"] = 0.6 * double(all);
    st.counters["base_per_s"] = 1.0 / one.seconds;
    for (const auto& [name, s] : many.stages)
      std::printf("  %-18s %6.1f%%  (1 thread %.3f s, %zu threads %.3f s)\n", name.c_str(), 100.0 * s / many.seconds,
                  one.stages.count(name) ? one.stages.at(name) : 0.0, all, s);
  }
  tesk::pool::set_threads(0);
}
BENCHMARK(BM_assemble_no_post)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
