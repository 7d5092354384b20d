// IW fastfiles and zones against the best a caller gets for the same bytes, same thread:
// - inflate of a 64 MiB zone's fastfile vs zlib's uncompress into a buffer of the known
//   size (goal: ratio at least 1/1.1, about 0.91); "fresh_ratio" sets it against a
//   freshly allocated buffer of that size, as a returned zone must be;
// - the signed IW4 form (gather, then inflate) vs inflating the already joined stream
//   (goal: at least 1/1.05, about 0.95);
// - walking a zone of a few large raw files vs a memcpy of its bytes (goal: at least
//   1/1.5, about 0.67; the stream copies nothing);
// - walking 100k small raw files, per asset, vs inserting their names into an
//   unordered_map (goal: at least 1/5, 0.2).
// "ratio" is baseline time / our time; "base_MBps" or "base_ns_per_asset" is the
// baseline's own rate.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench_util.h"
#include "engines/iw/fastfile/fastfile.h"
#include "engines/iw/zone/zone.h"
#include "fastfile_writer.h"

namespace {

using namespace tesk_test::iw;
using bench_util::seconds_since;
namespace L = tesk_bake::iw::layout;

constexpr size_t SIZE = size_t{64} << 20;

// Zone-like content: records of slowly varying numbers and text runs.
Bytes content(size_t n) {
  Bytes v;
  v.reserve(n);
  std::mt19937 rng(79);
  uint32_t x = 0;
  while (v.size() < n) {
    for (int i = 0; i < 32; ++i) {
      x += rng() % 16;
      for (int k = 0; k < 4; ++k) v.push_back(static_cast<uint8_t>(x >> (8 * k)));
    }
    static const char text[] = "\"classname\" \"script_model\" \"origin\" ";
    v.insert(v.end(), text, text + sizeof text - 1);
  }
  v.resize(n);
  return v;
}

struct Fixture {
  Bytes zone, ff, signed_ff, joined;
};
const Fixture& fixture() {
  static const Fixture f = [] {
    Fixture fx;
    fx.zone = content(SIZE);
    put_le(fx.zone, 0, SIZE - 40, 4);
    Bytes stream = zlib_compress(fx.zone, 6);
    fx.ff = fastfile("IWffu100", 5, stream);
    fx.signed_ff = iw4_signed(stream);
    fx.joined = stream;
    return fx;
  }();
  return f;
}

void baseline_uncompress(const Bytes& stream, Bytes& out) {
  uLongf n = out.size();
  if (uncompress(out.data(), &n, stream.data(), stream.size()) != Z_OK || n != SIZE) std::abort();
}

template <typename Ours, typename Base>
void compare(benchmark::State& st, Ours ours_fn, Base base_fn, double bytes) {
  double ours = 0, base = 0;
  bool base_first = false;  // alternate so neither run gains from going second
  for (auto _ : st) {
    double b = 0;
    if (base_first) {
      auto t = std::chrono::steady_clock::now();
      base_fn();
      b = seconds_since(t);
    }
    auto t0 = std::chrono::steady_clock::now();
    ours_fn();
    double s = seconds_since(t0);
    if (!base_first) {
      auto t = std::chrono::steady_clock::now();
      base_fn();
      b = seconds_since(t);
    }
    base_first = !base_first;
    ours += s;
    base += b;
    st.SetIterationTime(s);
  }
  st.counters["ratio"] = base / ours;
  st.counters["base_MBps"] = bytes * static_cast<double>(st.iterations()) / base / 1e6;
}

void BM_inflate_fastfile(benchmark::State& st) {
  const Fixture& f = fixture();
  Bytes reused(SIZE, 1);
  // Beside the reused buffer: uncompress into a fresh buffer of the known size, the
  // page faults a returned zone always pays.
  double fresh = 0;
  for (int i = 0; i < 3; ++i) {
    auto t = std::chrono::steady_clock::now();
    Bytes out(SIZE);
    baseline_uncompress(f.joined, out);
    benchmark::DoNotOptimize(out.data());
    fresh += seconds_since(t) / 3;
  }
  double ours_once = 0;
  for (int i = 0; i < 3; ++i) {
    auto t = std::chrono::steady_clock::now();
    auto z = tesk_bake::cod4::vfs::inflate_fastfile(f.ff);
    benchmark::DoNotOptimize(z.data());
    ours_once += seconds_since(t) / 3;
  }
  st.counters["fresh_ratio"] = fresh / ours_once;
  compare(
      st,
      [&] {
        auto z = tesk_bake::cod4::vfs::inflate_fastfile(f.ff);
        if (z.size() != SIZE) std::abort();
        benchmark::DoNotOptimize(z.data());
      },
      [&] {
        baseline_uncompress(f.joined, reused);
        benchmark::DoNotOptimize(reused.data());
      },
      SIZE);
}

void BM_signed_iw4(benchmark::State& st) {
  const Fixture& f = fixture();
  compare(
      st,
      [&] {
        auto z = tesk_bake::mw2::ff::inflate(f.signed_ff);
        benchmark::DoNotOptimize(z.data());
      },
      [&] {
        auto z = tesk_bake::iw::fastfile::inflate_stream(f.joined, f.joined.size() * 4, SIZE);
        benchmark::DoNotOptimize(z.data());
      },
      SIZE);
}

void BM_walk_large_rawfiles(benchmark::State& st) {
  static const Bytes zone = [] {
    ZoneWriter w(L::iw3::GAME);
    std::vector<std::pair<uint32_t, uint64_t>> list(4, {31, w.inl()});
    w.begin({}, list);
    std::string text(SIZE / 4 - 64, 'r');
    for (int i = 0; i < 4; ++i) w.rawfile("big" + std::to_string(i), text);
    return w.done();
  }();
  Bytes copy(zone.size(), 1);
  compare(
      st,
      [&] {
        auto z = tesk_bake::cod4::zone::Zone::parse(zone);
        benchmark::DoNotOptimize(z.assets.data());
      },
      [&] {
        std::memcpy(copy.data(), zone.data(), zone.size());
        benchmark::DoNotOptimize(copy.data());
      },
      static_cast<double>(zone.size()));
}

void BM_walk_small_rawfiles(benchmark::State& st) {
  constexpr size_t N = 100000;
  static const Bytes zone = [] {
    ZoneWriter w(L::iw3::GAME);
    std::vector<std::pair<uint32_t, uint64_t>> list(N, {31, w.inl()});
    w.begin({}, list);
    for (size_t i = 0; i < N; ++i) w.rawfile("maps/mp/script_" + std::to_string(i) + ".gsc", "main() {}");
    return w.done();
  }();
  std::vector<std::string> names;
  for (size_t i = 0; i < N; ++i) names.push_back("maps/mp/script_" + std::to_string(i) + ".gsc");
  double ours = 0, base = 0;
  for (auto _ : st) {
    auto t0 = std::chrono::steady_clock::now();
    auto z = tesk_bake::cod4::zone::Zone::parse(zone);
    benchmark::DoNotOptimize(z.assets.data());
    double s = seconds_since(t0);
    auto t1 = std::chrono::steady_clock::now();
    std::unordered_map<std::string, uint32_t> m;
    for (size_t i = 0; i < N; ++i) m.emplace(names[i], static_cast<uint32_t>(i));
    benchmark::DoNotOptimize(m.size());
    base += seconds_since(t1);
    ours += s;
    st.SetIterationTime(s);
  }
  double it = static_cast<double>(st.iterations());
  st.counters["ratio"] = base / ours;
  st.counters["ns_per_asset"] = ours / it / N * 1e9;
  st.counters["base_ns_per_asset"] = base / it / N * 1e9;
}

}  // namespace

BENCHMARK(BM_inflate_fastfile)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_signed_iw4)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3);
// Walking views the bytes, so it takes far less than the copy: a fixed count of rounds.
BENCHMARK(BM_walk_large_rawfiles)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(30);
BENCHMARK(BM_walk_small_rawfiles)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK_MAIN();
