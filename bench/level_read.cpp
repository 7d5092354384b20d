// Building a whole level from a file (`level_at_hand`) against reading and unpacking
// every section of the same file on the same threads (positioned read plus the
// parallel inflate of its chunks), the floor any level read stands on. Reports the
// ratio ours / unpack ("vs_unpack"; 1.0 means decoding costs nothing on top).
// TESK_BENCH_LEVEL_MIB sets the file's raw size (default 64; 1024 for the 1 GiB case).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>

#include "core/pool.h"
#include "level/build.h"
#include "level/fixture.h"

using namespace tesk;

namespace {

size_t raw_size() {
  const char* e = std::getenv("TESK_BENCH_LEVEL_MIB");
  size_t mib = e ? std::strtoul(e, nullptr, 10) : 64;
  return (mib ? mib : 1) << 20;
}

// Half vertex geometry on a grid (compressible), half 1024x1024 BC7 textures (random).
struct BigLevel {
  levelfix::TempDir dir;
  std::string path;
  size_t raw = 0;

  BigLevel() {
    const size_t n = raw_size();
    BakedLevel l;
    std::mt19937_64 rng(1);
    const size_t vertices = n / 2 / sizeof(Vertex);
    l.vertices.resize(vertices);
    for (size_t i = 0; i < vertices; ++i) {
      Vertex& v = l.vertices[i];
      v.pos = {float(i % 512) * 32, float((i / 512) % 64) * 16, float(rng() % 8)};
      v.normal = {0, 1, 0};
      v.uv = {float(i % 64) / 64, float(i % 32) / 32};
      v.color = {255, 255, 255, 255};
    }
    l.indices.resize(vertices / 3 * 3);
    for (size_t i = 0; i < l.indices.size(); ++i) l.indices[i] = static_cast<uint32_t>(i);
    const size_t tex_bytes = 1024 * 1024;  // one BC7 mip of 1024x1024
    for (size_t left = n / 2; left >= tex_bytes; left -= tex_bytes) {
      BakedImage im;
      im.width = im.height = 1024;
      im.encoding = ImageEncoding::Bc7;
      im.bytes.resize(tex_bytes);
      for (size_t i = 0; i < tex_bytes; i += 8) {
        uint64_t r = rng();
        std::memcpy(&im.bytes[i], &r, 8);
      }
      l.textures.push_back(std::move(im));
    }
    std::vector<levelfix::Part> parts = {
        {"sim", 8, 1, codec::sim_encode(l)},
        {"geometry", 3, 1, codec::geometry_encode(l.materials, l.vertices, l.indices, l.batches)},
        {"textures", 0, 1, codec::images_encode(l.textures)},
    };
    for (const auto& p : parts) raw += p.raw.size();
    path = dir.write("big.tesk", levelfix::assemble(parts));
  }
};

const BigLevel& big() {
  static const BigLevel b;
  return b;
}

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

void BM_level_at_hand(benchmark::State& st) {
  pool::set_threads(static_cast<size_t>(st.range(0)));
  const BigLevel& b = big();
  const file::LevelFile lf = file::LevelFile::read(b.path);
  double ours = 0, base = 0;
  for (auto _ : st) {
    auto t0 = std::chrono::steady_clock::now();
    {
      BakedLevel l = file::level_at_hand(lf);
      benchmark::DoNotOptimize(l.vertices.data());
    }
    const double s = seconds_since(t0);
    auto t1 = std::chrono::steady_clock::now();
    for (const file::Section& sec : lf.sections) {
      std::vector<uint8_t> raw = lf.raw_of(sec);
      benchmark::DoNotOptimize(raw.data());
    }
    base += seconds_since(t1);
    ours += s;
    st.SetIterationTime(s);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * b.raw));
  st.counters["vs_unpack"] = ours / base;
}

void thread_args(benchmark::internal::Benchmark* b) {
  b->Arg(1);
  const size_t all = std::thread::hardware_concurrency();
  if (all > 1) b->Arg(static_cast<int64_t>(all));
  b->ArgName("threads")->UseManualTime()->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(BM_level_at_hand)->Apply(thread_args);
BENCHMARK_MAIN();
