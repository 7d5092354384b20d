// Kestrune decoding of 16 MiB of stored and memset streams against memcpy and memset of
// the same output into a buffer reused across runs. "ratio" is our time / baseline
// time (goal at most 1.1); "base_MBps" is the baseline's output rate.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include "bench_util.h"
#include "readers/kestrune/kestrune.h"
#include "support/encoder.h"

namespace {

constexpr size_t SIZE = size_t{16} << 20;

using bench_util::seconds_since;

struct Case {
  std::vector<uint8_t> data, stream;
};

const Case& stored() {
  static const Case c = [] {
    Case c;
    c.data.resize(SIZE);
    std::mt19937 rng(3);
    for (auto& b : c.data) b = static_cast<uint8_t>(rng());
    c.stream = kestrune_test::encode(c.data, [](size_t) { return kestrune_test::BlockPlan{kestrune_test::SKUA, true, true}; });
    return c;
  }();
  return c;
}

const Case& filled() {
  static const Case c = [] {
    Case c;
    c.data.assign(SIZE, 0x5A);
    c.stream = kestrune_test::encode(c.data, [](size_t) { return kestrune_test::BlockPlan{kestrune_test::GANNET, true}; });
    return c;
  }();
  return c;
}

template <typename Base>
void run(benchmark::State& st, const Case& c, Base&& baseline) {
  std::vector<uint8_t> out(SIZE, 1), ref(SIZE, 1);
  double ours = 0, base = 0;
  for (auto _ : st) {
    auto t1 = std::chrono::steady_clock::now();
    baseline(ref);
    benchmark::DoNotOptimize(ref.data());
    double b = seconds_since(t1);
    auto t0 = std::chrono::steady_clock::now();
    tesk_bake::kestrune::decompress_into(c.stream, out);
    benchmark::DoNotOptimize(out.data());
    double s = seconds_since(t0);
    base += b;
    ours += s;
    st.SetIterationTime(s);
  }
  if (out != c.data) std::abort();
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * SIZE));
  st.counters["ratio"] = ours / base;
  st.counters["base_MBps"] = static_cast<double>(st.iterations() * SIZE) / base / 1e6;
}

void BM_stored_vs_memcpy(benchmark::State& st) {
  const Case& c = stored();
  run(st, c, [&](std::vector<uint8_t>& ref) { std::memcpy(ref.data(), c.data.data(), SIZE); });
}

void BM_memset_vs_memset(benchmark::State& st) {
  const Case& c = filled();
  run(st, c, [&](std::vector<uint8_t>& ref) { std::memset(ref.data(), 0x5A, SIZE); });
}

}  // namespace

BENCHMARK(BM_stored_vs_memcpy)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_memset_vs_memset)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK_MAIN();
