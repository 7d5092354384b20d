// The viewport on a baked level (TESK_BENCH_LEVEL, the oa_ctf2 bake of the fast preset:
// the test fixture leaves one in build/.../tesk-app/real-levels), on the headless device.
// - BM_ViewportDraw: one `Viewport::draw` of 1280 x 720 from the first camera against
//   `Renderer::encode` and the submission of the same frame without the viewport, each
//   waited for. Goal: ratio at most 1.1.
// - BM_ViewportOpen: `Viewport::open` to the scene message against `LevelFile::read` and
//   `Scene::load` of the same file on one thread; the times to the debug data and to the
//   findings are reported beside it. Goal: ratio at most 1.05.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "bench_util.h"
#include "file/level_file.h"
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
  double ours = 0, base = 0, to_data = 0, to_findings = 0;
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
    ours += seconds_since(t);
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
    base += seconds_since(t);
  }
  const double n = double(state.iterations());
  state.counters["ratio"] = ours / base;
  state.counters["scene_ms"] = ours * 1e3 / n;
  state.counters["baseline_ms"] = base * 1e3 / n;
  state.counters["to_data_ms"] = to_data * 1e3 / n;
  state.counters["to_findings_ms"] = to_findings * 1e3 / n;
}
BENCHMARK(BM_ViewportOpen)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
BENCHMARK_MAIN();
