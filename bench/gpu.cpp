// Moving bytes through the GPU layer on the headless device (Mesa's CPU driver unless
// TESK_GPU_ADAPTER names another): a 256 MiB queue write with its submission and wait, and
// the readback of a 3840x2160 frame, each against memcpy of the same bytes into a reused
// buffer. "vs_memcpy" is memcpy time / our time (1 = as fast as one copy; a queue write
// makes two copies, the staging copy and the GPU's).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/vk.h"
#include "stills/stills.h"

#include "gpu_device.h"
#include "bench_util.h"

using namespace tesk_render;

namespace {

using bench_util::seconds_since;

double memcpy_seconds(std::vector<uint8_t>& dst, const std::vector<uint8_t>& src) {
  auto t = std::chrono::steady_clock::now();
  std::memcpy(dst.data(), src.data(), src.size());
  benchmark::DoNotOptimize(dst.data());
  benchmark::ClobberMemory();
  return seconds_since(t);
}

void report(benchmark::State& st, double ours, double base, size_t bytes) {
  st.counters["vs_memcpy"] = base / ours;
  st.counters["memcpy_GiB_s"] = double(bytes) * double(st.iterations()) / base / double(1ull << 30);
  st.counters["ours_GiB_s"] = double(bytes) * double(st.iterations()) / ours / double(1ull << 30);
  st.SetBytesProcessed(int64_t(bytes) * int64_t(st.iterations()));
}

void BM_queue_write(benchmark::State& st) {
  const gpu::Gpu& g = bench_gpu::device();
  const size_t bytes = 256ull << 20;
  std::vector<uint8_t> src(bytes, 0x5a), dst(bytes, 0);
  auto buf = gpu::create_buffer(g.device, bytes, gpu::BUF_STORAGE, "bench");
  gpu::wait_idle(g.device);
  // Warm both paths: the staging buffer is then reused, as it is for a user writing often.
  gpu::write_buffer(buf, 0, src);
  gpu::wait_idle(g.device);
  memcpy_seconds(dst, src);
  double ours = 0, base = 0;
  for (auto _ : st) {
    auto t = std::chrono::steady_clock::now();
    gpu::write_buffer(buf, 0, src);
    gpu::wait_idle(g.device);  // submits the pending write and waits for it
    ours += seconds_since(t);
    base += memcpy_seconds(dst, src);
  }
  report(st, ours, base, bytes);
}
BENCHMARK(BM_queue_write)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

void BM_readback_2160p(benchmark::State& st) {
  const gpu::Gpu& g = bench_gpu::device();
  const uint32_t w = 3840, h = 2160;
  const size_t bytes = size_t(w) * h * 4;
  auto target = stills::Target::create(g, {w, h});
  std::vector<uint8_t> src(bytes, 0x33), dst(bytes, 0), px;
  {
    gpu::Encoder warm(g.device, "warm");
    stills::read_back(g, warm, target, px);
  }
  double ours = 0, base = 0;
  for (auto _ : st) {
    auto t = std::chrono::steady_clock::now();
    gpu::Encoder enc(g.device, "readback");
    stills::read_back(g, enc, target, px);
    benchmark::DoNotOptimize(px.data());
    ours += seconds_since(t);
    base += memcpy_seconds(dst, src);
  }
  report(st, ours, base, bytes);
}
BENCHMARK(BM_readback_2160p)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

}  // namespace

BENCHMARK_MAIN();
