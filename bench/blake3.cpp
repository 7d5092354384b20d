// BLAKE3 of a large buffer on one and on all threads, against a parallel read that sums
// the buffer's 64-bit words on the same threads (the memory-bandwidth floor). Reports
// the ratio hash time / read time ("vs_read"). TESK_BENCH_BLAKE3_MIB sets the size
// (default 1024).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "core/blake3.h"
#include "core/pool.h"
#include "bench_util.h"

using namespace tesk;

namespace {

const std::vector<uint8_t>& buffer() {
  static const std::vector<uint8_t> data = [] {
    const char* e = std::getenv("TESK_BENCH_BLAKE3_MIB");
    size_t mib = e ? std::strtoul(e, nullptr, 10) : 1024;
    std::vector<uint8_t> v((mib ? mib : 1) << 20);
    std::mt19937_64 rng(3);
    for (size_t i = 0; i + 8 <= v.size(); i += 8) {
      uint64_t r = rng();
      std::memcpy(&v[i], &r, 8);
    }
    return v;
  }();
  return data;
}

uint64_t parallel_sum(std::span<const uint8_t> d) {
  std::atomic<uint64_t> total{0};
  const size_t words = d.size() / 8;
  pool::for_ranges(words, 1 << 16, [&](size_t b, size_t e) {
    uint64_t s = 0;
    for (size_t i = b; i < e; ++i) {
      uint64_t w;
      std::memcpy(&w, d.data() + 8 * i, 8);
      s += w;
    }
    total.fetch_add(s, std::memory_order_relaxed);
  });
  return total.load();
}

using bench_util::seconds_since;

void BM_blake3_hash(benchmark::State& st) {
  pool::set_threads(static_cast<size_t>(st.range(0)));
  const auto& d = buffer();
  double ours = 0, base = 0;
  for (auto _ : st) {
    auto t0 = std::chrono::steady_clock::now();
    blake3::Hash h = blake3::hash(d);
    double s = seconds_since(t0);
    benchmark::DoNotOptimize(h);
    auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(parallel_sum(d));
    base += seconds_since(t1);
    ours += s;
    st.SetIterationTime(s);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * d.size()));
  st.counters["vs_read"] = ours / base;
}

void thread_args(benchmark::internal::Benchmark* b) {
  b->Arg(1);
  size_t all = std::thread::hardware_concurrency();
  if (all > 1) b->Arg(static_cast<int64_t>(all));
  b->ArgName("threads")->UseManualTime()->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(BM_blake3_hash)->Apply(thread_args);
BENCHMARK_MAIN();
