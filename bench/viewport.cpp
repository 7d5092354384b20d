// The viewport on a baked level (TESK_BENCH_LEVEL, the oa_ctf2 bake of the fast preset:
// the test fixture leaves one in build/.../tesk-app/real-levels), on the headless device.
// - BM_ViewportDraw: one `Viewport::draw` of 1280 x 720 from the first camera against
//   `Renderer::encode` and the submission of the same frame without the viewport, each
//   waited for. Goal: ratio at most 1.1.
// - BM_ViewportOpen: `Viewport::open` to the scene message against `LevelFile::read` and
//   `Scene::load` of the same file on one thread; the times to the debug data and to the
//   findings are reported beside it. Goal: ratio at most 1.05.
// - BM_LitFrame: the lit 1280 x 720 frame of the level (TESK_BENCH_LEVEL names the
//   largest level at hand) from its first camera against a post-only frame of that size
//   (no level), each submitted and waited for. Goal: ratio at most 12. "floor_vs_post"
//   is the same frame with the level's geometry drawn by the cheapest program the
//   renderer has, against the same post-only frame: the least this device allows.
// - BM_DecodedUpload: the level's textures put on this CPU device decoded to RGBA8
//   against the same textures as block data; the extra time against the level library's
//   BC decode of the same levels of the same images. Goal: ratio at most 1.2.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "bench_util.h"
#include "bc/bc.h"
#include "bc/image.h"
#include "core/pool.h"
#include "file/level_file.h"
#include "level/build.h"
#include "level/blobs.h"
#include "level/level.h"
#include "scene/plan.h"
#include "scene/scene.h"
#include "textures/textures.h"
#include "gpu/vk.h"
#include "gpu_device.h"
#include "renderer/renderer.h"
#include "shell/window/frame.h"
#include "stills/stills.h"
#include "ui/ui.h"
#include "viewport/core/viewport.h"

