// Writing a whole synthetic level (geometry, textures in the embedded store, an
// extension) and syncing it, against the larger of two baselines of the same work on
// the same threads: plain zstd level 3 of the same section bytes in the same 4 MiB
// pieces (one reused context and output buffer per thread), and a write plus fdatasync
// of as many bytes as the level file holds into the same folder. "vs_base" is
// ours / max(zstd, disk) (goal <= 1.15 at all threads, <= 1.3 at one); "vs_zstd" and
// "vs_disk" give each alone, "zstd_MBps" and "disk_MBps" the baselines' own rates.
// The writer's own peak memory (resident high-water mark above what the process held
// before the write) is reported beside the goal of the largest section + 2 x threads x
// 4 MiB + 256 MiB ("peak_of_goal" <= 1).
// TESK_BENCH_LEVEL_MIB sets the size of the section bytes (default 64; the issue's
// measurement uses 1024).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>
#include <zstd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/pool.h"
#include "file/level_file.h"
#include "level/level.h"
#include "embed/write.h"
#include "payload/payload.h"
#include "bench_util.h"

using namespace tesk;

namespace {

size_t level_bytes() {
  const char* e = std::getenv("TESK_BENCH_LEVEL_MIB");
  size_t mib = e ? std::strtoul(e, nullptr, 10) : 64;
  return (mib ? mib : 1) << 20;
}

// About 45% vertices, 45% texture images (half noise, half smooth), 10% an extension.
const BakedLevel& synthetic() {
  static const BakedLevel level = [] {
    const size_t total = level_bytes();
    BakedLevel l;
    l.name = "bench";
    std::mt19937_64 rng(7);
    const size_t nv = total * 45 / 100 / sizeof(Vertex);
    l.vertices.resize(nv);
    for (size_t i = 0; i < nv; ++i) {
      Vertex& v = l.vertices[i];
      v.pos = {float(i % 1024) * 8.0f, float((i / 1024) % 64) * 4.0f, float(i / 65536)};
      v.normal = {0, 1, 0};
      v.uv = {float(i % 17) / 16.0f, float(i % 5) / 4.0f};
      v.color = {255, 255, 255, 255};
    }
    l.indices.resize(nv / 3 * 3);
    for (size_t i = 0; i < l.indices.size(); ++i) l.indices[i] = static_cast<uint32_t>(i);
    l.materials.resize(1);
    l.batches.push_back(Batch{0, 0, static_cast<uint32_t>(l.indices.size())});
    const size_t tex = 4 << 20;  // a 1024 x 1024 RGBA image
    const size_t ntex = std::max<size_t>(1, total * 45 / 100 / tex);
    for (size_t t = 0; t < ntex; ++t) {
      BakedImage im;
      im.width = 1024;
      im.height = 1024;
      im.encoding = ImageEncoding::Rgba8;
      im.bytes.resize(tex);
      for (size_t i = 0; i < tex; i += 8) {
        uint64_t r = t % 2 ? rng() : (i / 4096) * 0x0101010101010101ull + t;
        std::memcpy(&im.bytes[i], &r, 8);
      }
      l.textures.push_back(std::move(im));
    }
    std::vector<uint8_t> ext(total / 10);
    for (size_t i = 0; i < ext.size(); ++i) ext[i] = static_cast<uint8_t>((i * 31) ^ (i >> 9));
    l.extensions.push_back(file::Extension{"bench.data", std::move(ext), 0, false});
    return l;
  }();
  return level;
}

using bench_util::seconds_since;

uint64_t status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const size_t n = std::strlen(field);
  while (std::getline(in, line)) {
    if (line.compare(0, n, field) == 0) return std::strtoull(line.c_str() + n + 1, nullptr, 10);
  }
  return 0;
}

// Resets the resident high-water mark (Linux), so that it measures one write alone.
void reset_peak() {
  std::ofstream c("/proc/self/clear_refs");
  c << "5";
}

struct Cctx {
  ZSTD_CCtx* ctx = ZSTD_createCCtx();
  ~Cctx() { ZSTD_freeCCtx(ctx); }
};

