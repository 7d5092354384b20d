// Source 2 face emission and texture settling against the same work done plainly:
// emit_all of 20,000 placements at 8 threads against 1, and at 1 thread against a plain
// copy of the output vertices; Textures::settle of 200 textures at 8 threads against 1,
// and against encode_texture of the same images in a loop on one thread. Each reports
// "vs_base" (ours / baseline time) and the baseline's own throughput ("base_per_s").
#include <benchmark/benchmark.h>

#include <chrono>

#include "bench_util.h"
#include "core/pool.h"
#include "engines/source2/scene/emit/emit.h"
#include "engines/source2/scene/textures/textures.h"
#include "images/materials/finish.h"
#include "scene/report/options.h"

using namespace tesk_bake;
using namespace tesk_bake::source2;
using bench_util::seconds_since;
using Clock = std::chrono::steady_clock;

namespace {

template <typename Ours, typename Base>
void compare(benchmark::State& st, size_t items, size_t ours_threads, size_t base_threads, Ours&& ours, Base&& base) {
  tesk::pool::set_threads(base_threads);
  base();
  tesk::pool::set_threads(ours_threads);
  ours();
  double o = 0, b = 0;
  for (auto _ : st) {
    tesk::pool::set_threads(ours_threads);
    auto t0 = Clock::now();
    ours();
    const double s = seconds_since(t0);
    tesk::pool::set_threads(base_threads);
    auto t1 = Clock::now();
    base();
    b += seconds_since(t1);
    o += s;
    st.SetIterationTime(s);
  }
  st.counters["vs_base"] = o / b;
  st.counters["base_per_s"] = double(items) * double(st.iterations()) / b;
  tesk::pool::set_threads(0);
}

// 20,000 placements of 8 meshes of one 64-vertex draw call.
struct Placements {
  std::vector<std::shared_ptr<const mesh::Mesh>> meshes;
  std::vector<scene::Placed> placed;
  Placements() {
    for (int m = 0; m < 8; ++m) {
      auto mesh = std::make_shared<mesh::Mesh>();
      mesh::DrawCall d;
      for (uint32_t i = 0; i < 64; ++i) {
        d.positions.push_back({float(i % 8) + m, float(i / 8), float((i * 7) % 5)});
        d.normals.push_back({0, 0, 1});
        d.uvs.push_back({float(i) / 64, 0});
        d.colors.push_back({255, 200, 100, 255});
        d.tangents.push_back({1, 0, 0, 1});
      }
      for (uint32_t i = 0; i + 9 < 64; ++i) d.indices.insert(d.indices.end(), {i, i + 1, i + 8});
      mesh->draw_calls.push_back(std::move(d));
      meshes.push_back(std::move(mesh));
    }
    for (uint32_t i = 0; i < 20000; ++i) {
      scene::Placed p{.mesh = i % 8, .draw_call = 0, .tint = {0.8f, 0.9f, 1.0f}, .material = i % 5, .row = i};
      p.transform = scene::Transform{{{1, 0, 0, float(i)}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
      placed.push_back(p);
    }
  }
};

const Placements& placements() {
  static const Placements p;
  return p;
}

void emit_once() {
  const Placements& p = placements();
  ir::SceneModel model;
  scene::Emit e{.model = model};
  e.emit_all(p.placed, p.meshes);
  benchmark::DoNotOptimize(model.faces.size());
}

void BM_EmitAll8vs1(benchmark::State& st) { compare(st, 20000, 8, 1, emit_once, emit_once); }

// The output vertices copied without any of emission's work, one thread.
void BM_EmitAll1vsPlainCopy(benchmark::State& st) {
  const Placements& p = placements();
  compare(st, 20000, 1, 1, emit_once, [&] {
    std::vector<std::vector<ir::SceneVertex>> out;
    out.reserve(p.placed.size());
    for (const scene::Placed& q : p.placed) {
      const mesh::DrawCall& d = p.meshes[q.mesh]->draw_calls[0];
      std::vector<ir::SceneVertex> v(d.positions.size());
      for (size_t i = 0; i < v.size(); ++i) {
        v[i].position = {d.positions[i][0], d.positions[i][1], d.positions[i][2]};
        v[i].normal = {d.normals[i][0], d.normals[i][1], d.normals[i][2]};
        v[i].uv = d.uvs[i];
      }
      out.push_back(std::move(v));
    }
    benchmark::DoNotOptimize(out.size());
  });
}

scene::RgbaImage image_of(int i) {
  scene::RgbaImage img{std::vector<uint8_t>(128 * 128 * 4), 128, 128};
  for (size_t k = 0; k < img.pixels.size(); ++k) img.pixels[k] = uint8_t(k * 31 + i * 7 + (k >> 9));
  return img;
}

void settle_once() {
  scene::Textures t([](std::string_view) { return std::optional<resource::Resource>(); }, 0);
  std::vector<tesk::Material> used;
  for (int i = 0; i < 200; ++i) {
    tesk::Material m;
    m.texture = t.generated(image_of(i));
    used.push_back(m);
  }
  t.settle(used, bake::report::Options{});
  benchmark::DoNotOptimize(t.entries().size());
}

void BM_Settle8vs1(benchmark::State& st) { compare(st, 200, 8, 1, settle_once, settle_once); }

void BM_Settle8vsPlainEncode(benchmark::State& st) {
  compare(st, 200, 8, 1, settle_once, [] {
    const bake::report::Options o;
    for (int i = 0; i < 200; ++i)
      benchmark::DoNotOptimize(ir::encode_texture(bake::atlas::Loaded{image_of(i), std::nullopt}, 0, false, false, false, o));
  });
}

}  // namespace

BENCHMARK(BM_EmitAll8vs1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EmitAll1vsPlainCopy)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Settle8vs1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Settle8vsPlainEncode)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
