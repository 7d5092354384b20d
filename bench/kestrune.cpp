// Kestrune decoding of 16 MiB, each against the best baseline for the same output into
// a buffer reused across runs: stored and memset streams against memcpy and memset
// (goal: ratio at most 1.1), Gannet and Fulmar streams of generated text and binary data
// against liblzma decoding the same original bytes, compressed by liblzma in this run
// (goal: ratio at most 2). "ratio" is our time / baseline time; "base_MBps" is the
// baseline's output rate.
//
// Entropy chunks of 128 KiB decoded straight by the decoder core: Huffman type 2 and
// type 4 against memcpy of the decoded bytes (goal: ratio at most 8), tANS with 11-bit
// tables against memcpy (goal: at most 10), RLE of long runs against memset of the
// output (goal: at most 1.5). A 64 MiB stream of 256 restart blocks whose sub-chunks are
// entropy chunks, decoded in seek chunks at 8 threads against the same at 1 thread
// (goal: speedup at least 4.8, ratio at most 0.21).
//
// LZ codecs: 64 MiB of generated text and binary data as Skua, Petrel and Albatross
// streams from the test encoder, against zstd (level 3, compressed in this run)
// decoding the same original bytes on the same thread (goal: ratio at most 2); a 64 MiB
// Skua stream of 256 restart blocks in seek chunks at 8 threads against 1 thread (goal:
// speedup at least 0.6 x 8 = 4.8).
#include <benchmark/benchmark.h>
#include <lzma.h>
#include <zstd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <random>
#include <vector>

#include "bench_util.h"
#include "core/pool.h"
#include "decoder/mod.h"
#include "readers/kestrune/kestrune.h"
#include "support/encoder.h"
#include "support/entropy_encoder.h"