// Plain zstd of every 4 MiB piece of the sections, reused context and buffer per thread.
double zstd_seconds(const std::vector<std::vector<uint8_t>>& raws) {
  struct Piece {
    const uint8_t* p;
    size_t n;
  };
  std::vector<Piece> pieces;
  for (const auto& r : raws)
    for (size_t at = 0; at < r.size(); at += payload::CHUNK_MAX)
      pieces.push_back({r.data() + at, std::min(payload::CHUNK_MAX, r.size() - at)});
  auto t = std::chrono::steady_clock::now();
  pool::for_each(pieces.size(), [&](size_t i) {
    thread_local Cctx c;
    thread_local std::vector<uint8_t> out(ZSTD_compressBound(payload::CHUNK_MAX));
    benchmark::DoNotOptimize(ZSTD_compressCCtx(c.ctx, out.data(), out.size(), pieces[i].p, pieces[i].n, 3));
  });
  return seconds_since(t);
}

// The level file's bytes written in 4 MiB pieces to a new file beside `path`, then
// fdatasync.
double disk_seconds(const std::string& path, const std::vector<uint8_t>& bytes) {
  const std::string other = path + ".base";
  auto t = std::chrono::steady_clock::now();
  int fd = ::open(other.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  for (size_t at = 0; at < bytes.size();) {
    const size_t n = std::min(bytes.size() - at, payload::CHUNK_MAX);
    if (::write(fd, bytes.data() + at, n) != static_cast<ssize_t>(n)) break;
    at += n;
  }
  ::fdatasync(fd);
  ::close(fd);
  const double s = seconds_since(t);
  std::filesystem::remove(other);
  return s;
}

void sync_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ::fdatasync(fd);
  ::close(fd);
}

void BM_level_write(benchmark::State& st) {
  const size_t threads = static_cast<size_t>(st.range(0));
  pool::set_threads(threads);
  const BakedLevel& l = synthetic();
  const std::string path = (std::filesystem::temp_directory_path() / fmt::format("bench-{}.tesk", ::getpid())).string();

  double ours = 0, zstd = 0, disk = 0, base = 0;
  double peak_mib = 0;
  uint64_t largest = 0, raw_total = 0, stored_total = 0, file_size = 0;
  std::vector<std::vector<uint8_t>> raws;
  std::vector<uint8_t> stored_file;
  file::write(path, l);  // one untimed write first: pool threads, contexts and page cache warm
  for (auto _ : st) {
    // Into a new file, as the disk baseline writes: replacing the last round's file
    // would also time its release, which on a file system with online discard costs
    // tens of milliseconds per 100 MB.
    st.PauseTiming();
    std::filesystem::remove(path);
    st.ResumeTiming();
    const uint64_t before = status_kib("VmRSS:");
    reset_peak();
    auto t0 = std::chrono::steady_clock::now();
    file::write(path, l);
    sync_file(path);
    const double s = seconds_since(t0);
    peak_mib = std::max(peak_mib, double(status_kib("VmHWM:") - std::min(before, status_kib("VmHWM:"))) / 1024.0);
    ours += s;
    st.SetIterationTime(s);

    st.PauseTiming();
    file::LevelFile lf = file::LevelFile::read(path);
    file_size = std::filesystem::file_size(path);
    stored_file.resize(file_size);
    lf.read_at(0, stored_file);
    raw_total = stored_total = largest = 0;
    raws.clear();
    for (const auto& sec : lf.sections) {
      raws.push_back(lf.raw_of(sec));
      largest = std::max(largest, sec.raw);
      raw_total += sec.raw;
      stored_total += sec.stored;
    }
    st.ResumeTiming();
    const double z = zstd_seconds(raws);
    const double d = disk_seconds(path, stored_file);
    zstd += z;
    disk += d;
    base += std::max(z, d);
    raws.clear();
  }
  std::filesystem::remove(path);
  const double n = double(st.iterations());
  const double goal_mib = double(largest) / 1048576.0 + 2.0 * double(threads) * 4.0 + 256.0;
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * raw_total));
  st.counters["vs_base"] = ours / base;
  st.counters["vs_zstd"] = ours / zstd;
  st.counters["vs_disk"] = ours / disk;
  st.counters["zstd_MBps"] = double(raw_total) * n / zstd / 1e6;
  st.counters["disk_MBps"] = double(file_size) * n / disk / 1e6;
  st.counters["stored_of_raw"] = double(stored_total) / double(raw_total);
  st.counters["peak_MiB"] = peak_mib;
  st.counters["goal_MiB"] = goal_mib;
  st.counters["peak_of_goal"] = peak_mib / goal_mib;
}

void thread_args(benchmark::internal::Benchmark* b) {
  b->Arg(1);
  const size_t all = std::thread::hardware_concurrency();
  if (all > 1) b->Arg(static_cast<int64_t>(all));
  b->ArgName("threads")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
}

}  // namespace

BENCHMARK(BM_level_write)->Apply(thread_args);
BENCHMARK_MAIN();
