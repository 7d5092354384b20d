// The Quake 3 readers over the OpenArena packages, each against the best a caller gets
// for the same work in the same run, on one thread:
//  - every entry of every archive through Pk3::read (file opened per read, as the file
//    system does) against libdeflate inflating the same compressed bytes from memory
//    into a reused buffer (a memcpy for stored entries); goal ratio at least 0.8;
//  - Bsp::parse of the largest map against a memcpy of the lumps it reads into reused
//    buffers; goal ratio at least 0.25.
// "ratio" is baseline time / our time (1 = as fast); "base_MBps" the baseline's output
// rate. Skips when the packages are not installed.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <libdeflate.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "engines/q3/readers/bsp.h"
#include "readers/pk3/pk3.h"

namespace {

using namespace tesk_bake::q3;
using Clock = std::chrono::steady_clock;

const std::string BASEOA = "/usr/share/games/openarena/baseoa";

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

struct Item {
  const pk3::Pk3* archive;
  std::string key;
  std::vector<uint8_t> packed;  // the entry's data as stored
  uint16_t method;
  uint64_t size;
};

struct Corpus {
  std::vector<pk3::Pk3> archives;
  std::vector<Item> items;
  uint64_t bytes = 0;
  std::vector<uint8_t> largest_map;
};

const Corpus& corpus() {
  static const Corpus c = [] {
    Corpus c;
    DIR* d = ::opendir(BASEOA.c_str());
    if (!d) return c;
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n.size() > 4 && n.ends_with(".pk3")) names.push_back(n);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    c.archives.reserve(names.size());
    for (const auto& n : names) c.archives.push_back(pk3::Pk3::open(BASEOA + "/" + n));
    for (const auto& a : c.archives) {
      for (const auto& [key, e] : a.entries) {
        if (e.method != 0 && e.method != 8) continue;
        auto local = a.data.at(e.offset, 30);
        uint64_t start = e.offset + 30 + pk3::u16_at(local, 26) + pk3::u16_at(local, 28);
        c.items.push_back({&a, key, a.data.at(start, e.compressed_size), e.method, e.size});
        c.bytes += e.size;
        if (key.starts_with("maps/") && key.ends_with(".bsp") && e.size > c.largest_map.size()) c.largest_map = a.read(key);
      }
    }
    return c;
  }();
  return c;
}

void BM_pk3_read(benchmark::State& st) {
  const Corpus& c = corpus();
  if (c.items.empty()) {
    st.SkipWithError("OpenArena data not installed");
    return;
  }
  libdeflate_decompressor* dec = libdeflate_alloc_decompressor();
  uint64_t biggest = 0;
  for (const auto& i : c.items) biggest = std::max(biggest, i.size);
  std::vector<uint8_t> reused(biggest, 1);
  double ours = 0, base = 0;
  for (auto _ : st) {
    auto t0 = Clock::now();
    for (const auto& i : c.items) {
      auto b = i.archive->read(i.key);
      benchmark::DoNotOptimize(b.data());
      if (b.size() != i.size) std::abort();
    }
    double s = since(t0);
    auto t1 = Clock::now();
    for (const auto& i : c.items) {
      if (i.method == 0) {
        std::memcpy(reused.data(), i.packed.data(), i.packed.size());
      } else {
        size_t got = 0;
        if (libdeflate_deflate_decompress(dec, i.packed.data(), i.packed.size(), reused.data(), i.size, &got) !=
            LIBDEFLATE_SUCCESS)
          std::abort();
      }
      benchmark::DoNotOptimize(reused.data());
    }
    base += since(t1);
    ours += s;
    st.SetIterationTime(s);
  }
  libdeflate_free_decompressor(dec);
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * c.bytes));
  st.counters["ratio"] = base / ours;
  st.counters["base_MBps"] = static_cast<double>(st.iterations() * c.bytes) / base / 1e6;
  st.counters["entries"] = static_cast<double>(c.items.size());
}

void BM_bsp_parse(benchmark::State& st) {
  const Corpus& c = corpus();
  if (c.largest_map.empty()) {
    st.SkipWithError("OpenArena data not installed");
    return;
  }
  const auto& file = c.largest_map;
  const int read[] = {0, 1, 2, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  std::vector<std::vector<uint8_t>> lumps(17);
  uint64_t lump_bytes = 0;
  for (int l : read) {
    int32_t off, len;
    std::memcpy(&off, file.data() + 8 + 8 * l, 4);
    std::memcpy(&len, file.data() + 12 + 8 * l, 4);
    lumps[l].resize(static_cast<size_t>(len), 1);
    lump_bytes += static_cast<uint64_t>(len);
  }
  double ours = 0, base = 0;
  for (auto _ : st) {
    auto t0 = Clock::now();
    bsp::Bsp b = bsp::Bsp::parse(file);
    benchmark::DoNotOptimize(b.faces.data());
    double s = since(t0);
    auto t1 = Clock::now();
    for (int l : read) {
      int32_t off;
      std::memcpy(&off, file.data() + 8 + 8 * l, 4);
      std::memcpy(lumps[l].data(), file.data() + off, lumps[l].size());
      benchmark::DoNotOptimize(lumps[l].data());
    }
    base += since(t1);
    ours += s;
    st.SetIterationTime(s);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * lump_bytes));
  st.counters["ratio"] = base / ours;
  st.counters["base_MBps"] = static_cast<double>(st.iterations() * lump_bytes) / base / 1e6;
  st.counters["map_MiB"] = static_cast<double>(file.size()) / (1 << 20);
}

}  // namespace

BENCHMARK(BM_pk3_read)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_bsp_parse)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK_MAIN();
