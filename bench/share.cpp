// Sharing the images of eight levels that carry them inline (TESK_BENCH_SHARE_MIB of
// raw image bytes in all, default 1024), half of each level's images named by a second
// level, against the least work that gives the same packed bytes: zstd level 3 of every
// distinct image in 4 MiB pieces on the same threads, then writing and syncing the
// packed bytes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>
#include <zstd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "bench_util.h"
#include "core/fs.h"
#include "core/pool.h"
#include "level/fixture.h"
#include "tools/share/share.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fsys = std::filesystem;

using bench_util::seconds_since;

using bench_util::env_or;

constexpr uint32_t SIDE = 1024;  // 4 MiB of RGBA8 per image
constexpr size_t LEVELS = 8;

// Texels with some structure, so zstd has work to do and something to gain.
tesk::BakedImage image(uint32_t seed) {
  tesk::BakedImage im;
  im.width = SIDE;
  im.height = SIDE;
  im.encoding = tesk::ImageEncoding::Rgba8;
  im.bytes.resize(size_t(SIDE) * SIDE * 4);
  uint32_t s = seed * 2654435761u + 1;
  for (size_t i = 0; i < im.bytes.size(); ++i) {
    if (i % 16 == 0) s = s * 1103515245u + 12345u;
    im.bytes[i] = static_cast<uint8_t>((s >> 24) & 0x3f) + static_cast<uint8_t>(i / 4096);
  }
  return im;
}

struct Scene {
  fsys::path dir;
  std::vector<fsys::path> levels;
  std::vector<std::vector<uint8_t>> distinct;  // every image once
};

// Level i names its own images and the first half of level i+1's.
Scene make_scene() {
  Scene s;
  char tmpl[] = "/tmp/share-bench-XXXXXX";
  s.dir = ::mkdtemp(tmpl);
  const uint64_t total = env_or("TESK_BENCH_SHARE_MIB", 1024) << 20;
  const size_t per = std::max<size_t>(2, total / LEVELS / (uint64_t(SIDE) * SIDE * 4 * 3 / 2)) & ~size_t(1);
  std::vector<std::vector<tesk::BakedImage>> own(LEVELS);
  for (size_t l = 0; l < LEVELS; ++l) {
    for (size_t t = 0; t < per; ++t) {
      own[l].push_back(image(static_cast<uint32_t>(l * 1000 + t)));
      s.distinct.push_back(own[l].back().bytes);
    }
  }
  for (size_t l = 0; l < LEVELS; ++l) {
    tesk::BakedLevel lv = tesk::levelfix::sample();
    lv.textures = own[l];
    const auto& next = own[(l + 1) % LEVELS];
    lv.textures.insert(lv.textures.end(), next.begin(), next.begin() + per / 2);
    auto parts = tesk::levelfix::sections_of(lv, tesk::levelfix::Form::Inline).parts;
    s.levels.push_back(s.dir / "src" / fmt::format("l{}.tesk", l));
    fsys::create_directories(s.levels.back().parent_path());
    tesk::fs::write_file(s.levels.back().string(), tesk::levelfix::assemble(parts));
  }
  return s;
}

void BM_Share(benchmark::State& state) {
  static Scene scene = make_scene();
  double base = 0, ours = 0;
  uint64_t raw = 0;
  for (const auto& d : scene.distinct) raw += d.size();
  for (auto _ : state) {
    const fsys::path out = scene.dir / "out";
    fsys::remove_all(out);
    // Baseline: pack every distinct image once on the pool, write and sync it.
    auto t0 = Clock::now();
    {
      std::vector<std::vector<uint8_t>> packed = tesk::pool::map_ordered<std::vector<uint8_t>>(
          scene.distinct.size() * 1, [&](size_t i) {
            const auto& src = scene.distinct[i];
            std::vector<uint8_t> dst(ZSTD_compressBound(src.size()));
            size_t n = ZSTD_compress(dst.data(), dst.size(), src.data(), src.size(), 3);
            dst.resize(ZSTD_isError(n) ? 0 : n);
            return dst;
          });
      const std::string p = (scene.dir / "baseline.bin").string();
      int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      for (const auto& b : packed) {
        if (::write(fd, b.data(), b.size()) < 0) break;
      }
      ::fsync(fd);
      ::close(fd);
    }
    double b = seconds_since(t0);
    auto t1 = Clock::now();
    tesk_bake::share::ShareOptions o;
    o.store = out / "shared.krin";
    o.out_dir = out;
    tesk_bake::share::share(scene.levels, o);
    double w = seconds_since(t1);
    base += b;
    ours += w;
    state.SetIterationTime(w);
  }
  state.counters["raw_MiB"] = static_cast<double>(raw) / 1048576.0;
  state.counters["baseline_MiB_per_s"] = static_cast<double>(raw) * state.iterations() / 1048576.0 / base;
  state.counters["ratio_vs_baseline"] = base / ours;  // goal: at least 0.7
}
BENCHMARK(BM_Share)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
