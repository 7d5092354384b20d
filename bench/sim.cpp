// Decoding a sim section of one million colliders on one thread and on every hardware
// thread; the second run reports its speed-up over the one-thread run of the same
// process ("speedup") and that against 0.6 x threads ("speedup_of_goal", >= 1 meets
// it), and both report the payload rate. The verification alone is
// measured too, since it runs serially before the parallel collider decode.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>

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

void decode(benchmark::State& state) {
  const size_t threads =
      state.range(0) ? static_cast<size_t>(state.range(0)) : std::max<size_t>(1, std::thread::hardware_concurrency());
  pool::set_threads(threads);
  const auto& bytes = payload();
  double total = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    file::Sim v = codec::sim_decode(bytes);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    benchmark::DoNotOptimize(v.colliders.data());
  }
  const double per = total / double(state.iterations());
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

// The whole-buffer verification alone, which every decode runs first on its caller's
// thread: the part of a decode that does not spread over the pool.
void verify_only(benchmark::State& state) {
  const auto& bytes = payload();
  for (auto _ : state) fbv::verify_as<fb::sim::SimRootBinarySchema>(bytes);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}

}  // namespace

BENCHMARK(verify_only)->Name("sim_verify_1M_colliders")->Unit(benchmark::kMillisecond)->UseRealTime();
// Argument 1: one thread (the baseline); 0: every hardware thread.
BENCHMARK(decode)->Name("sim_decode_1M_colliders")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
