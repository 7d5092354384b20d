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
// the same memcpy. "driver_submit_vs_memcpy" is the CPU driver's own vkQueueSubmit of
// an empty, already recorded command buffer, with none of this program's layer, against
// the same memcpy: the least "vs_memcpy" can be on this device.
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "app/app.h"
#include "bench_util.h"
#include "gpu/vk.h"
#include "gpu_device.h"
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
  state.counters["empty_submit_vs_memcpy"] = empty_s / copy_s;
  // The driver's own floor, without this program's layer: one empty command buffer
  // recorded once, then submitted with a fence and waited for, timed up to the return
  // of vkQueueSubmit. Best of each variant.
  {
    tesk_render::gpu::Device& d = *gpu.device;
    std::lock_guard g(d.lock);  // the queue is the layer's; nothing else submits meanwhile
    VkCommandPoolCreateInfo pi{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    pi.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    pi.queueFamilyIndex = d.family;
    VkCommandPool pool = VK_NULL_HANDLE;
    VkCommandBuffer cb = VK_NULL_HANDLE;
    VkFence fence = VK_NULL_HANDLE;
    VkFenceCreateInfo fi{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
    if (d.vk.vkCreateCommandPool(d.device, &pi, nullptr, &pool) == VK_SUCCESS &&
        d.vk.vkCreateFence(d.device, &fi, nullptr, &fence) == VK_SUCCESS) {
      VkCommandBufferAllocateInfo ai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
      ai.commandPool = pool;
      ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
      ai.commandBufferCount = 1;
      d.vk.vkAllocateCommandBuffers(d.device, &ai, &cb);
      VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
      bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
      VkSubmitInfo si{VK_STRUCTURE_TYPE_SUBMIT_INFO};
      si.commandBufferCount = 1;
      si.pCommandBuffers = &cb;
      // 0: submitted right after the last wait; 1: recorded anew first; 2: after a pause of
      // 2 ms, as an idle frame comes, when the driver's queue thread has gone to sleep.
      double best[3] = {1e300, 1e300, 1e300};
      d.vk.vkBeginCommandBuffer(cb, &bi);
      d.vk.vkEndCommandBuffer(cb);
      for (int variant = 0; variant < 3; ++variant)
        for (int i = 0; i < (variant == 2 ? 100 : 500); ++i) {
          if (variant == 2) std::this_thread::sleep_for(std::chrono::milliseconds(2));
          auto t = std::chrono::steady_clock::now();
          if (variant == 1) {
            d.vk.vkBeginCommandBuffer(cb, &bi);
            d.vk.vkEndCommandBuffer(cb);
          }
          d.vk.vkQueueSubmit(d.queue, 1, &si, fence);
          best[variant] = std::min(best[variant], seconds_since(t));
          d.vk.vkWaitForFences(d.device, 1, &fence, VK_TRUE, UINT64_MAX);
          d.vk.vkResetFences(d.device, 1, &fence);
        }
      state.counters["driver_submit_ms"] = best[0] * 1e3;
      state.counters["driver_submit_vs_memcpy"] = best[0] / copy_s;
      state.counters["driver_record_submit_vs_memcpy"] = best[1] / copy_s;
      state.counters["driver_submit_after_pause_vs_memcpy"] = best[2] / copy_s;
    }
    if (fence) d.vk.vkDestroyFence(d.device, fence, nullptr);
    if (pool) d.vk.vkDestroyCommandPool(d.device, pool, nullptr);
  }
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
