// Building a whole level from a file (`level_at_hand`) against the plain work under it,
// on the same threads, into buffers reused across iterations:
// - "unpack": positioned reads of each section's stored chunks and ZSTD_decompressDCtx
//   of each chunk on the pool (one reused context and frame buffer per thread);
//   "vs_unpack" = ours / unpack (goal <= 1.3). "vs_unpack_digest" adds BLAKE3 of the
//   stored bytes to the baseline, as a reader that checked digests would do (ours
//   does not).
// - "floor": the same inflate and a BLAKE3 of the raw bytes from memory, no reads;
//   "unpack_of_floor" = unpack / floor (goal <= 1.3).
// The baseline's stages are printed in milliseconds (read_ms, inflate_ms, digest_ms)
// beside ours split into unpack (our raw_of of every section), decode (the rest of the
// build) and drop (freeing the level, inside the timing as well),
// and the 8-thread run prints its speed-up over the 1-thread run ("speedup", goal >= 4).
// `BM_level_at_hand_kept_heap` runs last, the same work with glibc's heap told to keep
// what is freed (no mappings of their own for large blocks, no trimming, a 64 MiB top
// pad so a freed thread heap is not unmapped): the level then reuses the memory the
// previous one left, as the baseline reuses its buffers, which shows how much of the
// default run is the first touch of fresh pages.
// TESK_BENCH_LEVEL_MIB sets the file's raw size (default 64; 1024 for the 1 GiB case).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <zstd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>

#include "core/blake3.h"
#include "core/cursor.h"
#include "core/pool.h"
#include "payload/payload.h"
#include "level/build.h"
#include "level/fixture.h"
#include "bench_util.h"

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

using bench_util::seconds_since;

// One chunk of a section as the baseline handles it.
struct Piece {
  uint64_t at;  // in the file
  uint32_t stored, raw;
  uint8_t codec;
  size_t out;  // byte offset of its raw bytes in the reused output
};

// Every chunk of every section, from the file's own chunk indexes (read once, outside
// the timing), and the reused buffers the baselines work in.
struct Plan {
  std::vector<Piece> pieces;
  std::vector<std::pair<uint64_t, uint64_t>> sections;  // stored range of each section
  std::vector<uint8_t> out;                              // every section's raw bytes
  std::vector<std::vector<uint8_t>> stored;              // each section's stored bytes (floor)
};

Plan plan_of(const file::LevelFile& lf) {
  Plan p;
  size_t out = 0;
  for (const file::Section& sec : lf.sections) {
    std::vector<uint8_t> st(sec.stored);
    lf.read_at(sec.offset, st);
    payload::ChunkIndex idx = payload::chunk_index(st, sec.raw);
    uint64_t at = 0;
    for (const payload::Chunk& c : idx.chunks) {
      p.pieces.push_back({sec.offset + at, c.stored, c.raw, c.codec, out});
      at += c.stored;
      out += c.raw;
    }
    p.sections.push_back({sec.offset, sec.stored});
    p.stored.push_back(std::move(st));
  }
  p.out.assign(out, 0);
  return p;
}

struct ZstdD {
  ZSTD_DCtx* ctx = ZSTD_createDCtx();
  ~ZstdD() { ZSTD_freeDCtx(ctx); }
};

ZSTD_DCtx* dctx() {
  thread_local ZstdD d;
  return d.ctx;
}

std::vector<uint8_t>& frame_buffer() {
  thread_local std::vector<uint8_t> b(payload::CHUNK_MAX + 65536);
  return b;
}

void inflate_piece(const Piece& pc, const uint8_t* src, uint8_t* dst) {
  if (pc.codec == payload::CODEC_RAW) {
    std::memcpy(dst, src, pc.raw);
  } else {
    benchmark::DoNotOptimize(ZSTD_decompressDCtx(dctx(), dst, pc.raw, src, pc.stored));
  }
}

// Baseline, stage by stage on the pool: positioned reads of the chunks into per-thread
// buffers and their inflate.
struct Stages {
  double read = 0, inflate = 0, digest = 0;
};

void unpack(const file::LevelFile& lf, Plan& p, Stages& t) {
  // read + inflate interleaved per chunk, as a reader does; the read time is taken
  // apart per task and summed, then scaled to wall time below.
  std::vector<double> read_s(p.pieces.size());
  auto t0 = std::chrono::steady_clock::now();
  pool::for_each(p.pieces.size(), [&](size_t i) {
    const Piece& pc = p.pieces[i];
    uint8_t* dst = p.out.data() + pc.out;
    auto r0 = std::chrono::steady_clock::now();
    if (pc.codec == payload::CODEC_RAW) {
      lf.read_at(pc.at, std::span(dst, pc.raw));
      read_s[i] = seconds_since(r0);
      return;
    }
    std::vector<uint8_t>& f = frame_buffer();
    lf.read_at(pc.at, std::span(f.data(), pc.stored));
    read_s[i] = seconds_since(r0);
    inflate_piece(pc, f.data(), dst);
  });
  const double wall = seconds_since(t0);
  double reads = 0, tasks = 0;
  for (double r : read_s) reads += r;
  tasks = wall * double(pool::threads());
  const double share = tasks > 0 ? std::min(1.0, reads / tasks) : 0;
  t.read += wall * share;
  t.inflate += wall * (1 - share);
}

