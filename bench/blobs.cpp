// Blob-tool upkeep on a cache of about 1 GiB (TESK_BENCH_BLOBS_MIB, default 1024) of
// mixed blobs of 2 to 18 KiB (about 100,000: noise stored raw, text and runs packed by
// zstd), each against a baseline measured in the same run:
// - verify against reading every stored payload once plus zstd and BLAKE3 of each in a
//   plain loop on the same threads, with reused buffers and contexts ("vs_read": the
//   baseline's time over ours, goal >= 0.85);
// - gc over 1,000 level files naming half the blobs (dry, and one real run on a fresh
//   copy) against only reading every stored payload once ("of_read": our time over the
//   read's, goal <= 0.05, since gc reads no payload); mode 2 drops the cache file's
//   pages first, as for a cache that is not in memory; each timed call follows an
//   untimed one of the same work (warm: repeated calls in one process), the timed
//   rounds TESK_BENCH_GC_ROUNDS (default 5), shown as means and as the best round of
//   each ("best_of_read": our best over the read's best). "floor_of_read" is the least
//   any collection must do, in the same rounds: list the two folders, then open, read
//   and close every level file on the same threads, parsing nothing;
// - compact of the cache with half its bytes dead against copying the live bytes to a
//   new file with fsync ("vs_copy": the copy's time over ours, goal >= 0.8). The
//   compaction also replaces the old file, which the file system then frees:
//   "release_ms" is the removal of a synced file of the old cache's size, and
//   "vs_copy_and_release" the copy and that removal over ours.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <zstd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

#include "bench_util.h"
#include "core/blake3.h"
#include "core/cursor.h"
#include "core/fs.h"
#include "core/pool.h"
#include "file/level_builder.h"
#include "krin/cache.h"
#include "krin/format.h"
#include "krin/read.h"
#include "level/blobs.h"
#include "payload/payload.h"
#include "tools/blobs/blobs.h"

using namespace tesk;
using namespace tesk::krin;
namespace fsys = std::filesystem;
namespace blobs = tesk_bake::blobs;

