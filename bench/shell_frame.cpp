// One idle shell frame (the welcome page, an empty Library, the status bar) at 1600 x 960
// through the frame driver: the interface renderer's recording and submit of the frame's
// draw lists, against a memcpy of the same vertex and index bytes into a buffer the
// process has already touched, which is what a mapped buffer is on the CPU driver
// ("vs_memcpy", time ratio, goal at most 3). The device's own work (the CPU driver
// drawing the frame) is waited for apart and reported as "device_ms". Best of the
// iterations on each side. "empty_submit_ms" is an empty command buffer made and
// submitted right after each frame's device work, in the state the frame's recording
// starts from: the floor under any recording, most of it the CPU driver waking its queue
// thread. "over_empty_vs_memcpy" is what the recording costs above that floor, against
// the same memcpy.
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "bench_util.h"
#include "gpu/vk.h"
#include "gpu_device.h"
#include "shell/app/app.h"
#include "shell/driver/driver.h"
#include "ui/ui.h"

namespace {
namespace fs = std::filesystem;
using namespace tesk_app;
using bench_util::seconds_since;

void BM_IdleShellFrame(benchmark::State& state) {
  const fs::path home = bench_util::scratch_folder("shell-frame");
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  fs::create_directories(home / "config" / "tesk");
  std::ofstream(home / "config" / "tesk" / "settings.toml") << "version = 1\n";
  const auto& gpu = bench_gpu::device();
  shell::Driver driver(&gpu, {1600, 960}, 1.0f, true);
  app::Creation c;
  c.gpu = gpu;
  auto a = app::App::create(std::move(c));
  double now = 100;
  auto frame = [&] {
    now += 1.0 / 60;
    return driver.step({}, now, false, [&](shell::Frame& f) { a->logic(f); }, [&](shell::Frame& f) { a->ui(f); });
  };
  // Settle: the Steam scan's answer, the toolkit's first frames.
  for (int i = 0; i < 20; ++i) frame();
  driver.wait_idle();
  const auto* renderer = static_cast<const tesk_render::ui::Renderer*>(driver.renderer());
  double record_s = 1e300, device_s = 1e300, copy_s = 1e300, empty_s = 1e300;
  size_t bytes = 0;
  std::vector<uint8_t> src, dst;
  for (auto _ : state) {
    const shell::Step s = frame();
    record_s = std::min(record_s, s.record_seconds);
    auto t0 = std::chrono::steady_clock::now();
    driver.wait_idle();
    device_s = std::min(device_s, seconds_since(t0));
    {
      auto te = std::chrono::steady_clock::now();
      tesk_render::gpu::Encoder enc(gpu.device, "");
      tesk_render::gpu::submit(gpu.device, enc);
      empty_s = std::min(empty_s, seconds_since(te));
    }
    driver.wait_idle();
    const auto& st = renderer->stats();
    bytes = st.vertices * sizeof(ImDrawVert) + st.indices * sizeof(ImDrawIdx);
    if (src.size() != bytes) src.assign(bytes, 1), dst.assign(bytes, 0);
    auto t1 = std::chrono::steady_clock::now();
    std::memcpy(dst.data(), src.data(), bytes);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
    copy_s = std::min(copy_s, seconds_since(t1));
  }
  state.counters["empty_submit_ms"] = empty_s * 1e3;
  // The frame's two buffers made anew and filled, for comparison: what the renderer's
  // reused mapped buffers save.
  const auto& st = renderer->stats();
  std::vector<uint8_t> fill(std::max<size_t>(st.vertices * sizeof(ImDrawVert), st.indices * 4), 1);
  double buffers_s = 1e300;
  for (int i = 0; i < 50; ++i) {
    auto t = std::chrono::steady_clock::now();
    {
      tesk_render::gpu::Encoder enc(gpu.device, "");
      auto vb = tesk_render::gpu::create_buffer_filled(gpu.device, st.vertices * sizeof(ImDrawVert),
                                                       tesk_render::gpu::BUF_VERTEX | tesk_render::gpu::BUF_COPY_DST,
                                                       "", {fill.data(), size_t(st.vertices * sizeof(ImDrawVert))});
      auto ib = tesk_render::gpu::create_buffer_filled(gpu.device, st.indices * 4,
                                                       tesk_render::gpu::BUF_INDEX | tesk_render::gpu::BUF_COPY_DST,
                                                       "", {fill.data(), size_t(st.indices * 4)});
      tesk_render::gpu::submit(gpu.device, enc);
    }
    buffers_s = std::min(buffers_s, seconds_since(t));
    driver.wait_idle();
  }
  state.counters["buffers_and_submit_ms"] = buffers_s * 1e3;
  state.counters["commands"] = double(st.commands);
  a.reset();
  app::settle(std::chrono::seconds(5));
  fs::remove_all(home);
  state.counters["frame_bytes"] = double(bytes);
  state.counters["record_ms"] = record_s * 1e3;
  state.counters["device_ms"] = device_s * 1e3;
  state.counters["memcpy_GBps"] = double(bytes) / 1e9 / copy_s;
  state.counters["vs_memcpy"] = record_s / copy_s;  // time ratio: at most 3 is the goal
  state.counters["over_empty_vs_memcpy"] = std::max(0.0, record_s - empty_s) / copy_s;
}
BENCHMARK(BM_IdleShellFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(50);

}  // namespace

BENCHMARK_MAIN();
