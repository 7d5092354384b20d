// LZMA lump decoding of a 64 MiB lump against liblzma decoding the same raw stream into
// a buffer reused across runs (the best a caller gets). "ratio" is baseline time / our
// time (1 = as fast; goal at least 0.95); "base_MBps" is the baseline's output rate.
#include <benchmark/benchmark.h>
#include <lzma.h>

#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include "bench_util.h"
#include "readers/lzma/lzma.h"

namespace {

// The lump header stores this in 32 bits, so it must stay below 4 GiB.
constexpr size_t SIZE = size_t{64} << 20;

// Lump-like content: vertex records of slowly varying floats, index runs and text.
std::vector<uint8_t> content() {
  std::vector<uint8_t> v;
  v.reserve(SIZE);
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> jitter(-2, 2);
  float x = 0, y = 0, z = 0;
  uint32_t idx = 0;
  // One pass adds 64 * 12 bytes of floats, 96 * 2 of indices and 35 of text, 995 in all, so the
  // last pass overshoots SIZE and the resize below trims it.
  while (v.size() < SIZE) {
    for (int i = 0; i < 64; ++i) {
      x += 8.0f * static_cast<float>(jitter(rng));
      y += 8.0f * static_cast<float>(jitter(rng));
      z += static_cast<float>(jitter(rng));
      for (float f : {x, y, z}) {
        uint8_t b[4];
        std::memcpy(b, &f, 4);
        v.insert(v.end(), b, b + 4);
      }
    }
    for (int i = 0; i < 96; ++i) {
      // The index is cut to 16 bits and wraps: 65530 + 7 is stored as 1.
      uint16_t k = static_cast<uint16_t>(idx + (rng() % 8));
      v.push_back(static_cast<uint8_t>(k));
      v.push_back(static_cast<uint8_t>(k >> 8));
      idx += 1;
    }
    static const char text[] = "\"classname\" \"prop_static\" \"origin\" ";
    v.insert(v.end(), text, text + sizeof text - 1);
  }
  v.resize(SIZE);
  return v;
}

struct Fixture {
  std::vector<uint8_t> lump;
  std::vector<uint8_t> props;
  // 4 bytes of tag, 4 of unpacked size, 4 of packed size and 5 of properties come before the raw
  // stream.
  size_t stream_at = 17;
};

const Fixture& fixture() {
  // Built on the first call and kept, so the slow encoding happens once and stays out of the timed
  // loop.
  static const Fixture f = [] {
    std::vector<uint8_t> data = content();
    lzma_options_lzma opt;
    lzma_lzma_preset(&opt, 1);
    opt.ext_flags = 0;  // no end marker, as Source writes them
    // liblzma heeds ext_flags only under the LZMA1EXT id; plain LZMA1 would write an end marker.
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream s = LZMA_STREAM_INIT;
    if (lzma_raw_encoder(&s, filters) != LZMA_OK) std::abort();
    std::vector<uint8_t> packed(SIZE + SIZE / 4);
    s.next_in = data.data();
    s.avail_in = data.size();
    s.next_out = packed.data();
    s.avail_out = packed.size();
    // All the input and enough output room are given at once, so a single call must finish;
    // LZMA_OK here would mean that packed was too small.
    if (lzma_code(&s, LZMA_FINISH) != LZMA_STREAM_END) std::abort();
    packed.resize(packed.size() - s.avail_out);
    lzma_end(&s);
    Fixture fx;
    uint32_t props_size = 0;
    uint8_t props[5];
    // The same options are encoded under the plain LZMA1 id, whose 5 property bytes are what the
    // baseline reads back.
    lzma_filter one[2] = {{LZMA_FILTER_LZMA1, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (lzma_properties_size(&props_size, one) != LZMA_OK || props_size != 5) std::abort();
    if (lzma_properties_encode(one, props) != LZMA_OK) std::abort();
    fx.props.assign(props, props + 5);
    auto put32 = [&](uint32_t v) {
      for (int i = 0; i < 4; ++i) fx.lump.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    // This assignment replaces the whole vector, so it has to come before the put32 calls that
    // append to it. They write the low byte first: 64 MiB becomes 00 00 00 04.
    fx.lump = {'L', 'Z', 'M', 'A'};
    put32(static_cast<uint32_t>(SIZE));
    put32(static_cast<uint32_t>(packed.size()));
    fx.lump.insert(fx.lump.end(), props, props + 5);
    fx.lump.insert(fx.lump.end(), packed.begin(), packed.end());
    return fx;
  }();
  return f;
}

// liblzma alone, decoding into `out` (already sized and touched).
void baseline(const Fixture& f, std::vector<uint8_t>& out) {
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
  if (lzma_properties_decode(&filters[0], nullptr, f.props.data(), 5) != LZMA_OK) std::abort();
  lzma_stream s = LZMA_STREAM_INIT;
  if (lzma_raw_decoder(&s, filters) != LZMA_OK) std::abort();
  // lzma_properties_decode allocated the options with malloc, as no allocator was passed, and the
  // decoder needs them only while it is set up.
  free(filters[0].options);
  s.next_in = f.lump.data() + f.stream_at;
  s.avail_in = f.lump.size() - f.stream_at;
  s.next_out = out.data();
  s.avail_out = out.size();
  lzma_ret r;
  // The stream has no end marker, so a full output buffer is what ends the loop. An error ends it
  // too, with room left over, which the check below turns into an abort.
  do r = lzma_code(&s, LZMA_FINISH);
  while (r == LZMA_OK && s.avail_out > 0);
  if (s.avail_out != 0) std::abort();
  lzma_end(&s);
}

using bench_util::seconds_since;

void BM_decode_lump(benchmark::State& st) {
  const Fixture& f = fixture();
  // Filling the buffer maps its pages before timing, so the baseline pays for no first touches.
  std::vector<uint8_t> reused(SIZE, 1);
  double ours = 0, base = 0;
  bool base_first = false;  // alternate the order so neither run gains from going second
  for (auto _ : st) {
    double b = 0;
    if (base_first) {
      auto t1 = std::chrono::steady_clock::now();
      baseline(f, reused);
      benchmark::DoNotOptimize(reused.data());
      b = seconds_since(t1);
    }
    auto t0 = std::chrono::steady_clock::now();
    auto lump = tesk_bake::lzma::decode_lump(f.lump);
    benchmark::DoNotOptimize(lump.bytes().data());
    double s = seconds_since(t0);
    if (lump.bytes().size() != SIZE) std::abort();
    if (!base_first) {
      auto t1 = std::chrono::steady_clock::now();
      baseline(f, reused);
      benchmark::DoNotOptimize(reused.data());
      b = seconds_since(t1);
    }
    base_first = !base_first;
    base += b;
    ours += s;
    // Only our decode counts as the iteration's time; the baseline reaches the report through the
    // counters alone.
    st.SetIterationTime(s);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * SIZE));
  // A ratio of summed times: 0.9 s of baseline against 1.0 s of ours gives 0.9, short of the goal.
  st.counters["ratio"] = base / ours;
  st.counters["base_MBps"] = static_cast<double>(st.iterations() * SIZE) / base / 1e6;
  st.counters["packed_MiB"] = static_cast<double>(f.lump.size()) / (1 << 20);
}

}  // namespace

// MinTime counts the manual times, so the real run lasts longer than 4 s by the baseline's share.
BENCHMARK(BM_decode_lump)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(4);
BENCHMARK_MAIN();
