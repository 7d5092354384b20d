// Encoding and decoding of a geometry section of 2,000,000 triangles with 2,000
// materials, against a memcpy of the same section bytes into a warm buffer reused
// across iterations (the fastest copy a user gets), in the same run. Each run reports
// "vs_memcpy" = ours / memcpy in time and "speed_of_memcpy" = memcpy / ours (the
// decode's goal is >= 0.5), with the baseline's own rate ("memcpy_GBps"); bytes per
// second count the section's size.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include "geometry/geometry.h"
#include "bench_util.h"

using namespace tesk;

namespace {

// Times the geometry codec on one synthetic level that is built on first use and then shared.
// `section` encodes that level once, and both benchmarks size their rates by those bytes and copy
// them for the baseline. Each iteration times the codec first and the copy second, and hands only
// the codec's time to the benchmark library. The two sums give the ratios after the loop.
constexpr size_t TRIANGLES = 2'000'000;
// The last triangle starts at vertex 999,999 and ends at 1,000,001, so two more than half the
// triangles is just enough.
constexpr size_t VERTICES = TRIANGLES / 2 + 2;
constexpr size_t MATERIALS = 2'000;

const Geometry& level() {
  static const Geometry g = [] {
    Geometry g;
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> u(-4096, 4096);
    for (size_t i = 0; i < MATERIALS; ++i) {
      Material m;
      m.name = "textures/base/material_" + std::to_string(i);
      m.texture = static_cast<uint32_t>(i);
      m.kind.sort = static_cast<uint8_t>(i % 16);
      // The three periods mix full and sparse materials: number 24 gets a normal map, shading and
      // a tcmod, number 4 only shading, number 1 none of them.
      if (i % 3 == 0) m.maps.normal = static_cast<uint32_t>(i + 1);
      if (i % 4 == 0) {
        MaterialShading& s = m.shading.emplace();
        s.phong_exponent = 8;
        if (i % 8 == 0) s.anim.emplace().tcmods.push_back({0, 0.5f, 0.25f, 0, 0, std::nullopt});
      }
      g.materials.push_back(std::move(m));
    }
    g.vertices.resize(VERTICES);
    for (Vertex& v : g.vertices) {
      v.pos = {u(rng), u(rng), u(rng)};
      v.normal = {0, 0, 1};
      v.uv = {u(rng), u(rng)};
      v.lm_uv = {0.5f, 0.5f};
      v.color = {255, 255, 255, 255};
      v.tangent = {32767, 0, 0, 32767};
    }
    g.indices.resize(TRIANGLES * 3);
    for (size_t t = 0; t < TRIANGLES; ++t) {
      uint32_t a = static_cast<uint32_t>(t / 2);
      g.indices[3 * t] = a;
      g.indices[3 * t + 1] = a + 1;
      g.indices[3 * t + 2] = a + 2;
    }
    // 6,000,000 indices over 2,000 materials give 3,000 each, with no remainder, so the batches
    // cover the whole index list and each holds whole triangles.
    size_t per = g.indices.size() / MATERIALS;
    for (size_t i = 0; i < MATERIALS; ++i) {
      Batch b;
      b.material = static_cast<uint32_t>(i);
      b.first_index = static_cast<uint32_t>(i * per);
      b.index_count = static_cast<uint32_t>(per);
      g.batches.push_back(b);
    }
    return g;
  }();
  return g;
}

const std::vector<uint8_t>& section() {
  static const std::vector<uint8_t> bytes = codec::geometry_encode(level());
  return bytes;
}

using bench_util::seconds_since;

// The baseline: one copy of the section's bytes into a warm buffer.
double memcpy_seconds(const std::vector<uint8_t>& src) {
  // Sized by the first call and filled with ones, so its pages are touched before the clock
  // starts. A later `src` must not be larger than the first; both benchmarks pass `section()`.
  static std::vector<uint8_t> dst(src.size(), 1);
  auto t = std::chrono::steady_clock::now();
  std::memcpy(dst.data(), src.data(), src.size());
  benchmark::DoNotOptimize(dst.data());
  benchmark::ClobberMemory();
  return seconds_since(t);
}

void BM_geometry_encode(benchmark::State& st) {
  const Geometry& g = level();
  // Fetched before the loop, so that building the level and its first encoding stay out of the
  // measured time.
  const auto& bytes = section();
  double ours = 0, base = 0;
  for (auto _ : st) {
    auto t = std::chrono::steady_clock::now();
    std::vector<uint8_t> out = codec::geometry_encode(g);
    // Read before the output is cleared and the baseline runs, so neither counts as encoding time.
    double s = seconds_since(t);
    benchmark::DoNotOptimize(out.data());
    out = {};
    base += memcpy_seconds(bytes);
    ours += s;
    st.SetIterationTime(s);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * bytes.size()));
  st.counters["vs_memcpy"] = ours / base;
  st.counters["speed_of_memcpy"] = base / ours;
  // `base` sums the copies of all iterations, so the bytes are multiplied by the iteration count
  // too.
  st.counters["memcpy_GBps"] = double(bytes.size()) * double(st.iterations()) / base / 1e9;
  st.counters["section_MB"] = static_cast<double>(bytes.size()) / 1e6;
}

void BM_geometry_decode(benchmark::State& st) {
  const auto& bytes = section();
  double ours = 0, base = 0;
  for (auto _ : st) {
    auto t = std::chrono::steady_clock::now();
    Geometry back = codec::geometry_decode(bytes);
    // Covers building the whole `Geometry`, its allocations included, but not its release.
    double s = seconds_since(t);
    benchmark::DoNotOptimize(back.vertices.data());
    back = {};
    base += memcpy_seconds(bytes);
    ours += s;
    st.SetIterationTime(s);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * bytes.size()));
  st.counters["vs_memcpy"] = ours / base;
  st.counters["speed_of_memcpy"] = base / ours;
  st.counters["memcpy_GBps"] = double(bytes.size()) * double(st.iterations()) / base / 1e9;
}

}  // namespace

// Without manual time the library would also count the memcpy inside the loop.
BENCHMARK(BM_geometry_encode)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_geometry_decode)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
