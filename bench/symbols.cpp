// Sidecar writing and reading against plain zstd on the same FlatBuffer bytes, and
// interning against a bare hash-map probe. Ratios are in the counters "vs_zstd".
#include <benchmark/benchmark.h>
#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <unordered_map>
#include <vector>

#include "symbols/quib.h"

namespace {

using namespace tesk::symbols;

// A level-sized record: many rows, links and runs, a few thousand strings.
Symbols big() {
  Symbols s;
  Strings names;
  for (uint32_t i = 0; i < 4000; ++i) names.intern("models/entity_" + std::to_string(i) + "/brush");
  // Sources refer to these texts by index, so the modulus used for their names below has to match
  // the 4000 interned here.
  s.strings = names.texts;
  s.materials.resize(300);
  for (size_t i = 0; i < s.materials.size(); ++i) s.materials[i].name = "textures/base/m" + std::to_string(i);
  s.sources.resize(200000);
  for (uint32_t i = 0; i < s.sources.size(); ++i) {
    // Cycles through 1 to 11, never 0.
    s.sources[i].kind = 1 + i % 11;
    s.sources[i].index = i;
    s.sources[i].name = i % 4000;
    s.sources[i].material = i % 300;
  }
  s.colliders.resize(100000);
  for (uint32_t i = 0; i < s.colliders.size(); ++i) s.colliders[i] = {i * 2, i % 3};
  uint32_t start = 0;
  for (uint32_t i = 0; i < 200000; ++i) {
    // Runs lie back to back, each starting where the last one ended: {0, 1, 0}, {1, 2, 1}, {3, 3,
    // 2}.
    s.tri_runs.push_back({start, 1 + i % 7, i});
    start += 1 + i % 7;
  }
  return s;
}

// Built once and shared, so both sidecar benchmarks work on the same record and neither times its
// construction.
const Symbols& sample() {
  static const Symbols s = big();
  return s;
}

// The buffer has zstd's worst-case size, so compression cannot run out of room, and it is
// allocated before the clock starts. The last argument is the compression level.
double time_zstd_compress(const std::vector<uint8_t>& fb) {
  std::vector<uint8_t> out(ZSTD_compressBound(fb.size()));
  auto t0 = std::chrono::steady_clock::now();
  size_t n = ZSTD_compress(out.data(), out.size(), fb.data(), fb.size(), 3);
  benchmark::DoNotOptimize(n);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The zstd data starts after the sidecar's header, so quib must be longer than QUIB_HEADER_SIZE;
// the unsigned subtraction would wrap otherwise. raw must be at least the decompressed size.
double time_zstd_decompress(const std::vector<uint8_t>& quib, size_t raw) {
  std::vector<uint8_t> out(raw);
  auto t0 = std::chrono::steady_clock::now();
  size_t n = ZSTD_decompress(out.data(), out.size(), quib.data() + QUIB_HEADER_SIZE, quib.size() - QUIB_HEADER_SIZE);
  benchmark::DoNotOptimize(n);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_ToBytes(benchmark::State& state) {
  const Symbols& s = sample();
  const auto fb = encode(s);
  double base = 1e9;
  // Takes the fastest of five runs to shed noise. The counter then sets the mean time of to_bytes
  // against this best case.
  for (int i = 0; i < 5; ++i) base = std::min(base, time_zstd_compress(fb));
  double total = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    auto bytes = to_bytes(s);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    benchmark::DoNotOptimize(bytes.data());
  }
  state.counters["vs_zstd"] = total / state.iterations() / base;
}

void BM_FromBytes(benchmark::State& state) {
  const Symbols& s = sample();
  const auto bytes = to_bytes(s);
  // Encoded again only to learn the uncompressed size for the zstd buffer.
  const size_t raw = encode(s).size();
  double base = 1e9;
  for (int i = 0; i < 5; ++i) base = std::min(base, time_zstd_decompress(bytes, raw));
  double total = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    Symbols back = from_bytes(bytes);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    benchmark::DoNotOptimize(back.sources.data());
  }
  state.counters["vs_zstd"] = total / state.iterations() / base;
}

void BM_Intern(benchmark::State& state) {
  std::vector<std::string> texts;
  // 100,000 lookups over 5,000 distinct texts: with a new table in each iteration, 95 of 100 find
  // an existing entry.
  for (int i = 0; i < 100000; ++i) texts.push_back("textures/base/wall_" + std::to_string(i % 5000));
  for (auto _ : state) {
    Strings t;
    for (const auto& x : texts) benchmark::DoNotOptimize(t.intern(x));
  }
}

void BM_InternBaseline(benchmark::State& state) {
  std::vector<std::string> texts;
  for (int i = 0; i < 100000; ++i) texts.push_back("textures/base/wall_" + std::to_string(i % 5000));
  for (auto _ : state) {
    std::unordered_map<std::string, uint32_t> m;
    // A new text gets the map's size before insertion as its id, so ids run 0, 1, 2; try_emplace
    // leaves the entry alone when the text is already there.
    for (const auto& x : texts) benchmark::DoNotOptimize(m.try_emplace(x, static_cast<uint32_t>(m.size())).first);
  }
}

}  // namespace

BENCHMARK(BM_ToBytes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FromBytes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InternBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Intern)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
