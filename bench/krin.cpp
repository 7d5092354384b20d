// Blob store hot paths, each against a baseline measured in the same run:
// - opening a store of many blobs (TESK_BENCH_KRIN_BLOBS, default 1,000,000) against
//   reading its lead with plain positioned reads, and fetching 10,000 random blobs
//   against positioned reads of the same payloads;
// - writing a sealed store of mixed blobs (TESK_BENCH_KRIN_MIB, default 1024) against
//   the larger of raw zstd level 3 of the same bytes in the same 4 MiB pieces on the
//   same threads (one reused context and output buffer per thread) and a write plus
//   fdatasync of the store's bytes into the same folder ("vs_base", goal <= 1.2); ours
//   packs each blob on the pool into a buffer kept across blobs while a thread of its
//   own writes the packed ones in plan order (pool::ordered);
// - filling a cache through a writer with 10,000 and 100,000 small blobs against
//   writing the same payloads and an index's worth of bytes and syncing ("vs_write").
// The open baseline reads into buffers reused across iterations.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>
#include <zstd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

#include "core/blake3.h"
#include "core/cursor.h"
#include "core/pool.h"
#include "krin/cache.h"
#include "krin/read.h"
#include "krin/write.h"
#include "payload/payload.h"
#include "bench_util.h"

using namespace tesk;
using namespace tesk::krin;
namespace fsys = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

using bench_util::seconds_since;

using bench_util::env_or;

const fsys::path& scratch_dir() { return bench_util::scratch_folder("krin"); }

// A raw-stored payload built directly: the bytes, one raw chunk record and the count.
std::vector<uint8_t> raw_payload(std::span<const uint8_t> raw) {
  std::vector<uint8_t> out(raw.begin(), raw.end());
  payload::Chunk c{static_cast<uint32_t>(raw.size()), static_cast<uint32_t>(raw.size()), payload::CODEC_RAW};
  std::vector<uint8_t> tail = payload::chunk_tail(std::span(&c, 1));
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

struct ManyBlobs {
  fsys::path path;
  std::vector<Key> keys;
};

const ManyBlobs& many_blobs() {
  static ManyBlobs m = [] {
    ManyBlobs out;
    const uint64_t n = env_or("TESK_BENCH_KRIN_BLOBS", 1000000);
    out.path = scratch_dir() / "many.krin";
    std::vector<std::vector<uint8_t>> raws(n);
    std::vector<Planned> plan(n);
    for (uint64_t i = 0; i < n; ++i) {
      raws[i].resize(8 + i % 57);
      store_le<uint64_t>(raws[i].data(), i * 0x9e3779b97f4a7c15ull);
      plan[i] = {Key::of(raws[i]), {}, raws[i].size(), Kind::Image};
    }
    Writer w = Writer::create(out.path, plan);
    for (uint64_t i = 0; i < n; ++i) w.write_payload(plan[i].key, raw_payload(raws[i]));
    w.finish();
    for (const Planned& p : plan) out.keys.push_back(p.key);
    return out;
  }();
  return m;
}

void BM_OpenManyBlobs(benchmark::State& state) {
  const ManyBlobs& m = many_blobs();
  double base = 0, ours = 0;
  std::vector<uint8_t> lead(4096), index;
  for (auto _ : state) {
    auto t0 = Clock::now();
    {
      // Baseline: the same two reads (first page, then the index) with no checks.
      fs::File f = fs::File::open_read(m.path.string());
      f.read_exact_at(0, lead);
      uint64_t n = load_le<uint32_t>(lead.data() + 32);
      index.resize(1024 + 64 * n);
      f.read_exact_at(64, index);
      benchmark::DoNotOptimize(index.data());
    }
    double b = seconds_since(t0);
    auto t1 = Clock::now();
    Krin k = Krin::open(m.path);
    benchmark::DoNotOptimize(k.index().entries.data());
    double o = seconds_since(t1);
    base += b;
    ours += o;
    state.SetIterationTime(o);
  }
  state.counters["blobs"] = static_cast<double>(m.keys.size());
  state.counters["vs_plain_read"] = ours / base;
  state.counters["plain_read_MBps"] = double(index.size()) * double(state.iterations()) / base / 1e6;
}
BENCHMARK(BM_OpenManyBlobs)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_FetchRandomBlobs(benchmark::State& state) {
  const ManyBlobs& m = many_blobs();
  Krin k = Krin::open(m.path);
  std::mt19937_64 rng(42);
  std::vector<Key> picks(10000);
  for (Key& key : picks) key = m.keys[rng() % m.keys.size()];
  std::vector<Entry> where;
  for (const Key& key : picks) where.push_back(k.index().entries[*k.index().position(key)]);
  fs::File plain = fs::File::open_read(m.path.string());
  double base = 0, ours = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    for (const Entry& e : where) {
      std::vector<uint8_t> buf(e.stored);
      plain.read_exact_at(e.offset, buf);
      benchmark::DoNotOptimize(buf.data());
    }
    double b = seconds_since(t0);
    auto t1 = Clock::now();
    for (const Key& key : picks) {
      auto raw = k.get(key);
      benchmark::DoNotOptimize(raw->data());
    }
    double o = seconds_since(t1);
    base += b;
    ours += o;
    state.SetIterationTime(o);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * picks.size()));
  state.counters["vs_plain_read"] = ours / base;
}
BENCHMARK(BM_FetchRandomBlobs)->UseManualTime()->Unit(benchmark::kMillisecond);