namespace {

// Each benchmark here prepares its input before the timed loop, then times our decoder and a
// baseline separately in each iteration and adds up both times. Inputs come from fixed seeds and
// are held in function statics or keyed caches, so the framework can call a benchmark again
// without generating the data again. The loops hand just our own time to the framework, which is
// why the registrations at the end ask for manual time; the baseline shows up through the
// counters. After the loop our output is compared with the original bytes, and a mismatch aborts
// the program. The thread count of the pool is shared state: the 8-against-1 loop changes it and
// sets it to 0 when done.
constexpr size_t SIZE = size_t{16} << 20;

using bench_util::seconds_since;

// The original bytes, which decoded output must equal, and the encoded stream that is decoded.
struct Case {
  std::vector<uint8_t> data, stream;
};

const Case& stored() {
  static const Case c = [] {
    Case c;
    c.data.resize(SIZE);
    std::mt19937 rng(3);
    // The seed is a constant, so each process gets the same bytes and runs can be compared.
    for (auto& b : c.data) b = static_cast<uint8_t>(rng());
    c.stream = kestrune_test::encode(c.data, [](size_t) { return kestrune_test::BlockPlan{kestrune_test::SKUA, true, true}; });
    return c;
  }();
  return c;
}

const Case& filled() {
  static const Case c = [] {
    Case c;
    // The baseline in BM_memset_vs_memset writes this same byte value, so a change here has to be
    // made there too for both sides to produce the same output.
    c.data.assign(SIZE, 0x5A);
    c.stream = kestrune_test::encode(c.data, [](size_t) { return kestrune_test::BlockPlan{kestrune_test::GANNET, true}; });
    return c;
  }();
  return c;
}

// Text of words and numbers, and binary records of slowly varying fields.
std::vector<uint8_t> generated(bool text, size_t size = SIZE) {
  std::vector<uint8_t> v;
  // The text branch can run a little past size before the loop condition is tested again; the
  // resize at the end cuts that off.
  v.reserve(size);
  std::mt19937 rng(text ? 11 : 12);
  static const char* words[] = {"origin ", "classname ", "light ", "model ", "target ", "angle ", "spawnflags ",
                                "\n", "{ ", "} "};
  // Both live across records, so neighbouring records resemble each other and leave the
  // compressors matches to find.
  uint32_t a = 0, b = 0;
  while (v.size() < size) {
    if (text) {
      // The 10 is the number of entries in words and has to follow it when a word is added or
      // removed.
      const char* w = words[rng() % 10];
      v.insert(v.end(), w, w + std::strlen(w));
      // About one word in three is followed by a number from 0 to 4095 and a space.
      if (rng() % 3 == 0) {
        auto n = std::to_string(rng() % 4096);
        v.insert(v.end(), n.begin(), n.end());
        v.push_back(' ');
      }
    } else {
      // a grows by 0 to 4 a record. b is xored with 0, 1 or 2, so it never leaves the range 0 to
      // 3.
      a += rng() % 5;
      b ^= rng() % 3;
      // One record is four 32-bit words, 16 bytes, written low byte first. With a = 5 the first
      // word is 05 00 00 00 and the third, a * 3 = 15, is 0F 00 00 00. The fourth word is the same
      // in each record.
      for (uint32_t x : {a, b, a * 3u, uint32_t{0x3F800000}})
        for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
    }
  }
  // Callers rely on exactly size bytes. For text this may cut the last word or number short;
  // 16-byte records already divide 16 MiB and 64 MiB evenly.
  v.resize(size);
  return v;
}

// One original in two encodings, so that both decoders have the same output to produce.
struct Coded {
  std::vector<uint8_t> data, stream, xz;
};

// Returns a reference into the cache. std::map does not move its elements on insertion, so
// references handed out earlier stay valid when another codec is added.
const Coded& coded(uint8_t codec, bool text) {
  static std::map<int, Coded> cache;
  // Doubling leaves the lowest bit free for the data kind: codec 10 gives 20 for binary and 21 for
  // text.
  const int key = codec * 2 + (text ? 1 : 0);
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  Coded c;
  c.data = generated(text);
  // The second flag is set for block 0 alone, unlike skua_restarts, which sets it for each block.
  c.stream = kestrune_test::encode(c.data, [&](size_t k) {
    return kestrune_test::BlockPlan{codec, k == 0, false, false, true};
  });
  // The bound is liblzma's worst case for SIZE input bytes, so a one-call encode has room even if
  // the data does not shrink.
  c.xz.resize(lzma_stream_buffer_bound(SIZE));
  size_t at = 0;
  // No integrity check is stored, so the baseline's decode time holds no checksum work. The call
  // advances at to the number of bytes written, which then trims the buffer.
  if (lzma_easy_buffer_encode(LZMA_PRESET_DEFAULT, LZMA_CHECK_NONE, nullptr, c.data.data(), SIZE, c.xz.data(), &at,
                              c.xz.size()) != LZMA_OK)
    std::abort();
  c.xz.resize(at);
  return cache.emplace(key, std::move(c)).first->second;
}

void lzma_decode(const Coded& c, std::vector<uint8_t>& out) {
  // The largest value switches off liblzma's memory limit. It is a variable because the call takes
  // a pointer to it.
  uint64_t limit = UINT64_MAX;
  // liblzma reads and advances both positions, so they must start at 0 on each call. The final o
  // is checked against SIZE to catch a short output.
  size_t in = 0, o = 0;
  if (lzma_stream_buffer_decode(&limit, 0, nullptr, c.xz.data(), &in, c.xz.size(), out.data(), &o, out.size()) !=
          LZMA_OK ||
      o != SIZE)
    std::abort();
}

// Expects c.data to hold exactly SIZE bytes, since both output buffers have that size. The
// baseline is a callable that fills the buffer it is given.
template <typename Base>
void run(benchmark::State& st, const Case& c, Base&& baseline) {
  // Filling the buffers here touches their memory before the clock starts, so first-use page
  // faults do not land in the first iteration.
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
    // Exactly one of the two time_base calls runs in an iteration; the 0 is replaced below when
    // the baseline goes second.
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
  // Done once after the loop, so the comparison is not timed. It sees the bytes left by the last
  // decode.
  if (out != c.data) std::abort();
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * SIZE));
  // A ratio of summed times, not a mean of per-iteration ratios: 0.30 s of ours over 0.25 s of
  // baseline gives 1.2.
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
  // run takes a Case, so the bytes are copied into one here, before any timing. The xz data stays
  // in c and reaches the baseline through the capture.
  Case k{c.data, c.stream};
  run(st, k, [&](std::vector<uint8_t>& ref) { lzma_decode(c, ref); });
  // The two packed sizes stand side by side because decoding speed also depends on how far each
  // encoder shrank the data.
  st.counters["packed_MiB"] = static_cast<double>(c.stream.size()) / (1 << 20);
  st.counters["xz_MiB"] = static_cast<double>(c.xz.size()) / (1 << 20);
}

constexpr size_t CHUNK = size_t{128} << 10;

