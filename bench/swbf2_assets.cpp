// Battlefront II level readers. "ratio" is our time / baseline time; "base_MBps" is the
// baseline's own throughput. One thread throughout.
// - load: `Swbf2Vfs::load` of a synthetic 64 MiB map (SWBF2_BENCH_MIB) plus a small
//   common.lvl, against reading the same two files whole (goal: ratio at most 1.3).
// - texture: `texture::load` of a 2048 x 2048 DXT1 chunk against `tesk::bc::decode` of
//   the same blocks (goal: ratio at most 1.1).
// - cfg: `cfg::parse` of a 1 MiB configuration chunk against a bare chunk walk over the
//   same bytes (goal: ratio at most 3).
#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <random>
#include <string>

#include "bc/bc.h"
#include "bench_util.h"
#include "core/fs.h"
#include "core/pool.h"
#include "engines/swbf2/cfg/cfg.h"
#include "engines/swbf2/texture/texture.h"
#include "engines/swbf2/vfs/vfs.h"

using bench_util::seconds_since;
using namespace tesk_bake::swbf2;

namespace {

std::string u32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
  return s;
}

std::string chunk(std::string_view id, std::string_view payload) {
  std::string s = std::string(id) + u32(static_cast<uint32_t>(payload.size())) + std::string(payload);
  while (s.size() % 4) s.push_back('\0');
  return s;
}

std::span<const uint8_t> bytes(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

struct Folder {
  std::filesystem::path root, map, common;
  uint64_t size = 0;
};

// Named models of 4 KiB each, a quarter of them inside four mode sublevels.
const Folder& folder() {
  static const Folder f = [] {
    Folder f;
    f.root = bench_util::scratch_folder("swbf2");
    const uint64_t target = bench_util::env_or("SWBF2_BENCH_MIB", 64) << 20;
    std::string filler(4096, 'x');
    std::string top, subs[4];
    for (uint64_t i = 0; top.size() + subs[0].size() * 4 < target; ++i) {
      std::string c = chunk("modl", chunk("NAME", "model_" + std::to_string(i)) + filler);
      if (i % 4 == 0) subs[(i / 4) % 4] += c;
      else top += c;
    }
    const char* modes[] = {"bench_conquest", "bench_ctf", "benchc_hunt", "benchg_xl"};
    std::string body = top;
    for (int k = 0; k < 4; ++k)
      body += chunk("lvl_", u32(ucfb::name_hash(modes[k])) + u32(static_cast<uint32_t>(subs[k].size())) + subs[k]);
    f.common = f.root / "common.lvl";
    std::string common = chunk("tex_", chunk("NAME", "rock"));
    std::ofstream(f.common, std::ios::binary) << "ucfb" << u32(uint32_t(common.size())) << common;
    std::filesystem::create_directories(f.root / "m");
    f.map = f.root / "m" / "bench.lvl";
    std::ofstream(f.map, std::ios::binary) << "ucfb" << u32(uint32_t(body.size())) << body;
    f.size = body.size() + 8 + common.size() + 8;
    return f;
  }();
  return f;
}

void BM_load(benchmark::State& st) {
  const Folder& f = folder();
  vfs::Swbf2Vfs v = vfs::Swbf2Vfs::open(f.root.string());
  double ours = 0, base = 0;
  for (auto _ : st) {
    auto t1 = std::chrono::steady_clock::now();
    {
      auto a = tesk::fs::read_file(f.map.string());
      auto b = tesk::fs::read_file(f.common.string());
      benchmark::DoNotOptimize(a.data());
      benchmark::DoNotOptimize(b.data());
    }
    base += seconds_since(t1);
    auto t0 = std::chrono::steady_clock::now();
    {
      vfs::Level l = v.load("bench");
      benchmark::DoNotOptimize(l.base.index.size());
      if (l.modes().size() != 4) std::abort();
    }
    const double s = seconds_since(t0);
    ours += s;
    st.SetIterationTime(s);
  }
  st.SetBytesProcessed(int64_t(st.iterations() * f.size));
  st.counters["ratio"] = ours / base;
  st.counters["base_MBps"] = double(st.iterations() * f.size) / base / 1e6;
}

void BM_texture(benchmark::State& st) {
  const uint32_t w = 2048, h = 2048;
  std::string blocks(size_t(w / 4) * (h / 4) * 8, '\0');
  std::mt19937 rng(2);
  for (auto& c : blocks) c = static_cast<char>(rng());
  std::string info = u32(uint32_t('D') | uint32_t('X') << 8 | uint32_t('T') << 16 | uint32_t('1') << 24) +
                     std::string("\x00\x08\x00\x08", 4) + u32(0) + std::string("\x01\0\0\0", 4);
  std::string tex = chunk("NAME", "bench") +
                    chunk("FMT_", chunk("INFO", info) + chunk("FACE", chunk("LVL_", u32(0) + u32(0) + chunk("BODY", blocks))));
  ucfb::Chunk c{bytes(tex), 0, ucfb::kind_of("tex_")};
  tesk::pool::set_threads(1);
  double ours = 0, base = 0;
  for (auto _ : st) {
    auto t1 = std::chrono::steady_clock::now();
    auto px = tesk::bc::decode(tesk::bc::Block::Bc1, w, h, bytes(blocks));
    benchmark::DoNotOptimize(px.data());
    base += seconds_since(t1);
    auto t0 = std::chrono::steady_clock::now();
    auto t = texture::load(c);
    benchmark::DoNotOptimize(t.pixels.pixels.data());
    const double s = seconds_since(t0);
    ours += s;
    st.SetIterationTime(s);
  }
  tesk::pool::set_threads(0);
  st.SetBytesProcessed(int64_t(st.iterations() * blocks.size()));
  st.counters["ratio"] = ours / base;
  st.counters["base_MBps"] = double(st.iterations() * blocks.size()) / base / 1e6;
}

size_t walk(std::span<const uint8_t> d, unsigned depth) {
  size_t n = 0;
  ucfb::Chunks it(d);
  while (auto c = it.next()) {
    ++n;
    if (depth < cfg::MAX_DEPTH && c->is("SCOP")) n += walk(c->data, depth + 1);
  }
  return n;
}

void BM_cfg(benchmark::State& st) {
  // Light-like entries: a text datum with a SCOP of three-value data.
  std::string one = chunk("DATA", u32(1) + "\x01" + u32(4) + u32(4) + std::string("sun\0", 4)) +
                    chunk("SCOP", chunk("DATA", u32(2) + "\x03" + u32(1) + u32(2) + u32(3)) +
                                      chunk("DATA", u32(3) + "\x03" + u32(4) + u32(5) + u32(6)));
  std::string payload = chunk("NAME", "bench");
  while (payload.size() < (1u << 20)) payload += one;
  double ours = 0, base = 0;
  for (auto _ : st) {
    auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(walk(bytes(payload), 0));
    base += seconds_since(t1);
    auto t0 = std::chrono::steady_clock::now();
    cfg::Node root = cfg::parse(bytes(payload));
    benchmark::DoNotOptimize(root.children.size());
    const double s = seconds_since(t0);
    ours += s;
    st.SetIterationTime(s);
  }
  st.SetBytesProcessed(int64_t(st.iterations() * payload.size()));
  st.counters["ratio"] = ours / base;
  st.counters["base_MBps"] = double(st.iterations() * payload.size()) / base / 1e6;
}

}  // namespace

BENCHMARK(BM_load)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_texture)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_cfg)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(bench_util::scratch_folder("swbf2"));
}
