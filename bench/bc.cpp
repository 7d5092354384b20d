// Block decoding per format at 2048x2048 and 4096x4096, on one thread (third argument
// 1) and on every hardware thread (0). Each iteration decodes the same blocks into a
// warm, reused output ("mpix"); the run on every thread reports "speedup" over the
// one-thread run and "speedup_of_goal" against 0.7 x threads (>= 1 meets the goal).
// The first touch of fresh output memory is timed apart ("touch_ms": a fresh buffer
// of the output's size faulted in on the same threads), and "mpix_fresh" is the plain
// `decode` on the same threads, which pays both.
//
// `bench_bc --dds FILE...` instead decodes each DDS file on one thread (best of
// three, fresh and warm output) and prints one JSON line per file; bench/bc_pillow.py
// runs it beside Pillow on the same files.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bc/bc.h"
#include "core/pool.h"
#include "core/unfilled.h"
#include "bench_util.h"

using namespace tesk;

namespace {

using Clock = std::chrono::steady_clock;

using bench_util::seconds_since;

size_t all_threads() { return std::max<size_t>(1, std::thread::hardware_concurrency()); }

std::vector<uint8_t> blocks(bc::Block block, uint32_t side) {
  size_t bpb = (block == bc::Block::Bc1 || block == bc::Block::Bc4) ? 8 : 16;
  size_t n = size_t(side / 4) * (side / 4);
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

// Per-thread-count runs: the pool is set once per run and warmed by one untimed decode,
// as a caller decoding many images keeps one pool. The run on every thread takes its
// speed-up from the one-thread run of the same format and size before it.
std::map<std::pair<int, int>, double> one_thread_seconds;

void BM_decode(benchmark::State& state) {
  const auto block = static_cast<bc::Block>(state.range(0));
  const auto side = static_cast<uint32_t>(state.range(1));
  const size_t threads = state.range(2) ? size_t(state.range(2)) : all_threads();
  const auto data = blocks(block, side);
  std::vector<uint8_t> warm(size_t(side) * side * 4);
  pool::set_threads(threads);
  bc::decode_into(block, side, side, data, warm);
  double timed = 0, fresh = 0, touch = 0;
  for (auto _ : state) {
    auto t1 = Clock::now();
    bc::decode_into(block, side, side, data, warm);
    benchmark::DoNotOptimize(warm.data());
    const double t = seconds_since(t1);
    timed += t;
    state.SetIterationTime(t);

    auto t2 = Clock::now();
    {
      std::vector<uint8_t> out = bc::decode(block, side, side, data);
      benchmark::DoNotOptimize(out.data());
      fresh += seconds_since(t2);
    }

    // The first touch alone: the same size of fresh memory, faulted in by the pool.
    auto t3 = Clock::now();
    {
      std::vector<uint8_t> mem = unfilled_bytes(warm.size());
      const size_t step = size_t(1) << 20;
      pool::for_each((mem.size() + step - 1) / step, [&](size_t i) {
        std::memset(mem.data() + i * step, 0, std::min(step, mem.size() - i * step));
      });
      benchmark::DoNotOptimize(mem.data());
      touch += seconds_since(t3);
    }
  }
  const double n = double(state.iterations());
  const double mpix = double(side) * side * n / 1e6;
  state.counters["mpix"] = mpix / timed;
  state.counters["mpix_fresh"] = mpix / fresh;
  state.counters["touch_ms"] = touch / n * 1e3;
  state.counters["threads"] = double(threads);
  const auto key = std::pair{int(state.range(0)), int(side)};
  if (threads == 1) {
    one_thread_seconds[key] = timed / n;
  } else if (auto it = one_thread_seconds.find(key); it != one_thread_seconds.end()) {
    const double speedup = it->second / (timed / n);
    state.counters["speedup"] = speedup;
    state.counters["speedup_of_goal"] = speedup / (0.7 * double(threads));
  }
  pool::set_threads(0);
}

const char* NAMES[] = {"Bc1", "Bc2", "Bc3", "Bc4", "Bc5", "Bc6h", "Bc7"};

uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  uint32_t v = 0;
  if (at + 4 <= b.size()) std::memcpy(&v, b.data() + at, 4);
  return v;
}

// The block kind and data offset of a DDS file holding BC blocks; nothing otherwise.
std::optional<std::pair<bc::Block, size_t>> dds_kind(const std::vector<uint8_t>& f) {
  auto cc = [](const char* s) { return uint32_t(s[0]) | uint32_t(s[1]) << 8 | uint32_t(s[2]) << 16 | uint32_t(s[3]) << 24; };
  if (f.size() < 128 || le32(f, 0) != cc("DDS ")) return std::nullopt;
  const uint32_t four = le32(f, 84);
  if (four == cc("DXT1")) return std::pair{bc::Block::Bc1, size_t(128)};
  if (four == cc("DXT3")) return std::pair{bc::Block::Bc2, size_t(128)};
  if (four == cc("DXT5")) return std::pair{bc::Block::Bc3, size_t(128)};
  if (four == cc("ATI1") || four == cc("BC4U")) return std::pair{bc::Block::Bc4, size_t(128)};
  if (four == cc("ATI2") || four == cc("BC5U")) return std::pair{bc::Block::Bc5, size_t(128)};
  if (four != cc("DX10") || f.size() < 148) return std::nullopt;
  switch (le32(f, 128)) {
    case 70: case 71: case 72: return std::pair{bc::Block::Bc1, size_t(148)};
    case 73: case 74: case 75: return std::pair{bc::Block::Bc2, size_t(148)};
    case 76: case 77: case 78: return std::pair{bc::Block::Bc3, size_t(148)};
    case 79: case 80: return std::pair{bc::Block::Bc4, size_t(148)};
    case 82: case 83: return std::pair{bc::Block::Bc5, size_t(148)};
    case 94: case 95: return std::pair{bc::Block::Bc6h, size_t(148)};
    case 97: case 98: case 99: return std::pair{bc::Block::Bc7, size_t(148)};
    default: return std::nullopt;
  }
}

int decode_files(int argc, char** argv) {
  pool::set_threads(1);
  for (int i = 2; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    std::vector<uint8_t> f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto kind = dds_kind(f);
    if (!kind) {
      std::fprintf(stderr, "%s: not a BC-encoded DDS file\n", argv[i]);
      return 1;
    }
    const uint32_t h = le32(f, 12), w = le32(f, 16);
    const std::span<const uint8_t> data(f.data() + kind->second, f.size() - kind->second);
    double best_fresh = 1e30, best_warm = 1e30;
    std::vector<uint8_t> warm(size_t(w) * h * 4);
    for (int r = 0; r < 3; ++r) {
      auto t0 = Clock::now();
      std::vector<uint8_t> out = bc::decode(kind->first, w, h, data);
      benchmark::DoNotOptimize(out.data());
      best_fresh = std::min(best_fresh, seconds_since(t0));
      auto t1 = Clock::now();
      bc::decode_into(kind->first, w, h, data, warm);
      benchmark::DoNotOptimize(warm.data());
      best_warm = std::min(best_warm, seconds_since(t1));
    }
    const double mpix = double(w) * h / 1e6;
    std::printf("{\"file\": \"%s\", \"format\": \"%s\", \"mpix_fresh\": %.1f, \"mpix_warm\": %.1f}\n", argv[i],
                NAMES[int(kind->first)], mpix / best_fresh, mpix / best_warm);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--dds") return decode_files(argc, argv);
  for (int side : {2048, 4096})
    for (int b = 0; b < 7; ++b)
      benchmark::RegisterBenchmark((std::string("decode_") + std::to_string(side) + "/" + NAMES[b]).c_str(), BM_decode)
          ->Args({b, side, 1})
          ->Args({b, side, 0})
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
