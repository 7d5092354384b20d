// Apex paks. "ratio" is our time / baseline time; "base_MBps" is the baseline's own
// throughput.
// - open_prefetch: `Rpak::open_at` + `prefetch_all` of a synthetic pak whose body is
//   Skua restart chunks (APEX_BENCH_MIB, 256 by default) at 8 threads, against
//   `decompress_seekable_into` of the same body alone at 8 threads (goal: ratio at most 1.1).
// - at_across_chunks: `Rpak::at` of 1 MiB ranges that cross chunk boundaries of the
//   decoded pak, against memcpy of the same bytes into a reused buffer (goal: ratio at
//   most 1.5).
#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>

#include "bench_util.h"
#include "core/pool.h"
#include "engines/apex/rpak/rpak.h"
#include "readers/kestrune/kestrune.h"
#include "support/encoder.h"

using bench_util::seconds_since;
using tesk_bake::apex::rpak::Rpak;

namespace {

struct Pak {
  std::vector<uint8_t> body, stream;
  std::string path;
};

void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }

const Pak& pak() {
  static const Pak p = [] {
    Pak p;
    const size_t size = size_t(bench_util::env_or("APEX_BENCH_MIB", 256)) << 20;
    // Table area: one segment, one page spanning the rest of the body.
    p.body.resize(size);
    for (size_t i = 28; i < size; ++i) p.body[i] = uint8_t((i * 2654435761u) >> 27) + uint8_t(i / 4093 % 9);
    put32(p.body, 0, 0);
    put32(p.body, 4, 0);
    std::memset(p.body.data() + 8, 0, 8);
    put32(p.body, 16, 0);
    put32(p.body, 20, 8);
    put32(p.body, 24, uint32_t(size - 28));
    p.stream = kestrune_test::encode(p.body, [](size_t) {
      kestrune_test::BlockPlan b;
      b.code = kestrune_test::SKUA;
      b.restart = true;
      b.compress = true;
      return b;
    });
    std::vector<uint8_t> h(128, 0);
    put32(h, 0, 0x6B615052);
    uint16_t v = 8, flags = 0x200;
    std::memcpy(h.data() + 4, &v, 2);
    std::memcpy(h.data() + 6, &flags, 2);
    uint64_t cs = p.stream.size(), ds = size + 128;
    std::memcpy(h.data() + 24, &cs, 8);
    std::memcpy(h.data() + 48, &ds, 8);
    uint16_t one = 1;
    std::memcpy(h.data() + 76, &one, 2);
    std::memcpy(h.data() + 78, &one, 2);
    p.path = (bench_util::scratch_folder("apex") / "bench.rpak").string();
    std::ofstream f(p.path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(h.data()), h.size());
    f.write(reinterpret_cast<const char*>(p.stream.data()), p.stream.size());
    return p;
  }();
  return p;
}

void BM_open_prefetch(benchmark::State& st) {
  const Pak& p = pak();
  std::vector<uint8_t> out(p.body.size());
  tesk::pool::set_threads(8);
  double ours = 0, base = 0;
  for (auto _ : st) {
    auto t1 = std::chrono::steady_clock::now();
    tesk_bake::kestrune::decompress_seekable_into(p.stream, out);
    benchmark::DoNotOptimize(out.data());
    base += seconds_since(t1);
    auto t0 = std::chrono::steady_clock::now();
    {
      Rpak r = Rpak::open_at(p.path);
      r.prefetch_all();
      benchmark::DoNotOptimize(r.body.filled());
      const double s = seconds_since(t0);
      ours += s;
      st.SetIterationTime(s);
    }
  }
  tesk::pool::set_threads(0);
  if (out != p.body) std::abort();
  st.SetBytesProcessed(int64_t(st.iterations() * p.body.size()));
  st.counters["ratio"] = ours / base;
  st.counters["base_MBps"] = double(st.iterations() * p.body.size()) / base / 1e6;
}

void BM_at_across_chunks(benchmark::State& st) {
  const Pak& p = pak();
  Rpak r = Rpak::open_at(p.path);
  r.prefetch_all();
  const size_t len = size_t(1) << 20;
  std::vector<uint8_t> ref(len);
  double ours = 0, base = 0;
  size_t bytes = 0;
  for (auto _ : st) {
    const auto& chunks = r.body.chunks();
    double s = 0, b = 0;
    for (size_t i = 1; i + 4 < chunks.size(); i += 3) {
      uint64_t at = chunks[i].output_end - len / 2;  // every range crosses a boundary
      auto t0 = std::chrono::steady_clock::now();
      auto got = r.body.read(at, len);
      benchmark::DoNotOptimize(got.bytes().data());
      s += seconds_since(t0);
      auto t1 = std::chrono::steady_clock::now();
      std::memcpy(ref.data(), p.body.data() + at, len);
      benchmark::DoNotOptimize(ref.data());
      b += seconds_since(t1);
      bytes += len;
    }
    ours += s;
    base += b;
    st.SetIterationTime(s);
  }
  st.SetBytesProcessed(int64_t(bytes));
  st.counters["ratio"] = ours / base;
  st.counters["base_MBps"] = double(bytes) / base / 1e6;
}

}  // namespace

BENCHMARK(BM_open_prefetch)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_at_across_chunks)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(bench_util::scratch_folder("apex"));
}
