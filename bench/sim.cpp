// Decoding a sim section of one million colliders on one thread and on every hardware
// thread, after one untimed decode (so that neither pays the process's first touch of
// the memory); the second run reports its speed-up over the one-thread run of the same
// process ("speedup") and that against 0.6 x threads ("speedup_of_goal", >= 1 meets
// it), and both report the payload rate. Each run also copies the section's bytes into
// a warm buffer on the same threads (one memcpy, or one slice per thread on the pool):
// "speed_of_memcpy" = memcpy time / decode time, with the copy's own rate
// ("memcpy_GBps"). The verification alone is measured too, on every thread.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "core/fbverify.h"
#include "core/pool.h"
#include "sim_bfbs_generated.h"
#include "sim/sim.h"

namespace {

using namespace tesk;

const std::vector<uint8_t>& payload() {
  static const std::vector<uint8_t> bytes = [] {
    file::Sim v;
    v.name = "bench";
    v.colliders.reserve(1000000);
    for (uint32_t i = 0; i < 1000000; ++i) {
      BakedCollider c;
      float x = float(i % 1000) * 64, z = float(i / 1000) * 64;
      c.lo = {x, 0, z};
      c.hi = {x + 64, 64, z + 64};
      c.flags = i & 0x1ff;
      switch (i % 4) {
        case 0:
        case 1: {
          ColliderPlanes p;
          for (int k = 0; k < 6; ++k) p.planes.push_back(Plane{{k == 0 ? 1.f : 0.f, k == 1 ? 1.f : 0.f, k == 2 ? 1.f : 0.f}, x});
          c.shape = std::move(p);
          break;
        }
        case 2: c.shape = BakedHull{{{x, 0, z}, {x + 64, 0, z}, {x, 64, z}, {x, 0, z + 64}}, {0, 1, 2, 0, 2, 3, 0, 3, 1, 1, 3, 2}, {3, 3, 3, 3}}; break;
        default: {
          ColliderInstance in;
          in.model = i % 16;
          in.pos = {x, 0, z};
          in.scale = {1, 2, 1};
          c.shape = in;
          c.source = i % 100;
        }
      }
      v.colliders.push_back(std::move(c));
    }
    return codec::sim_encode(v);
  }();
  return bytes;
}

double one_thread_seconds = 0;

double since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// The baseline: the section's bytes copied into a warm buffer, in one slice per pool
// thread (one plain memcpy on one thread).
double memcpy_seconds(const std::vector<uint8_t>& src, size_t threads) {
  static std::vector<uint8_t> dst(src.size(), 1);
  const size_t slice = (src.size() + threads - 1) / threads;
  auto t = std::chrono::steady_clock::now();
  if (threads == 1) {
    std::memcpy(dst.data(), src.data(), src.size());
  } else {
    pool::for_each(threads, [&](size_t k) {
      const size_t at = std::min(src.size(), k * slice), n = std::min(slice, src.size() - at);
      std::memcpy(dst.data() + at, src.data() + at, n);
    });
  }
  benchmark::DoNotOptimize(dst.data());
  benchmark::ClobberMemory();
  return since(t);
}

void decode(benchmark::State& state) {
  const size_t threads =
      state.range(0) ? static_cast<size_t>(state.range(0)) : std::max<size_t>(1, std::thread::hardware_concurrency());
  pool::set_threads(threads);
  const auto& bytes = payload();
  {
    file::Sim warm = codec::sim_decode(bytes);
    benchmark::DoNotOptimize(warm.colliders.data());
    memcpy_seconds(bytes, threads);
  }
  double total = 0, base = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    file::Sim v = codec::sim_decode(bytes);
    const double s = since(t0);
    total += s;
    state.SetIterationTime(s);
    benchmark::DoNotOptimize(v.colliders.data());
    base += memcpy_seconds(bytes, threads);
  }
  const double per = total / double(state.iterations());
  state.counters["speed_of_memcpy"] = base / total;
  state.counters["memcpy_GBps"] = double(bytes.size()) * double(state.iterations()) / base / 1e9;
  if (threads == 1) one_thread_seconds = per;
  state.counters["threads"] = double(pool::threads());
  if (threads != 1 && one_thread_seconds > 0) {
    state.counters["speedup"] = one_thread_seconds / per;
    state.counters["speedup_of_goal"] = one_thread_seconds / per / (0.6 * double(threads));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
  state.SetItemsProcessed(int64_t(state.iterations()) * 1000000);
  pool::set_threads(0);
}

// The whole-buffer verification alone, which every decode runs first (its long vectors
// of tables in runs on the pool), on one thread and on every hardware thread.
void verify_only(benchmark::State& state) {
  const size_t threads =
      state.range(0) ? static_cast<size_t>(state.range(0)) : std::max<size_t>(1, std::thread::hardware_concurrency());
  pool::set_threads(threads);
  const auto& bytes = payload();
  for (auto _ : state) fbv::verify_as<fb::sim::SimRootBinarySchema>(bytes);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
  state.counters["threads"] = double(pool::threads());
  pool::set_threads(0);
}

}  // namespace

BENCHMARK(verify_only)->Name("sim_verify_1M_colliders")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
// Argument 1: one thread (the baseline); 0: every hardware thread.
BENCHMARK(decode)->Name("sim_decode_1M_colliders")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseManualTime();

BENCHMARK_MAIN();