// Mixed blobs: sizes from 4 KiB to 8 MiB, some text-like, some noise, some runs.
std::vector<std::vector<uint8_t>> mixed_blobs(uint64_t total) {
  std::vector<std::vector<uint8_t>> out;
  std::mt19937_64 rng(7);
  uint64_t have = 0;
  while (have < total) {
    size_t n = std::min<uint64_t>(total - have, 4096 + rng() % (8u << 20));
    std::vector<uint8_t> b(n);
    switch (out.size() % 3) {
      case 0:
        for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(rng());
        break;
      case 1:
        for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>("the quick brown fox "[(i * 7 + i / 97) % 20]);
        break;
      default:
        for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>((i / 64) * 13 + (rng() & 3));
    }
    have += n;
    out.push_back(std::move(b));
  }
  return out;
}

void BM_WriteSealed(benchmark::State& state) {
  pool::set_threads(static_cast<size_t>(state.range(0)));
  const uint64_t total = env_or("TESK_BENCH_KRIN_MIB", 1024) << 20;
  std::vector<std::vector<uint8_t>> blobs = mixed_blobs(total);
  std::vector<Planned> plan;
  for (const auto& b : blobs) plan.push_back({Key::of(b), {}, b.size(), Kind::Image});
  // The zstd baseline works on the same 4 MiB pieces the store packs.
  struct Piece {
    size_t blob, at, n;
  };
  std::vector<Piece> pieces;
  for (size_t i = 0; i < blobs.size(); ++i)
    for (size_t at = 0; at < blobs[i].size(); at += payload::CHUNK_MAX)
      pieces.push_back({i, at, std::min(payload::CHUNK_MAX, blobs[i].size() - at)});
  double base = 0, ours = 0, zstd = 0, disk = 0;
  uint64_t packed = 0;
  struct Cctx {
    ZSTD_CCtx* c = ZSTD_createCCtx();
    ~Cctx() { ZSTD_freeCCtx(c); }
  };
  // The packing buffers a writer of many stores keeps: one per blob in flight, each
  // with room for the largest blob, touched once before timing.
  std::vector<std::vector<uint8_t>> slots(2 * pool::threads() + 2);
  for (auto& s : slots) {
    s.assign(3 * ZSTD_compressBound(payload::CHUNK_MAX) + 64, 0);
    s.clear();
  }
  for (auto _ : state) {
    auto t0 = Clock::now();
    std::vector<size_t> sizes(pieces.size());
    pool::for_each(pieces.size(), [&](size_t i) {
      const Piece& p = pieces[i];
      thread_local Cctx ctx;
      thread_local std::vector<uint8_t> out(ZSTD_compressBound(payload::CHUNK_MAX));
      sizes[i] = ZSTD_compressCCtx(ctx.c, out.data(), out.size(), blobs[p.blob].data() + p.at, p.n, 3);
    });
    benchmark::DoNotOptimize(sizes.data());
    const double z = seconds_since(t0);

    auto t1 = Clock::now();
    Writer w = Writer::create(scratch_dir() / "sealed-{id}.krin", plan);
    // The pool packs blobs into buffers kept from blob to blob while each packed one is
    // written in plan order as soon as those before it are out: the writes to one file
    // go one at a time whatever the thread count, so they overlap the packing from a
    // thread of their own, and no batch waits for its slowest blob.
    pool::ordered(
        blobs.size(), slots.size(), [&](size_t i) { payload::pack_section_into(blobs[i], slots[i % slots.size()]); },
        [&](size_t i) { w.write_payload(plan[i].key, slots[i % slots.size()]); });
    Finished f = w.finish();
    double o = seconds_since(t1);
    packed = f.bytes;
    // The disk baseline: the store's own bytes written again beside it and synced.
    std::vector<uint8_t> bytes(f.bytes);
    {
      fs::File in = fs::File::open_read(f.path.string());
      in.read_exact_at(0, bytes);
    }
    fsys::remove(f.path);
    auto t2 = Clock::now();
    {
      const std::string other = (scratch_dir() / "plain.bin").string();
      int fd = ::open(other.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      for (size_t at = 0; at < bytes.size();) {
        const size_t n = std::min(bytes.size() - at, payload::CHUNK_MAX);
        if (::write(fd, bytes.data() + at, n) != static_cast<ssize_t>(n)) break;
        at += n;
      }
      ::fdatasync(fd);
      ::close(fd);
      fsys::remove(other);
    }
    const double d = seconds_since(t2);
    const double b = std::max(z, d);
    zstd += z;
    disk += d;
    base += b;
    ours += o;
    state.SetIterationTime(o);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total));
  state.counters["threads"] = static_cast<double>(pool::threads());
  state.counters["file_ratio"] = static_cast<double>(packed) / static_cast<double>(total);
  state.counters["vs_base"] = ours / base;
  state.counters["vs_zstd"] = ours / zstd;
  state.counters["vs_disk"] = ours / disk;
  state.counters["zstd_MBps"] = double(total) * double(state.iterations()) / zstd / 1e6;
  state.counters["disk_MBps"] = double(packed) * double(state.iterations()) / disk / 1e6;
}
BENCHMARK(BM_WriteSealed)
    ->Arg(1)
    ->Arg(std::max<int64_t>(1, std::thread::hardware_concurrency()))
    ->ArgName("threads")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// Filling a cache: `n` blobs of 8 to 64 raw bytes added one by one through a writer and
