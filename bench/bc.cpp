// Block decoding of a 4096x4096 mip per format, on one thread and on the whole pool.
// Each iteration times both on the same data, so the counters compare like with like:
// "mpix_1" and "mpix_all" are megapixels per second, "speedup" is their ratio.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>
#include <random>
#include <thread>
#include <vector>

#include "bc/bc.h"
#include "core/pool.h"

using namespace tesk;

namespace {

constexpr uint32_t SIDE = 4096;

std::vector<uint8_t> blocks(bc::Block block) {
  size_t bpb = (block == bc::Block::Bc1 || block == bc::Block::Bc4) ? 8 : 16;
  size_t n = size_t(SIDE / 4) * (SIDE / 4);
  std::vector<uint8_t> data(n * bpb);
  std::mt19937_64 rng(uint64_t(block) + 1);
  for (size_t i = 0; i + 8 <= data.size(); i += 8) {
    uint64_t v = rng();
    std::memcpy(&data[i], &v, 8);
  }
  // Spread BC7 blocks over all eight modes (random bytes would favour mode 0).
  if (block == bc::Block::Bc7)
    for (size_t i = 0; i < n; ++i) {
      uint32_t mode = uint32_t(i % 8);
      uint8_t& b = data[i * 16];
      b = uint8_t((b & ~((2u << mode) - 1)) | (1u << mode));
    }
  return data;
}

double seconds_of(bc::Block block, const std::vector<uint8_t>& data) {
  auto t0 = std::chrono::steady_clock::now();
  auto out = bc::decode(block, SIDE, SIDE, data);
  benchmark::DoNotOptimize(out.data());
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_decode(benchmark::State& state) {
  auto block = static_cast<bc::Block>(state.range(0));
  auto data = blocks(block);
  double one = 0, all = 0;
  size_t threads = 1;
  for (auto _ : state) {
    pool::set_threads(1);
    one += seconds_of(block, data);
    pool::set_threads(0);
    threads = pool::threads();
    double t = seconds_of(block, data);
    all += t;
    state.SetIterationTime(t);
  }
  double mpix = double(SIDE) * SIDE * double(state.iterations()) / 1e6;
  state.counters["mpix_1"] = mpix / one;
  state.counters["mpix_all"] = mpix / all;
  state.counters["speedup"] = one / all;
  state.counters["threads"] = double(threads);
}

const char* NAMES[] = {"Bc1", "Bc2", "Bc3", "Bc4", "Bc5", "Bc6h", "Bc7"};

}  // namespace

int main(int argc, char** argv) {
  for (int b = 0; b < 7; ++b)
    benchmark::RegisterBenchmark((std::string("decode_4096/") + NAMES[b]).c_str(), BM_decode)
        ->Arg(b)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
