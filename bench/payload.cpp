// Packing and unpacking of level-like data (half compressible, half random) against
// plain zstd level 3 on the same 4 MiB chunks and the same threads, with one context and
// one output buffer per thread reused across chunks and iterations (the best a user of
// zstd gets). Each run times both and reports the ratio ours / plain zstd ("vs_zstd";
// 1.0 means no overhead) and the baseline's own rate ("zstd_MBps"). The CPU column
// covers both loops; the time column is ours alone.
// TESK_BENCH_PAYLOAD_MIB sets the data size (default 256).
#include <benchmark/benchmark.h>
#include <zstd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "core/pool.h"
#include "payload/payload.h"
#include "bench_util.h"

using namespace tesk;

namespace {

size_t data_size() {
  const char* e = std::getenv("TESK_BENCH_PAYLOAD_MIB");
  size_t mib = e ? std::strtoul(e, nullptr, 10) : 256;
  return (mib ? mib : 1) << 20;
}

const std::vector<uint8_t>& level_like() {
  static const std::vector<uint8_t> data = [] {
    size_t n = data_size();
    std::vector<uint8_t> v(n);
    std::mt19937_64 rng(1);
    // First half: vertex-like records on a grid (floats with small steps, repeated
    // material ids); second half: random bytes, as in block-compressed images.
    size_t half = n / 2;
    for (size_t i = 0; i + 16 <= half; i += 16) {
      float xyz[3] = {static_cast<float>((i / 16) % 512) * 32.0f, static_cast<float>((i / 8192) % 64) * 16.0f,
                      static_cast<float>(rng() % 8)};
      uint32_t mat = static_cast<uint32_t>((i / 65536) % 37);
      std::memcpy(&v[i], xyz, 12);
      std::memcpy(&v[i + 12], &mat, 4);
    }
    for (size_t i = half; i < n; i += 8) {
      uint64_t r = rng();
      std::memcpy(&v[i], &r, std::min<size_t>(8, n - i));
    }
    return v;
  }();
  return data;
}

size_t chunk_count(size_t n) { return (n + payload::CHUNK_MAX - 1) / payload::CHUNK_MAX; }

std::span<const uint8_t> chunk(std::span<const uint8_t> d, size_t i) {
  size_t b = i * payload::CHUNK_MAX;
  return d.subspan(b, std::min(payload::CHUNK_MAX, d.size() - b));
}

using bench_util::seconds_since;

struct Ctx {
  ZSTD_CCtx* c = ZSTD_createCCtx();
  ZSTD_DCtx* d = ZSTD_createDCtx();
  ~Ctx() {
    ZSTD_freeCCtx(c);
    ZSTD_freeDCtx(d);
  }
};

Ctx& thread_ctx() {
  thread_local Ctx ctx;
  return ctx;
}

// Plain zstd of every chunk on the pool into buffers kept from the last call, one
// reused context per thread.
void plain_compress(std::span<const uint8_t> d, std::vector<std::vector<uint8_t>>& out) {
  out.resize(chunk_count(d.size()));
  pool::for_each(out.size(), [&](size_t i) {
    auto c = chunk(d, i);
    const size_t bound = ZSTD_compressBound(c.size());
    if (out[i].capacity() < bound) out[i].reserve(bound);
    out[i].resize(bound);
    out[i].resize(ZSTD_compressCCtx(thread_ctx().c, out[i].data(), out[i].size(), c.data(), c.size(), 3));
  });
}

void BM_pack_section(benchmark::State& st) {
  pool::set_threads(static_cast<size_t>(st.range(0)));
  const auto& d = level_like();
  double ours = 0, base = 0;
  size_t stored = 0;
  std::vector<std::vector<uint8_t>> plain;
  plain_compress(d, plain);  // the baseline's buffers and contexts, warm before timing
  for (auto _ : st) {
    auto t0 = std::chrono::steady_clock::now();
    std::vector<uint8_t> p = payload::pack_section(d);
    double s = seconds_since(t0);
    stored = p.size();
    benchmark::DoNotOptimize(p.data());
    p = {};
    auto t1 = std::chrono::steady_clock::now();
    plain_compress(d, plain);
    base += seconds_since(t1);
    ours += s;
    st.SetIterationTime(s);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * d.size()));
  st.counters["vs_zstd"] = ours / base;
  st.counters["zstd_MBps"] = double(d.size()) * double(st.iterations()) / base / 1e6;
  st.counters["stored_of_raw"] = static_cast<double>(stored) / static_cast<double>(d.size());
}

void BM_inflate_chunks(benchmark::State& st) {
  pool::set_threads(static_cast<size_t>(st.range(0)));
  const auto& d = level_like();
  std::vector<uint8_t> packed = payload::pack_section(d);
  std::vector<std::vector<uint8_t>> plain;
  plain_compress(d, plain);
  auto plain_decompress = [&](uint8_t* out) {
    pool::for_each(plain.size(), [&](size_t i) {
      size_t at = i * payload::CHUNK_MAX;
      ZSTD_decompressDCtx(thread_ctx().d, out + at, std::min(payload::CHUNK_MAX, d.size() - at), plain[i].data(),
                          plain[i].size());
    });
  };
  // inflate_chunks hands back fresh memory, so the baseline decompresses into a fresh
  // (uninitialised) buffer too: both pay the first touch of every page. The ratio to a
  // buffer reused across iterations, whose pages are already mapped, is shown beside it.
  std::vector<uint8_t> warm(d.size());
  plain_decompress(warm.data());  // contexts and output warm before timing
  double ours = 0, base = 0, base_warm = 0;
  for (auto _ : st) {
    auto t0 = std::chrono::steady_clock::now();
    std::vector<uint8_t> raw = payload::inflate_chunks(packed, d.size());
    double s = seconds_since(t0);
    benchmark::DoNotOptimize(raw.data());
    raw = {};
    auto t1 = std::chrono::steady_clock::now();
    std::unique_ptr<uint8_t[]> fresh(new uint8_t[d.size()]);
    plain_decompress(fresh.get());
    benchmark::DoNotOptimize(fresh.get());
    base += seconds_since(t1);
    fresh.reset();
    auto t2 = std::chrono::steady_clock::now();
    plain_decompress(warm.data());
    benchmark::DoNotOptimize(warm.data());
    base_warm += seconds_since(t2);
    ours += s;
    st.SetIterationTime(s);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * d.size()));
  st.counters["vs_zstd"] = ours / base;
  st.counters["vs_zstd_warm"] = ours / base_warm;
  st.counters["zstd_warm_MBps"] = double(d.size()) * double(st.iterations()) / base_warm / 1e6;
}

void thread_args(benchmark::internal::Benchmark* b) {
  b->Arg(1);
  size_t all = std::thread::hardware_concurrency();
  if (all > 1) b->Arg(static_cast<int64_t>(all));
  b->ArgName("threads")->UseManualTime()->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(BM_pack_section)->Apply(thread_args);
BENCHMARK(BM_inflate_chunks)->Apply(thread_args);
BENCHMARK_MAIN();
