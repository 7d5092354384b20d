// Source 2 face emission and texture settling against the same work done plainly:
// emit_all of 20,000 placements at 8 threads against 1, and at 1 thread against a plain
// copy of the output vertices; Textures::settle of 200 textures at 8 threads against 1,
// and against encode_texture of the same images in a loop on one thread. Each reports
// "vs_base" (ours / baseline time) and the baseline's own throughput ("base_per_s").
// Probes::cube at 200,000 points of a 32 x 32 x 8 volume against a trilinear fetch of
// the same six faces from a dense float array, both on one thread.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

#include "bench_util.h"
#include "pool_compare.h"
#include "core/pool.h"
#include "engines/source2/scene/emit/emit.h"
#include "engines/source2/scene/probes/probes.h"
#include "engines/source2/scene/textures/textures.h"
#include "images/materials/finish.h"
#include "scene/report/options.h"

using namespace tesk_bake;
using namespace tesk_bake::source2;
using bench_util::seconds_since;
using Clock = std::chrono::steady_clock;

namespace {

using bench_util::compare_threads;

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

void BM_EmitAll8vs1(benchmark::State& st) { compare_threads(st, 20000, 8, 1, emit_once, emit_once); }

// The output vertices copied without any of emission's work, one thread.
void BM_EmitAll1vsPlainCopy(benchmark::State& st) {
  const Placements& p = placements();
  compare_threads(st, 20000, 1, 1, emit_once, [&] {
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

void BM_Settle8vs1(benchmark::State& st) { compare_threads(st, 200, 8, 1, settle_once, settle_once); }

void BM_Settle8vsPlainEncode(benchmark::State& st) {
  compare_threads(st, 200, 8, 1, settle_once, [] {
    const bake::report::Options o;
    for (int i = 0; i < 200; ++i)
      benchmark::DoNotOptimize(ir::encode_texture(bake::atlas::Loaded{image_of(i), std::nullopt}, 0, false, false, false, o));
  });
}

}  // namespace

// One 32 x 32 x 8 volume filling its atlas, and the same cubes as 18 floats a cell.
struct ProbeSet {
  probes::Probes p;
  std::vector<float> dense;
  std::vector<tesk::Vec3> points;
  static constexpr uint32_t NX = 32, NY = 32, NZ = 8;
  ProbeSet() {
    p.width = NX, p.height = NY, p.depth = NZ;
    p.volumes.push_back({{NX, NY, NZ}, {0, 0, 0}, {0, 0, 0}, 16, float(NX * NY * NZ) * 4096, 0});
    p.slices.assign(6 * NZ, texture::HdrImage{NX, NY, std::vector<float>(NX * NY * 3)});
    dense.resize(size_t(NX) * NY * NZ * 18);
    for (uint32_t f = 0; f < 6; ++f)
      for (uint32_t z = 0; z < NZ; ++z)
        for (uint32_t i = 0; i < NX * NY * 3; ++i) {
          const float v = float((f * 7 + z * 13 + i * 5) % 97) / 97;
          p.slices[f * NZ + z].rgb[i] = v;
          dense[(size_t(z) * NX * NY + i / 3) * 18 + f * 3 + i % 3] = v;
        }
    for (uint32_t i = 0; i < 200000; ++i)
      points.push_back({float((i * 37) % 5120) / 10, float((i * 53) % 5120) / 10, float((i * 11) % 1280) / 10});
  }
};

const ProbeSet& probe_set() {
  static const ProbeSet s;
  return s;
}

// The plain trilinear fetch over the dense cells of the same volume, clamped as the
// probes clamp.
probes::Faces dense_cube(const ProbeSet& s, const probes::Volume& v, tesk::Vec3 p) {
  const uint32_t n[3] = {v.size[0], v.size[1], v.size[2]};
  uint32_t i0[3], i1[3];
  float fr[3];
  for (int a = 0; a < 3; ++a) {
    const float t = std::clamp((p[a] - v.min[a]) / v.voxel - 0.5f, 0.0f, float(n[a] - 1));
    i0[a] = std::min(uint32_t(t), n[a] - 1);
    i1[a] = std::min(i0[a] + 1, n[a] - 1);
    fr[a] = t - float(i0[a]);
  }
  float acc[18] = {};
  for (int c = 0; c < 8; ++c) {
    float w = 1;
    uint32_t idx[3];
    for (int a = 0; a < 3; ++a) {
      const bool hi = c >> a & 1;
      w *= hi ? fr[a] : 1 - fr[a];
      idx[a] = hi ? i1[a] : i0[a];
    }
    const float* cell = &s.dense[((size_t(idx[2]) * n[1] + idx[1]) * n[0] + idx[0]) * 18];
    for (int k = 0; k < 18; ++k) acc[k] += w * cell[k];
  }
  probes::Faces out;
  for (int f = 0; f < 6; ++f) out[f] = {acc[3 * f], acc[3 * f + 1], acc[3 * f + 2]};
  return out;
}

void BM_ProbesCubeVsDenseTrilinear(benchmark::State& st) {
  const ProbeSet& s = probe_set();
  auto ours = [&] {
    for (const tesk::Vec3& p : s.points) benchmark::DoNotOptimize(s.p.cube(p));
  };
  auto base = [&] {
    for (const tesk::Vec3& p : s.points) benchmark::DoNotOptimize(dense_cube(s, s.p.volumes[0], p));
  };
  compare_threads(st, s.points.size(), 1, 1, ours, base);
}

BENCHMARK(BM_EmitAll8vs1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EmitAll1vsPlainCopy)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Settle8vs1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Settle8vsPlainEncode)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProbesCubeVsDenseTrilinear)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
