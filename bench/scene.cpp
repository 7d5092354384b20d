// Putting a level on the headless device (Mesa's CPU driver unless TESK_GPU_ADAPTER names
// another). BM_scene_upload: the GPU step of a level's upload (buffers, draw records,
// bind groups, block textures kept as they are) with its submission and wait, against
// queue writes of the same bytes into reused buffers; "vs_writes" is their time / ours
// (goal 0.7). BM_textures_decoded: material textures on a device without block formats,
// against `bc::decode` alone of the same levels; "vs_decode" (goal 0.8). The level is
// synthetic, about the size of a large OpenArena map: 1M vertices, 3M indices, 2000
// batches over 200 materials, 64 BC7 textures of 512x512 with their chains.
// Both sides run after a warm round, as a user opening one level after another: what
// decides the upload is touching memory the system has not backed yet (a page fault per
// 4 KiB, far dearer than the copy on a virtual machine), hence the device's spare memory.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "bc/bc.h"
#include "gpu/gpu.h"
#include "gpu/vk.h"
#include "level/level.h"
#include "renderer/renderer.h"
#include "scene/scene.h"

#include "gpu_device.h"

using namespace tesk_render;

namespace {

double since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

tesk::BakedImage bc7_chain(uint32_t side, uint32_t seed) {
  tesk::BakedImage im;
  im.width = im.height = side;
  im.encoding = tesk::ImageEncoding::Bc7;
  uint8_t mips = 0;
  uint64_t bytes = 0;
  for (uint32_t s = side; s >= 1; s /= 2, ++mips) bytes += uint64_t((s + 3) / 4) * ((s + 3) / 4) * 16;
  im.mips = mips;
  im.bytes.resize(size_t(bytes));
  for (auto& b : im.bytes) b = uint8_t(seed = seed * 1664525 + (1013904223 >> 8));
  return im;
}

const tesk::BakedLevel& big_level() {
  static tesk::BakedLevel l = [] {
    tesk::BakedLevel l;
    l.vertices.resize(1000000);
    for (size_t i = 0; i < l.vertices.size(); ++i) l.vertices[i].pos = {float(i % 1000), float(i / 1000), 0};
    l.indices.resize(3000000);
    for (size_t i = 0; i < l.indices.size(); ++i) l.indices[i] = uint32_t(i % l.vertices.size());
    for (uint32_t m = 0; m < 200; ++m) {
      tesk::Material mat;
      mat.texture = m % 64;
      l.materials.push_back(mat);
    }
    for (uint32_t b = 0; b < 2000; ++b) {
      tesk::Batch batch;
      batch.material = (b * 7) % 200;
      batch.first_index = b * 1500;
      batch.index_count = 1500;
      l.batches.push_back(batch);
    }
    for (uint32_t t = 0; t < 64; ++t) l.textures.push_back(bc7_chain(512, t + 1));
    return l;
  }();
  return l;
}

void BM_scene_upload(benchmark::State& st) {
  const gpu::Gpu& g = bench_gpu::device();
  const tesk::BakedLevel& l = big_level();
  tesk::file::Lighting lighting;
  auto r = renderer::Renderer::create(g);
  // The baseline writes the same bytes: vertices, indices, one draw slot per run, textures.
  scene::Plan p = scene::plan(l, lighting, scene::limits_of(g));
  std::vector<std::vector<uint8_t>> parts;
  parts.emplace_back(reinterpret_cast<const uint8_t*>(l.vertices.data()),
                     reinterpret_cast<const uint8_t*>(l.vertices.data() + l.vertices.size()));
  parts.emplace_back(reinterpret_cast<const uint8_t*>(l.indices.data()),
                     reinterpret_cast<const uint8_t*>(l.indices.data() + l.indices.size()));
  parts.emplace_back(p.draws.size() * 256, 0);
  for (const auto& t : l.textures) parts.push_back(t.bytes);
  std::vector<std::shared_ptr<gpu::Buffer>> buffers;
  uint64_t bytes = 0;
  for (const auto& part : parts) {
    buffers.push_back(gpu::create_buffer(g.device, part.size(), gpu::BUF_STORAGE, "bench"));
    bytes += part.size();
  }
  // Warm both paths after the baseline's buffers exist, so that neither takes the other's
  // released memory: a user loading levels one after another gets the last one's.
  { scene::Scene warm = scene::Scene::upload(r, l, lighting); }
  for (size_t i = 0; i < parts.size(); ++i) gpu::write_buffer(buffers[i], 0, parts[i]);
  gpu::wait_idle(g.device);
  double ours = 0, base = 0;
  for (auto _ : st) {
    auto t = std::chrono::steady_clock::now();
    {
      scene::Scene s = scene::Scene::upload(r, l, lighting);
      gpu::wait_idle(g.device);
      ours += since(t);
    }
    gpu::wait_idle(g.device);
    t = std::chrono::steady_clock::now();
    for (size_t i = 0; i < parts.size(); ++i) gpu::write_buffer(buffers[i], 0, parts[i]);
    gpu::wait_idle(g.device);
    base += since(t);
  }
  st.counters["vs_writes"] = base / ours;
  st.counters["writes_GiB_s"] = double(bytes) * double(st.iterations()) / base / double(1ull << 30);
  st.counters["ours_GiB_s"] = double(bytes) * double(st.iterations()) / ours / double(1ull << 30);
}
BENCHMARK(BM_scene_upload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

void BM_textures_decoded(benchmark::State& st) {
  gpu::Gpu g = bench_gpu::device();
  g.bc_textures = false;
  std::vector<tesk::BakedImage> images;
  for (uint32_t t = 0; t < 16; ++t) images.push_back(bc7_chain(512, t + 7));
  uint64_t texels = 0;
  for (uint32_t s = 512; s >= 1; s /= 2) texels += uint64_t(s) * s * 16;
  {
    // Warm with the whole set: the memory and staging of the last set are then reused,
    // as they are for a user opening one level after another.
    std::vector<textures::Uploaded> warm;
    for (const auto& im : images) warm.push_back(*textures::upload(g, im, true, true, 0, "texture"));
    gpu::wait_idle(g.device);
  }
  gpu::wait_idle(g.device);
  double ours = 0, base = 0;
  std::vector<uint8_t> out;
  for (auto _ : st) {
    auto t = std::chrono::steady_clock::now();
    {
      std::vector<textures::Uploaded> kept;
      for (const auto& im : images) kept.push_back(*textures::upload(g, im, true, true, 0, "texture"));
      gpu::wait_idle(g.device);
      ours += since(t);
    }
    t = std::chrono::steady_clock::now();
    for (const auto& im : images) {
      uint64_t at = 0;
      for (uint32_t m = 0; m < im.mips; ++m) {
        uint32_t s = std::max(im.width >> m, 1u);
        uint64_t size = uint64_t((s + 3) / 4) * ((s + 3) / 4) * 16;
        out = tesk::bc::decode(tesk::bc::Block::Bc7, s, s, {im.bytes.data() + at, size_t(size)});
        benchmark::DoNotOptimize(out.data());
        at += size;
      }
    }
    base += since(t);
  }
  st.counters["vs_decode"] = base / ours;
  st.counters["decode_Mtexel_s"] = double(texels) * double(st.iterations()) / base / 1e6;
  st.counters["ours_Mtexel_s"] = double(texels) * double(st.iterations()) / ours / 1e6;
}
BENCHMARK(BM_textures_decoded)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

}  // namespace

BENCHMARK_MAIN();