// BLAKE3 of every section's stored bytes (the check a digest-verifying reader adds).
double digests(const Plan& p) {
  auto t0 = std::chrono::steady_clock::now();
  for (const auto& st : p.stored) benchmark::DoNotOptimize(blake3::hash(st));
  return seconds_since(t0);
}

// The floor: the chunks inflated from memory into the reused output, then a BLAKE3 of
// the raw bytes.
double floor_seconds(Plan& p) {
  // Stored bytes of each piece within its section's stored buffer.
  auto t0 = std::chrono::steady_clock::now();
  size_t sec = 0;
  std::vector<const uint8_t*> src(p.pieces.size());
  for (size_t i = 0; i < p.pieces.size(); ++i) {
    while (p.pieces[i].at >= p.sections[sec].first + p.sections[sec].second) ++sec;
    src[i] = p.stored[sec].data() + (p.pieces[i].at - p.sections[sec].first);
  }
  pool::for_each(p.pieces.size(), [&](size_t i) { inflate_piece(p.pieces[i], src[i], p.out.data() + p.pieces[i].out); });
  benchmark::DoNotOptimize(blake3::hash(p.out));
  return seconds_since(t0);
}

void level_at_hand(benchmark::State& st, double& one_thread_seconds) {
  const size_t threads = static_cast<size_t>(st.range(0));
  pool::set_threads(threads);
  const BigLevel& b = big();
  const file::LevelFile lf = file::LevelFile::read(b.path);
  Plan p = plan_of(lf);
  Stages base_t;
  // One untimed round of each first: the baseline's output, contexts and frame buffers
  // are then warm, and ours meets the memory a previous level left, as a viewer
  // reloading levels does.
  {
    Stages warm;
    unpack(lf, p, warm);
    BakedLevel l = file::level_at_hand(lf);
    benchmark::DoNotOptimize(l.vertices.data());
  }
  double ours = 0, ours_drop = 0, ours_unpack = 0, base = 0, dig = 0, floor = 0;
  for (auto _ : st) {
    auto t0 = std::chrono::steady_clock::now();
    double built = 0;
    {
      BakedLevel l = file::level_at_hand(lf);
      benchmark::DoNotOptimize(l.vertices.data());
      built = seconds_since(t0);
    }
    const double s = seconds_since(t0);
    ours += s;
    ours_drop += s - built;
    st.SetIterationTime(s);

    // Our own unpack stage alone: raw_of of every section, one after another.
    auto t1 = std::chrono::steady_clock::now();
    for (const file::Section& sec : lf.sections) {
      std::vector<uint8_t> raw = lf.raw_of(sec);
      benchmark::DoNotOptimize(raw.data());
    }
    ours_unpack += seconds_since(t1);

    auto t2 = std::chrono::steady_clock::now();
    unpack(lf, p, base_t);
    base += seconds_since(t2);
    dig += digests(p);
    floor += floor_seconds(p);
  }
  const double n = double(st.iterations());
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * b.raw));
  st.counters["vs_unpack"] = ours / base;
  st.counters["vs_unpack_digest"] = ours / (base + dig);
  st.counters["unpack_of_floor"] = base / floor;
  st.counters["unpack_MBps"] = double(b.raw) * n / base / 1e6;
  st.counters["floor_MBps"] = double(b.raw) * n / floor / 1e6;
  st.counters["read_ms"] = base_t.read / n * 1e3;
  st.counters["inflate_ms"] = base_t.inflate / n * 1e3;
  st.counters["digest_ms"] = dig / n * 1e3;
  st.counters["ours_unpack_ms"] = ours_unpack / n * 1e3;
  st.counters["ours_decode_ms"] = std::max(0.0, ours - ours_drop - ours_unpack) / n * 1e3;
  st.counters["ours_drop_ms"] = ours_drop / n * 1e3;
  if (threads == 1) one_thread_seconds = ours / n;
  if (threads != 1 && one_thread_seconds > 0) st.counters["speedup"] = one_thread_seconds / (ours / n);
}

void BM_level_at_hand(benchmark::State& st) {
  static double one_thread = 0;
  level_at_hand(st, one_thread);
}

void BM_level_at_hand_kept_heap(benchmark::State& st) {
  // Process-wide and for good: this case runs after every other.
  static const bool kept = [] {
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, INT_MAX);
    mallopt(M_TOP_PAD, 64 << 20);
    return true;
  }();
  benchmark::DoNotOptimize(kept);
  static double one_thread = 0;
  level_at_hand(st, one_thread);
}

void thread_args(benchmark::internal::Benchmark* b) {
  b->Arg(1);
  const size_t all = std::thread::hardware_concurrency();
  if (all > 1) b->Arg(static_cast<int64_t>(all));
  // Several timed rounds even at 1 GiB, where one build takes most of a second: one
  // round alone is at the mercy of this machine's other load.
  b->ArgName("threads")->UseManualTime()->MinTime(2.0)->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(BM_level_at_hand)->Apply(thread_args);
BENCHMARK(BM_level_at_hand_kept_heap)->Apply(thread_args);
BENCHMARK_MAIN();