// Words with skewed letters: about 5 bits a byte under Huffman.
std::vector<uint8_t> chunk_text() {
  // Generates the full 16 MiB and keeps the first 131072 bytes.
  std::vector<uint8_t> v = generated(true);
  v.resize(CHUNK);
  return v;
}

// Each run is 2000 to 21999 bytes of one random value, so a chunk is made of between 6 and 66
// runs, the last one cut to fit.
std::vector<uint8_t> long_runs() {
  std::vector<uint8_t> v;
  std::mt19937 rng(21);
  while (v.size() < CHUNK) v.insert(v.end(), 2000 + rng() % 20000, static_cast<uint8_t>(rng()));
  v.resize(CHUNK);
  return v;
}

// The counterpart of run for a single bare chunk: it calls the decoder core directly, with no
// stream around the chunk. data must be CHUNK bytes long.
template <typename Base>
void run_chunk(benchmark::State& st, const std::vector<uint8_t>& data, const kestrune_test::Bytes& chunk,
               Base&& baseline) {
  namespace kd = kestrune::decoder;
  std::vector<uint8_t> out(CHUNK, 1), ref(CHUNK, 1), scratch(kd::WORK_BUFFER), temp(kd::WORK_BUFFER);
  // Built once, outside the timing, and bound to out and the two work buffers; each iteration then
  // decodes through this same object.
  kd::Core core(chunk, out, scratch, temp, 0, 0, CHUNK);
  double ours = 0, base = 0;
  bool base_first = false;
  for (auto _ : st) {
    auto time_base = [&] {
      auto t1 = std::chrono::steady_clock::now();
      baseline(ref);
      benchmark::DoNotOptimize(ref.data());
      return seconds_since(t1);
    };
    double b = base_first ? time_base() : 0;
    auto t0 = std::chrono::steady_clock::now();
    size_t decoded = 0;
    // Input and output both start at offset 0 each time, so each iteration overwrites the same
    // CHUNK bytes. decoded comes back by reference.
    auto r = core.decode_bytes(kd::OutPtr{0}, kd::InPtr{0}, kd::InPtr{chunk.size()}, decoded, CHUNK);
    benchmark::DoNotOptimize(out.data());
    double s = seconds_since(t0);
    // Checked after s is taken, so the test costs no measured time. A decode that succeeds but
    // yields fewer bytes also aborts.
    if (!r.ok() || decoded != CHUNK) std::abort();
    if (!base_first) b = time_base();
    base_first = !base_first;
    base += b;
    ours += s;
    st.SetIterationTime(s);
  }
  if (out != data) std::abort();
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * CHUNK));
  st.counters["ratio"] = ours / base;
  st.counters["base_MBps"] = static_cast<double>(st.iterations() * CHUNK) / base / 1e6;
  // To be read against the 128 KiB of output: 5 bits a byte would give about 80 KiB.
  st.counters["packed_KiB"] = static_cast<double>(chunk.size()) / 1024;
}

// two_groups selects the chunk type: the registrations pass false for type 2 and true for type 4.
// Both variants share the static text.
void BM_huffman_vs_memcpy(benchmark::State& st, bool two_groups) {
  static const auto data = chunk_text();
  const auto chunk = *kestrune_test::huffman(data, {kestrune_test::HuffTable::New, 1, two_groups});
  run_chunk(st, data, chunk, [&](std::vector<uint8_t>& ref) { std::memcpy(ref.data(), data.data(), CHUNK); });
}

void BM_tans_vs_memcpy(benchmark::State& st) {
  static const auto data = chunk_text();
  const auto chunk = *kestrune_test::tans(data, {kestrune_test::TansTable::GolombRice, 11, 2});
  run_chunk(st, data, chunk, [&](std::vector<uint8_t>& ref) { std::memcpy(ref.data(), data.data(), CHUNK); });
}

void BM_rle_vs_memset(benchmark::State& st) {
  static const auto data = long_runs();
  const auto chunk = *kestrune_test::rle(data, {});
  // The data holds many runs of different values, while the baseline writes one value throughout.
  // It stands for the cost of filling CHUNK bytes, not for the same content.
  run_chunk(st, data, chunk, [&](std::vector<uint8_t>& ref) { std::memset(ref.data(), data[0], CHUNK); });
}