namespace {

using namespace tesk_app;
using bench_util::seconds_since;

const char* level_or_skip(benchmark::State& state) {
  const char* path = std::getenv("TESK_BENCH_LEVEL");
  if (!path) state.SkipWithError("set TESK_BENCH_LEVEL to a baked level (oa_ctf2, fast preset)");
  return path;
}

// The level on the GPU as the load thread makes it.
std::unique_ptr<view::Loaded> loaded_of(const char* path, const tesk_render::gpu::Gpu& g) {
  tesk::Unbounded<view::SceneMsg> scene;
  tesk::Unbounded<view::DataMsg> data;
  view::load(path, scene, data, g, [] {});
  auto m = scene.try_recv();
  if (!m || !std::holds_alternative<std::unique_ptr<view::Loaded>>(*m)) return nullptr;
  return std::move(std::get<std::unique_ptr<view::Loaded>>(*m));
}

void BM_ViewportDraw(benchmark::State& state) {
  const char* path = level_or_skip(state);
  if (!path) return;
  const auto& g = bench_gpu::device();
  tesk_render::ui::Renderer painter(g);
  const std::optional<shell::RenderState> rs = shell::RenderState{&g, &painter};
  view::Viewport v = view::Viewport::create(g, {}, 0);
  v.loaded = loaded_of(path, g);
  if (!v.loaded) {
    state.SkipWithError("the level did not load");
    return;
  }
  v.reset_camera();
  const std::array<uint32_t, 2> size{1280, 720};
  // The baseline: the same renderer and scene into a target of the same size.
  auto base_target = tesk_render::stills::Target::create(g, size);
  const tesk_render::renderer::RenderView rv{};
  v.draw(rs, size);  // the target, the exposure measurement
  tesk_render::gpu::wait_idle(g.device);
  double ours = 0, base = 0;
  for (auto _ : state) {
    auto t = std::chrono::steady_clock::now();
    v.draw(rs, size);
    tesk_render::gpu::wait_idle(g.device);
    ours += seconds_since(t);

    t = std::chrono::steady_clock::now();
    tesk_render::gpu::Encoder enc(g.device, "");
    v.loaded->renderer.encode(enc, &v.loaded->scene, v.camera, rv, base_target.view, size);
    tesk_render::gpu::submit(g.device, enc);
    tesk_render::gpu::wait_idle(g.device);
    base += seconds_since(t);
  }
  state.counters["ratio"] = ours / base;
  state.counters["viewport_ms"] = ours * 1e3 / double(state.iterations());
  state.counters["baseline_ms"] = base * 1e3 / double(state.iterations());
  state.counters["baseline_fps"] = double(state.iterations()) / base;
}
BENCHMARK(BM_ViewportDraw)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

void BM_ViewportOpen(benchmark::State& state) {
  const char* path = level_or_skip(state);
  if (!path) return;
  const auto& g = bench_gpu::device();
  // Best of the iterations on each side; the times to data and findings are means.
  double ours = 1e300, base = 1e300, to_data = 0, to_findings = 0, blob_check = 1e300;
  for (auto _ : state) {
    view::Viewport v = view::Viewport::create(g, {}, 0);
    std::vector<std::thread> threads;
    v.spawn = [&](std::function<void()> body) {
      threads.emplace_back(std::move(body));
      return true;
    };
    auto t = std::chrono::steady_clock::now();
    v.open(path, [] {});
    // The drain a frame does, without drawing.
    auto poll = [&] {
      if (v.scene_rx) {
        if (auto m = v.scene_rx->try_recv()) {
          v.scene_rx.reset();
          if (auto* l = std::get_if<std::unique_ptr<view::Loaded>>(&*m)) v.loaded = std::move(*l);
        }
      }
    };
    while (!v.loaded) {
      poll();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ours = std::min(ours, seconds_since(t));
    // The rest through `show`'s drain: data, then the findings.
    while (v.data_rx || v.check_rx) {
      const bool had_data = v.data != nullptr;
      v.drain([] {});
      if (!had_data && v.data) to_data += seconds_since(t);
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    to_findings += seconds_since(t);
    for (auto& th : threads) th.join();

    t = std::chrono::steady_clock::now();
    {
      const auto file = tesk::file::LevelFile::read(path);
      auto r = tesk_render::renderer::Renderer::create(g);
      auto s = tesk_render::scene::Scene::load(r, file);
      benchmark::DoNotOptimize(s.stats.draw_count);
    }
    base = std::min(base, seconds_since(t));
    // What the load thread does beside: the look for blobs the file's own stores lack.
    const auto file = tesk::file::LevelFile::read(path);
    t = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(tesk::file::missing_of(file, tesk::file::blob_refs(file)).size());
    blob_check = std::min(blob_check, seconds_since(t));
  }
  const double n = double(state.iterations());
  state.counters["ratio"] = ours / base;
  state.counters["scene_ms"] = ours * 1e3;
  state.counters["baseline_ms"] = base * 1e3;
  state.counters["to_data_ms"] = to_data * 1e3 / n;
  state.counters["blob_check_ms"] = blob_check * 1e3;
  state.counters["to_findings_ms"] = to_findings * 1e3 / n;
}
BENCHMARK(BM_ViewportOpen)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_LitFrame(benchmark::State& state) {
  const char* path = level_or_skip(state);
  if (!path) return;
  const auto& g = bench_gpu::device();
  const tesk_render::gpu::Gpu& gpu = g;
  view::Viewport v = view::Viewport::create(g, {}, 0);
  v.loaded = loaded_of(path, g);
  if (!v.loaded) {
    state.SkipWithError("the level did not load");
    return;
  }
  v.reset_camera();
  const std::array<uint32_t, 2> size{1280, 720};
  auto target = tesk_render::stills::Target::create(gpu, size);
  auto& r = v.loaded->renderer;
  tesk_render::renderer::RenderView rv{};
  auto frame = [&](const tesk_render::scene::Scene* scene) {
    const auto t = std::chrono::steady_clock::now();
    tesk_render::gpu::Encoder enc(gpu.device, "");
    const bool due = r.encode(enc, scene, v.camera, rv, target.view, size);
    tesk_render::gpu::submit(gpu.device, enc);
    if (due && scene) r.calibrate(v.loaded->scene);
    tesk_render::gpu::wait_idle(gpu.device);
    return seconds_since(t);
  };
  frame(&v.loaded->scene);  // the exposure measurement
  frame(nullptr);
  // The floor: the frame with the level's geometry drawn by the cheapest program the
  // renderer has (the wire view's: position only, one constant colour) filled, depth
  // tested and written, back faces culled, no blending, then the post pass. What is left
  // of a lit frame on this device whatever the shading costs.
  const auto& pl = r.pipelines;
  std::shared_ptr<tesk_render::gpu::Pipeline> flat;
  if (pl.wire_vs && pl.wire_fs && pl.wire_layout) {
    tesk_render::gpu::RenderPipelineDesc d;
    d.label = "flat";
    d.layout = pl.wire_layout;
    d.vs = pl.wire_vs;
    d.fs = pl.wire_fs;
    d.vertex_stride = tesk_render::pipelines::WORLD_STRIDE;
    d.attributes = {{0, VK_FORMAT_R32G32B32_SFLOAT, 0}};
    d.cull = VK_CULL_MODE_BACK_BIT;
    d.dynamic_front_face = true;
    d.depth = true;
    d.depth_write = true;
    d.depth_compare = VK_COMPARE_OP_GREATER_OR_EQUAL;
    d.color = VK_FORMAT_R16G16B16A16_SFLOAT;
    flat = tesk_render::gpu::create_render_pipeline(gpu.device, d);
  }
  const tesk_render::scene::Scene& sc = v.loaded->scene;
  auto floor_frame = [&] {
    const auto t = std::chrono::steady_clock::now();
    tesk_render::gpu::Encoder enc(gpu.device, "");
    {
      // The frame record written and the targets cleared as a lit frame does.
      tesk_render::renderer::RenderView none = rv;
      none.surfaces = false;
      none.sky = false;
      r.encode(enc, &sc, v.camera, none, target.view, size);
    }
    {
      auto pass = enc.begin_render_loaded("flat", r.targets->hdr_view, r.targets->depth_view);
      pass.set_bind_group(0, sc.frame_bind);
      pass.set_pipeline(flat);
      auto all = [&](const std::vector<tesk_render::scene::DrawRun>& list,
                     const std::shared_ptr<tesk_render::gpu::Buffer>& vb,
                     const std::shared_ptr<tesk_render::gpu::Buffer>& ib) {
        if (!vb || !ib) return;
        pass.set_vertex_buffer(vb);
        pass.set_index_buffer(ib);
        int face = -1;
        for (const auto& run : list) {
          uint32_t offset = run.offset;
          if (int(run.mirrored) != face) pass.set_front_face(run.mirrored), face = int(run.mirrored);
          pass.set_bind_group(1, sc.draw_bind, {&offset, 1});
          pass.draw_indexed(run.first, run.count);
        }
      };
      all(sc.world_runs, sc.world_vertices, sc.world_indices);
      all(sc.prop_runs, sc.prop_vertices, sc.prop_indices);
      pass.end();
    }
    tesk_render::gpu::submit(gpu.device, enc);
    tesk_render::gpu::wait_idle(gpu.device);
    return seconds_since(t);
  };
  double lit = 1e300, post = 1e300, no_sky = 1e300, floor = 1e300;
  tesk_render::renderer::Counts counts;
  for (auto _ : state) {
    lit = std::min(lit, frame(&v.loaded->scene));
    counts = r.counts;
    post = std::min(post, frame(nullptr));
    rv.sky = false;
    no_sky = std::min(no_sky, frame(&v.loaded->scene));
    rv.sky = true;
    if (flat && flat->valid()) floor = std::min(floor, floor_frame());
  }
  state.counters["ratio"] = lit / post;
  if (floor < 1e300) {
    state.counters["floor_ms"] = floor * 1e3;
    state.counters["floor_vs_post"] = floor / post;  // the least `ratio` can be here
  }
  state.counters["lit_ms"] = lit * 1e3;
  state.counters["post_ms"] = post * 1e3;
  state.counters["post_fps"] = 1 / post;
  state.counters["lit_without_sky_ms"] = no_sky * 1e3;
  state.counters["draws"] = double(counts.draws);
  state.counters["triangles"] = double(counts.triangles);
}
BENCHMARK(BM_LitFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(6);

void BM_DecodedUpload(benchmark::State& state) {
  const char* path = level_or_skip(state);
  if (!path) return;
  const auto& g = bench_gpu::device();
  if (!g.decode_bc) {
    state.SkipWithError("the device is not a CPU device: nothing is decoded");
    return;
  }
  const auto file = tesk::file::LevelFile::read(path);
  const tesk::BakedLevel level = tesk::file::level_at_hand(file);
  tesk_render::gpu::Gpu blocks = g;
  blocks.decode_bc = false;
  auto decoded_r = tesk_render::renderer::Renderer::create(g);
  auto blocks_r = tesk_render::renderer::Renderer::create(blocks);
  const tesk::file::Lighting none;
  // Whole (to the device idle) and the recording alone, until `upload` returns.
  auto load = [&](tesk_render::renderer::Renderer& r, double& recorded) {
    const auto t = std::chrono::steady_clock::now();
    auto s = tesk_render::scene::Scene::upload(r, level, none);
    recorded = std::min(recorded, seconds_since(t));
    tesk_render::gpu::wait_idle(r.gpu.device);
    benchmark::DoNotOptimize(s.stats.texture_bytes);
    return seconds_since(t);
  };
  // The baseline: every level the upload decodes, through the library's decoder.
  struct Level {
    tesk::bc::Block block;
    uint32_t w, h;
    std::span<const uint8_t> bytes;
  };
  std::vector<Level> work;
  const auto lim = tesk_render::textures::limits_of(g);
  const auto plan = tesk_render::scene::plan(level, none, tesk_render::scene::limits_of(g));
  for (const auto& use : plan.textures) {
    const tesk::BakedImage& im = level.textures[use.texture];
    const auto p = tesk_render::textures::plan_upload(im, lim, true, true, use.skip);
    if (!p || !p->decode) continue;
    const auto block = im.encoding == tesk::ImageEncoding::Bc1   ? tesk::bc::Block::Bc1
                       : im.encoding == tesk::ImageEncoding::Bc3 ? tesk::bc::Block::Bc3
                       : im.encoding == tesk::ImageEncoding::Bc4 ? tesk::bc::Block::Bc4
                       : im.encoding == tesk::ImageEncoding::Bc5 ? tesk::bc::Block::Bc5
                                                                 : tesk::bc::Block::Bc7;
    for (const auto& sl : p->slices)
      work.push_back({block, sl.width, sl.height, {im.bytes.data() + sl.offset, size_t(sl.size)}});
  }
  std::vector<std::vector<uint8_t>> out(work.size());
  uint64_t texels = 0;
  for (size_t i = 0; i < work.size(); ++i) {
    out[i].resize(size_t(work[i].w) * work[i].h * 4);
    texels += uint64_t(work[i].w) * work[i].h;
  }
  auto decode_all = [&] {
    const auto t = std::chrono::steady_clock::now();
    for (size_t i = 0; i < work.size(); ++i)
      tesk::bc::decode_into(work[i].block, work[i].w, work[i].h, work[i].bytes, out[i]);
    return seconds_since(t);
  };
  double dec = 1e300, blk = 1e300, base = 1e300, dec_rec = 1e300, blk_rec = 1e300, warm = 1e300;
  load(decoded_r, warm);
  load(blocks_r, warm);
  decode_all();
  for (auto _ : state) {
    dec = std::min(dec, load(decoded_r, dec_rec));
    blk = std::min(blk, load(blocks_r, blk_rec));
    base = std::min(base, decode_all());
  }
  const double extra = std::max(0.0, dec - blk);
  state.counters["ratio"] = extra / base;
  // The decoding's own share: the extra time until `upload` returns, before the device
  // copies the 4 to 8 times larger texels.
  state.counters["ratio_recording"] = std::max(0.0, dec_rec - blk_rec) / base;
  state.counters["decoded_recording_ms"] = dec_rec * 1e3;
  state.counters["blocks_recording_ms"] = blk_rec * 1e3;
  state.counters["decoded_ms"] = dec * 1e3;
  state.counters["blocks_ms"] = blk * 1e3;
  state.counters["bc_decode_ms"] = base * 1e3;
  state.counters["bc_decode_Mtexels_per_s"] = double(texels) / 1e6 / base;
  state.counters["threads"] = double(tesk::pool::threads());
}
BENCHMARK(BM_DecodedUpload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
BENCHMARK_MAIN();