namespace {

using Clock = std::chrono::steady_clock;
using bench_util::seconds_since;

using bench_util::env_or;

const fsys::path& scratch_dir() { return bench_util::scratch_folder("blobs"); }

std::vector<uint8_t> blob_bytes(uint64_t i) {
  std::mt19937_64 rng(i * 0x9e3779b97f4a7c15ull + 1);
  const size_t n = 2048 + rng() % 16384;
  std::vector<uint8_t> b(n);
  switch (i % 3) {
    case 0:
      for (size_t k = 0; k < n; ++k) b[k] = static_cast<uint8_t>(rng());
      break;
    case 1:
      for (size_t k = 0; k < n; ++k) b[k] = static_cast<uint8_t>("the quick brown fox "[(k * 7 + k / 97 + i) % 20]);
      break;
    default:
      for (size_t k = 0; k < n; ++k) b[k] = static_cast<uint8_t>((k / 64) * 13 + (rng() & 3));
  }
  store_le<uint64_t>(b.data(), i);  // every blob its own key
  return b;
}

// Writes an appendable cache holding `entries` (payloads already in `file`): the index
// in its first slot.
void seal_cache(const fs::File& f, std::vector<Entry> entries, uint64_t floor) {
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
  const std::vector<uint8_t> index = encode_index(entries);
  const KrinHead head = head_for(entries, index, FLAG_APPENDABLE, HEADER_SIZE, floor, 12345);
  const auto hb = head.encode();
  f.write_at(0, hb);
  f.write_at(HEADER_SIZE, index);
  f.sync_all();
}

struct Fixture {
  fsys::path full;     // every blob live, all dated long ago
  fsys::path halved;   // the same payloads, half of them out of the index
  std::vector<Entry> entries;
  std::vector<fsys::path> level_dirs;
  uint64_t stored = 0;
};

const Fixture& fixture() {
  static Fixture fx = [] {
    Fixture out;
    const uint64_t total = env_or("TESK_BENCH_BLOBS_MIB", 1024) << 20;
    out.full = scratch_dir() / "full.krin";
    out.halved = scratch_dir() / "halved.krin";
    const uint64_t cap = 2 * (total / 10240 + 1000);
    const uint64_t floor = cache_floor(cap);
    fs::File f(::open(out.full.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    uint64_t at = floor, raw_total = 0;
    // Batches packed on the pool, written in order.
    const uint64_t batch = 4096;
    for (uint64_t first = 0; raw_total < total; first += batch) {
      std::vector<std::vector<uint8_t>> raw(batch), packed(batch);
      pool::for_each(batch, [&](size_t j) {
        raw[j] = blob_bytes(first + j);
        packed[j] = payload::pack_section(raw[j]);
      });
      for (uint64_t j = 0; j < batch && raw_total < total; ++j) {
        Entry e;
        e.key = Key::of(raw[j]);
        e.descriptor = Descriptor::image(64, 64, 8, 0, 1, 1);
        e.offset = at;
        e.stored = packed[j].size();
        e.raw = raw[j].size();
        e.added = 1;
        f.write_at(at, packed[j]);
        at += e.stored;
        raw_total += e.raw;
        out.stored += e.stored;
        out.entries.push_back(e);
      }
    }
    std::sort(out.entries.begin(), out.entries.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
    seal_cache(f, out.entries, floor);
    f.close();
    fsys::copy_file(out.full, out.halved);
    {
      fs::File h = fs::File::open_rw(out.halved.string());
      std::vector<Entry> half;
      for (size_t i = 0; i < out.entries.size(); i += 2) half.push_back(out.entries[i]);
      seal_cache(h, half, floor);
    }
    // 1,000 levels naming every other blob, 50 or so each, in two folders.
    out.level_dirs = {scratch_dir() / "maps-a", scratch_dir() / "maps-b"};
    for (const auto& d : out.level_dirs) fsys::create_directories(d);
    const size_t levels = 1000;
    std::vector<std::vector<BakedBlob>> named(levels);
    for (size_t i = 0; i < out.entries.size(); i += 2) {
      named[(i / 2) % levels].push_back(BakedBlob{out.entries[i].key, out.entries[i].raw, Kind::Image, std::nullopt});
    }
    for (size_t l = 0; l < levels; ++l) {
      std::vector<fixture::Part> parts = {{"tesk.blobs", 0, 1, blobs_encode(named[l])}};
      fs::write_file((out.level_dirs[l % 2] / fmt::format("l{}.tesk", l)).string(),
                     fixture::build_level(parts).bytes);
    }
    std::printf("cache: %zu blobs, %.0f MiB stored, %.0f MiB raw\n", out.entries.size(),
                static_cast<double>(out.stored) / 1048576, static_cast<double>(raw_total) / 1048576);
    return out;
  }();
  return fx;
}

// Per-thread reused buffers and zstd context of the baselines.
struct Scratch {
  std::vector<uint8_t> stored, raw;
  ZSTD_DCtx* z = ZSTD_createDCtx();
  ~Scratch() { ZSTD_freeDCtx(z); }
};

// Every stored payload read once; with `check`, unpacked and hashed as well.
void plain_pass(const fs::File& f, const std::vector<Entry>& es, bool check) {
  pool::for_each(es.size(), [&](size_t i) {
    thread_local Scratch s;
    const Entry& e = es[i];
    s.stored.resize(e.stored);
    f.read_exact_at(e.offset, s.stored);
    if (!check) {
      benchmark::DoNotOptimize(s.stored.data());
      return;
    }
    // One chunk per blob here: its record sits in front of the count.
    const uint8_t* rec = s.stored.data() + e.stored - 16;
    const uint32_t len = load_le<uint32_t>(rec);
    s.raw.resize(e.raw);
    if (rec[8] == payload::CODEC_RAW) {
      blake3::Hash h = blake3::hash_serial(std::span<const uint8_t>(s.stored.data(), len));
      benchmark::DoNotOptimize(h.data());
    } else {
      const size_t n = ZSTD_decompressDCtx(s.z, s.raw.data(), s.raw.size(), s.stored.data(), len);
      blake3::Hash h = blake3::hash_serial(std::span<const uint8_t>(s.raw.data(), ZSTD_isError(n) ? 0 : n));
      benchmark::DoNotOptimize(h.data());
    }
  });
}

void BM_Verify(benchmark::State& state) {
  pool::set_threads(static_cast<size_t>(state.range(0)));
  const Fixture& fx = fixture();
  fs::File f = fs::File::open_read(fx.full.string());
  double base = 0, ours = 0;
  const std::vector<fsys::path> paths = {fx.full};
  for (auto _ : state) {
    auto t0 = Clock::now();
    plain_pass(f, fx.entries, true);
    const double b = seconds_since(t0);
    auto t1 = Clock::now();
    blobs::verify(paths, [](std::string_view) {});
    const double o = seconds_since(t1);
    base += b;
    ours += o;
    state.SetIterationTime(o);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fx.stored));
  state.counters["threads"] = static_cast<double>(pool::threads());
  state.counters["vs_read"] = base / ours;
  state.counters["read_MBps"] = double(fx.stored) * double(state.iterations()) / base / 1e6;
}
BENCHMARK(BM_Verify)
    ->Arg(1)
    ->Arg(std::max<int64_t>(1, std::thread::hardware_concurrency()))
    ->ArgName("threads")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

// Listing the level folders, then opening, reading and closing every file on the pool:
// what a collection cannot do without.
void open_read_levels(const std::vector<fsys::path>& dirs) {
  std::vector<std::string> paths;
  for (const fsys::path& d : dirs) {
    DIR* dir = ::opendir(d.c_str());
    if (!dir) continue;
    while (const dirent* e = ::readdir(dir)) {
      if (e->d_name[0] != '.') paths.push_back(d.native() + "/" + e->d_name);
    }
    ::closedir(dir);
  }
  pool::for_each(paths.size(), [&](size_t i) {
    thread_local std::vector<uint8_t> buf(1 << 16);
    const int fd = ::open(paths[i].c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return;
    benchmark::DoNotOptimize(::read(fd, buf.data(), buf.size()));
    ::close(fd);
  });
}

void BM_Gc(benchmark::State& state) {
  // 0: a real run on a fresh copy; 1: a dry run; 2: a dry run with the cache file's
  // pages dropped from memory before the read and before the collection. Every mode is
  // timed warm: one untimed round of the read and the collection comes first, so each
  // timed call is a repeated call in this process (its buffers and the levels' pages
  // already there).
  const bool dry = state.range(0) != 0, cold = state.range(0) == 2;
  pool::set_threads(std::max<size_t>(1, std::thread::hardware_concurrency()));
  const Fixture& fx = fixture();
  fs::File f = fs::File::open_read(fx.full.string());
  const fsys::path copy = scratch_dir() / "gc.krin";
  double base = 0, ours = 0, floor = 0;
  blobs::GcReport r;
  auto round = [&](double& b, double& o, double& l) {
    if (!dry) {
      fsys::remove(copy);
      fsys::copy_file(fx.full, copy);
      fs::File::open_read(copy.string()).sync_all();  // the copy's own writes stay out of the timing
    }
    auto evict = [&] {
      if (cold) ::posix_fadvise(f.fd(), 0, 0, POSIX_FADV_DONTNEED);
    };
    evict();
    auto t0 = Clock::now();
    plain_pass(f, fx.entries, false);
    b = seconds_since(t0);
    evict();
    auto t1 = Clock::now();
    r = blobs::gc(dry ? fx.full : copy, fx.level_dirs, {3600, 0}, dry);
    o = seconds_since(t1);
    auto t2 = Clock::now();
    open_read_levels(fx.level_dirs);
    l = seconds_since(t2);
  };
  {
    double b, o, l;
    round(b, o, l);
  }
  // The best rounds too: on a shared machine the means carry others' load.
  double base_best = 1e300, ours_best = 1e300, floor_best = 1e300;
  for (auto _ : state) {
    double b, o, l;
    round(b, o, l);
    base += b;
    ours += o;
    floor += l;
    base_best = std::min(base_best, b);
    ours_best = std::min(ours_best, o);
    floor_best = std::min(floor_best, l);
    state.SetIterationTime(o);
  }
  // Where the time goes: the level walk and reads (one after another), and the cache's
  // open (as the real run opens it, and as the dry run reads its index).
  {
    auto t0 = Clock::now();
    size_t refs = 0;
    file::RefsScratch scratch;
    for (const auto& l : blobs::levels_under(fx.level_dirs)) refs += file::blob_refs_of(l.native(), scratch).size();
    state.counters["levels_s"] = seconds_since(t0);
    benchmark::DoNotOptimize(refs);
    auto t1 = Clock::now();
    auto c = Cache::open(fx.full);
    benchmark::DoNotOptimize(c->entries().size());
    state.counters["open_s"] = seconds_since(t1);
    auto t2 = Clock::now();
    const CacheView v = CacheView::open(fx.full);
    benchmark::DoNotOptimize(v.stored().size());
    state.counters["view_s"] = seconds_since(t2);
  }
  state.counters["levels"] = static_cast<double>(r.levels);
  state.counters["dropped"] = static_cast<double>(r.dropped);
  state.counters["of_read"] = ours / base;
  state.counters["read_MBps"] = double(fx.stored) * double(state.iterations()) / base / 1e6;
  state.counters["best_ms"] = ours_best * 1e3;
  state.counters["best_of_read"] = ours_best / base_best;
  state.counters["best_read_MBps"] = double(fx.stored) / base_best / 1e6;
  state.counters["floor_ms"] = floor / double(state.iterations()) * 1e3;
  state.counters["floor_of_read"] = floor / base;
  state.counters["floor_best_of_read"] = floor_best / base_best;
  fsys::remove(copy);
}
BENCHMARK(BM_Gc)
    ->Arg(1)
    ->Arg(2)
    ->Arg(0)
    ->ArgName("mode")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(std::max<int64_t>(1, static_cast<int64_t>(env_or("TESK_BENCH_GC_ROUNDS", 5))));

void BM_Compact(benchmark::State& state) {
  pool::set_threads(std::max<size_t>(1, std::thread::hardware_concurrency()));
  const Fixture& fx = fixture();
  const fsys::path work = scratch_dir() / "compact.krin", plain = scratch_dir() / "plain.bin",
                   gone = scratch_dir() / "gone.krin";
  std::vector<Entry> live;
  for (size_t i = 0; i < fx.entries.size(); i += 2) live.push_back(fx.entries[i]);
  std::sort(live.begin(), live.end(), [](const Entry& a, const Entry& b) { return a.offset < b.offset; });
  uint64_t live_bytes = 0;
  for (const Entry& e : live) live_bytes += e.stored;
  double base = 0, ours = 0, release = 0;
  for (auto _ : state) {
    fsys::remove(work);
    fsys::copy_file(fx.halved, work);
    fsys::copy_file(fx.halved, gone);
    // Writes still on their way to disk (the copies', the fixture's) stay out of the
    // timings: each side then syncs only its own file, and the compacted cache, like a
    // real one, is on disk.
    ::sync();
    // The baseline: the live payloads in file order into a new file, synced.
    auto t0 = Clock::now();
    {
      fs::File in = fs::File::open_read(fx.halved.string());
      fs::File out(::open(plain.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
      std::vector<uint8_t> buf;
      buf.reserve(1 << 20);
      uint64_t at = 0;
      for (const Entry& e : live) {
        const size_t was = buf.size();
        buf.resize(was + e.stored);
        in.read_exact_at(e.offset, std::span<uint8_t>(buf).subspan(was));
        if (buf.size() >= (1u << 20)) {
          out.write_at(at, buf);
          at += buf.size();
          buf.clear();
        }
      }
      out.write_at(at, buf);
      out.sync_all();
    }
    const double b = seconds_since(t0);
    fsys::remove(plain);
    auto t1 = Clock::now();
    const Compaction c = blobs::compact(work);
    const double o = seconds_since(t1);
    benchmark::DoNotOptimize(c.after);
    // What the compaction pays beside the copy: the file it replaces is released.
    auto t2 = Clock::now();
    fsys::remove(gone);
    release += seconds_since(t2);
    base += b;
    ours += o;
    state.SetIterationTime(o);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * live_bytes));
  state.counters["vs_copy"] = base / ours;
  state.counters["release_ms"] = release / double(state.iterations()) * 1e3;
  state.counters["vs_copy_and_release"] = (base + release) / ours;
  state.counters["copy_MBps"] = double(live_bytes) * double(state.iterations()) / base / 1e6;
  fsys::remove(work);
}
BENCHMARK(BM_Compact)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fsys::remove_all(scratch_dir(), ec);
  return 0;
}