// 64 MiB: 256 restart blocks, their sub-chunks Huffman, tANS and RLE chunks in turn.
const Case& entropy_stream() {
  static const Case c = [] {
    Case c;
    const auto text = chunk_text();
    const auto runs = long_runs();
    c.data.reserve(size_t{64} << 20);
    // Both sources are CHUNK bytes long, so the loop ends at exactly 64 MiB after 512 chunks, two
    // for each of the 256 blocks.
    for (size_t k = 0; c.data.size() < (size_t{64} << 20); ++k) {
      const auto& src = k % 3 == 2 ? runs : text;
      c.data.insert(c.data.end(), src.begin(), src.end());
    }
    c.stream = kestrune_test::skua_stream(c.data, kestrune_test::SKUA, [](size_t) { return true; },
                                          [](size_t off, std::span<const uint8_t> d) -> std::optional<kestrune_test::Bytes> {
                                            // Follows the same cycle of three as the loop that
                                            // filled the data, so the run-heavy chunks get RLE:
                                            // offset 262144 is chunk 2 and takes the default case.
                                            // The two cycles have to change together.
                                            switch ((off / CHUNK) % 3) {
                                              case 0: return kestrune_test::huffman(d, {kestrune_test::HuffTable::New, 1, true});
                                              case 1: return kestrune_test::tans(d, {kestrune_test::TansTable::GolombRice, 11, 2});
                                              default: return kestrune_test::rle(d, {});
                                            }
                                          });
    return c;
  }();
  return c;
}

// The same seekable stream decoded at 8 threads and at 1, alternating.
void eight_vs_one_thread(benchmark::State& st, const Case& c) {
  std::vector<uint8_t> out(c.data.size(), 1);
  double ours = 0, base = 0;
  for (auto _ : st) {
    // The thread count is set before the clock starts, here and for 8 threads, so changing the
    // pool is not measured.
    tesk::pool::set_threads(1);
    auto t1 = std::chrono::steady_clock::now();
    tesk_bake::kestrune::decompress_seekable_into(c.stream, out);
    base += seconds_since(t1);
    tesk::pool::set_threads(8);
    auto t0 = std::chrono::steady_clock::now();
    tesk_bake::kestrune::decompress_seekable_into(c.stream, out);
    benchmark::DoNotOptimize(out.data());
    const double s = seconds_since(t0);
    ours += s;
    st.SetIterationTime(s);
  }
  // The setting outlives this function; without this line the benchmarks that follow would start
  // with the 8 left by the loop.
  tesk::pool::set_threads(0);
  if (out != c.data) std::abort();
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * c.data.size()));
  // ratio and speedup are reciprocals: a speedup of 4.8 is a ratio of about 0.21.
  st.counters["ratio"] = ours / base;
  st.counters["speedup"] = base / ours;
  st.counters["base_MBps"] = static_cast<double>(st.iterations() * c.data.size()) / base / 1e6;
  st.counters["packed_MiB"] = static_cast<double>(c.stream.size()) / (1 << 20);
}

void BM_entropy_stream_8_vs_1_thread(benchmark::State& st) { eight_vs_one_thread(st, entropy_stream()); }

constexpr size_t LZ_SIZE = size_t{64} << 20;

struct LzCoded {
  std::vector<uint8_t> data, stream, zstd;
};

const LzCoded& lz_coded(uint8_t codec, unsigned mode, bool text) {
  static std::map<int, LzCoded> cache;
  // mode needs to stay below 8, or two combinations could share a key. Codec 10, mode 4, text
  // gives (80 + 4) * 2 + 1 = 169.
  const int key = (codec * 8 + static_cast<int>(mode)) * 2 + (text ? 1 : 0);
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  LzCoded c;
  c.data = generated(text, LZ_SIZE);
  kestrune_test::LzOptions lz;
  lz.mode = mode;
  c.stream = kestrune_test::encode(c.data, [&](size_t k) {
    return kestrune_test::BlockPlan{codec, k == 0, false, false, true, lz};
  });
  // Sized for zstd's worst case, then trimmed to the length returned once that is known not to be
  // an error code.
  c.zstd.resize(ZSTD_compressBound(LZ_SIZE));
  const size_t n = ZSTD_compress(c.zstd.data(), c.zstd.size(), c.data.data(), LZ_SIZE, 3);
  if (ZSTD_isError(n)) std::abort();
  c.zstd.resize(n);
  return cache.emplace(key, std::move(c)).first->second;
}

