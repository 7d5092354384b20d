// Kestrune decoding of 16 MiB, each against the best baseline for the same output into
// a buffer reused across runs: stored and memset streams against memcpy and memset
// (goal: ratio at most 1.1), Gannet and Fulmar streams of generated text and binary data
// against liblzma decoding the same original bytes, compressed by liblzma in this run
// (goal: ratio at most 2). "ratio" is our time / baseline time; "base_MBps" is the
// baseline's output rate.
#include <benchmark/benchmark.h>
#include <lzma.h>

#include <chrono>
#include <cstring>
#include <map>
#include <string>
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

// Text of words and numbers, and binary records of slowly varying fields.
std::vector<uint8_t> generated(bool text) {
  std::vector<uint8_t> v;
  v.reserve(SIZE);
  std::mt19937 rng(text ? 11 : 12);
  static const char* words[] = {"origin ", "classname ", "light ", "model ", "target ", "angle ", "spawnflags ",
                                "\n", "{ ", "} "};
  uint32_t a = 0, b = 0;
  while (v.size() < SIZE) {
    if (text) {
      const char* w = words[rng() % 10];
      v.insert(v.end(), w, w + std::strlen(w));
      if (rng() % 3 == 0) {
        auto n = std::to_string(rng() % 4096);
        v.insert(v.end(), n.begin(), n.end());
        v.push_back(' ');
      }
    } else {
      a += rng() % 5;
      b ^= rng() % 3;
      for (uint32_t x : {a, b, a * 3u, uint32_t{0x3F800000}})
        for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
    }
  }
  v.resize(SIZE);
  return v;
}

struct Coded {
  std::vector<uint8_t> data, stream, xz;
};

const Coded& coded(uint8_t codec, bool text) {
  static std::map<int, Coded> cache;
  const int key = codec * 2 + (text ? 1 : 0);
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  Coded c;
  c.data = generated(text);
  c.stream = kestrune_test::encode(c.data, [&](size_t k) {
    return kestrune_test::BlockPlan{codec, k == 0, false, false, true};
  });
  c.xz.resize(lzma_stream_buffer_bound(SIZE));
  size_t at = 0;
  if (lzma_easy_buffer_encode(LZMA_PRESET_DEFAULT, LZMA_CHECK_NONE, nullptr, c.data.data(), SIZE, c.xz.data(), &at,
                              c.xz.size()) != LZMA_OK)
    std::abort();
  c.xz.resize(at);
  return cache.emplace(key, std::move(c)).first->second;
}

void lzma_decode(const Coded& c, std::vector<uint8_t>& out) {
  uint64_t limit = UINT64_MAX;
  size_t in = 0, o = 0;
  if (lzma_stream_buffer_decode(&limit, 0, nullptr, c.xz.data(), &in, c.xz.size(), out.data(), &o, out.size()) !=
          LZMA_OK ||
      o != SIZE)
    std::abort();
}

template <typename Base>
void run(benchmark::State& st, const Case& c, Base&& baseline) {
  std::vector<uint8_t> out(SIZE, 1), ref(SIZE, 1);
  double ours = 0, base = 0;
  bool base_first = false;  // alternate the order so neither run gains from going second
  for (auto _ : st) {
    auto time_base = [&] {
      auto t1 = std::chrono::steady_clock::now();
      baseline(ref);
      benchmark::DoNotOptimize(ref.data());
      return seconds_since(t1);
    };
    double b = base_first ? time_base() : 0;
    auto t0 = std::chrono::steady_clock::now();
    tesk_bake::kestrune::decompress_into(c.stream, out);
    benchmark::DoNotOptimize(out.data());
    double s = seconds_since(t0);
    if (!base_first) b = time_base();
    base_first = !base_first;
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

void BM_codec_vs_lzma(benchmark::State& st, uint8_t codec, bool text) {
  const Coded& c = coded(codec, text);
  Case k{c.data, c.stream};
  run(st, k, [&](std::vector<uint8_t>& ref) { lzma_decode(c, ref); });
  st.counters["packed_MiB"] = static_cast<double>(c.stream.size()) / (1 << 20);
  st.counters["xz_MiB"] = static_cast<double>(c.xz.size()) / (1 << 20);
}

}  // namespace

BENCHMARK_CAPTURE(BM_codec_vs_lzma, gannet_text, kestrune_test::GANNET, true)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK_CAPTURE(BM_codec_vs_lzma, gannet_binary, kestrune_test::GANNET, false)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK_CAPTURE(BM_codec_vs_lzma, fulmar_text, kestrune_test::FULMAR, true)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK_CAPTURE(BM_codec_vs_lzma, fulmar_binary, kestrune_test::FULMAR, false)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_stored_vs_memcpy)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_memset_vs_memset)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK_MAIN();