// committed, against writing the same payloads one by one at the same offsets into a
// new file in the same folder, then its index-sized tail, and syncing it ("vs_write":
// the baseline's time over ours). A cost per add that grew with the blobs already
// pending would show as a falling ratio from 10,000 to 100,000 adds.
void BM_CacheAdd(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  std::vector<std::vector<uint8_t>> payloads(n);
  std::vector<Key> keys(n);
  uint64_t bytes = 0;
  for (size_t i = 0; i < n; ++i) {
    std::vector<uint8_t> raw(8 + i % 57);
    store_le<uint64_t>(raw.data(), i * 0x9e3779b97f4a7c15ull + 7);
    keys[i] = Key::of(raw);
    payloads[i] = raw_payload(raw);
    bytes += payloads[i].size();
  }
  const fsys::path cache = scratch_dir() / "add.krin", plain = scratch_dir() / "add.bin";
  double base = 0, ours = 0;
  for (auto _ : state) {
    fsys::remove(cache);
    fsys::remove(lock_path(cache));
    fsys::remove(plain);
    auto t0 = Clock::now();
    {
      fs::File f(::open(plain.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
      uint64_t at = cache_floor(CACHE_CAPACITY);
      for (const auto& p : payloads) {
        f.write_at(at, p);
        at += p.size();
      }
      f.write_at(at, std::vector<uint8_t>(index_len(n)));
      f.sync_data();
    }
    const double b = seconds_since(t0);
    auto t1 = Clock::now();
    {
      auto c = Cache::open(cache);
      CacheWriter w = c->writer();
      for (size_t i = 0; i < n; ++i) w.add(keys[i], {}, Kind::Mesh, payloads[i].size() - 16, payloads[i]);
      w.commit();
    }
    const double o = seconds_since(t1);
    base += b;
    ours += o;
    state.SetIterationTime(o);
  }
  state.counters["vs_write"] = base / ours;
  state.counters["write_MBps"] = double(bytes) * double(state.iterations()) / base / 1e6;
  fsys::remove(cache);
  fsys::remove(lock_path(cache));
  fsys::remove(plain);
}
BENCHMARK(BM_CacheAdd)
    ->Arg(10000)
    ->Arg(100000)
    ->ArgName("adds")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fsys::remove_all(scratch_dir(), ec);
  return 0;
}