void BM_lz_vs_zstd(benchmark::State& st, uint8_t codec, unsigned mode, bool text) {
  const LzCoded& c = lz_coded(codec, mode, text);
  std::vector<uint8_t> out(LZ_SIZE, 1), ref(LZ_SIZE, 1);
  // One context serves all iterations, so creating and freeing it stays out of the baseline's
  // time.
  ZSTD_DCtx* dctx = ZSTD_createDCtx();
  double ours = 0, base = 0;
  bool base_first = false;
  for (auto _ : st) {
    auto time_base = [&] {
      auto t1 = std::chrono::steady_clock::now();
      // Errors come back as size_t codes as well, so comparing with the expected size catches both
      // a failure and a short output.
      if (ZSTD_decompressDCtx(dctx, ref.data(), ref.size(), c.zstd.data(), c.zstd.size()) != LZ_SIZE) std::abort();
      benchmark::DoNotOptimize(ref.data());
      return seconds_since(t1);
    };
    double b = base_first ? time_base() : 0;
    auto t0 = std::chrono::steady_clock::now();
    tesk_bake::kestrune::decompress_into(c.stream, out);
    benchmark::DoNotOptimize(out.data());
    const double s = seconds_since(t0);
    if (!base_first) b = time_base();
    base_first = !base_first;
    base += b;
    ours += s;
    st.SetIterationTime(s);
  }
  ZSTD_freeDCtx(dctx);
  // Both decoders are held to the original bytes, so the ratio compares equal results.
  if (out != c.data || ref != c.data) std::abort();
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * LZ_SIZE));
  st.counters["ratio"] = ours / base;
  st.counters["base_MBps"] = static_cast<double>(st.iterations() * LZ_SIZE) / base / 1e6;
  st.counters["packed_MiB"] = static_cast<double>(c.stream.size()) / (1 << 20);
  st.counters["zstd_MiB"] = static_cast<double>(c.zstd.size()) / (1 << 20);
}

// 64 MiB of text as 256 Skua restart blocks of LZ sub-chunks.
const Case& skua_restarts() {
  static const Case c = [] {
    Case c;
    c.data = generated(true, LZ_SIZE);
    // The plan ignores the block index, so each block is a restart. The LZ options are left at
    // their defaults.
    c.stream = kestrune_test::encode(c.data, [](size_t) {
      return kestrune_test::BlockPlan{kestrune_test::SKUA, true, false, false, true};
    });
    return c;
  }();
  return c;
}

void BM_skua_stream_8_vs_1_thread(benchmark::State& st) { eight_vs_one_thread(st, skua_restarts()); }

}  // namespace

// UseManualTime makes the framework count what SetIterationTime reports; otherwise the baseline's
// share of the loop would enter the reported time and byte rate.
BENCHMARK_CAPTURE(BM_huffman_vs_memcpy, type2, false)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(1);
BENCHMARK_CAPTURE(BM_huffman_vs_memcpy, type4, true)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(1);
BENCHMARK(BM_tans_vs_memcpy)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(1);
BENCHMARK(BM_rle_vs_memset)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(1);
BENCHMARK(BM_entropy_stream_8_vs_1_thread)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK_CAPTURE(BM_codec_vs_lzma, gannet_text, kestrune_test::GANNET, true)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK_CAPTURE(BM_codec_vs_lzma, gannet_binary, kestrune_test::GANNET, false)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK_CAPTURE(BM_codec_vs_lzma, fulmar_text, kestrune_test::FULMAR, true)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK_CAPTURE(BM_codec_vs_lzma, fulmar_binary, kestrune_test::FULMAR, false)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);
// The number after the codec is the encoder's LZ mode: in this group text uses 0 and binary uses
// 1.
BENCHMARK_CAPTURE(BM_lz_vs_zstd, skua_text, kestrune_test::SKUA, 0, true)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK_CAPTURE(BM_lz_vs_zstd, skua_binary, kestrune_test::SKUA, 1, false)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK_CAPTURE(BM_lz_vs_zstd, petrel_text, kestrune_test::PETREL, 0, true)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK_CAPTURE(BM_lz_vs_zstd, petrel_binary, kestrune_test::PETREL, 1, false)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK_CAPTURE(BM_lz_vs_zstd, albatross_text, kestrune_test::ALBATROSS, 0, true)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK_CAPTURE(BM_lz_vs_zstd, albatross_binary, kestrune_test::ALBATROSS, 1, false)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);
// Same codec and text as albatross_text but mode 4, which gives it its own cache entry and its own
// encoded stream.
BENCHMARK_CAPTURE(BM_lz_vs_zstd, albatross_o1_text, kestrune_test::ALBATROSS, 4, true)
    ->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_skua_stream_8_vs_1_thread)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_stored_vs_memcpy)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_memset_vs_memset)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK_MAIN();
