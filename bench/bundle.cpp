// A fat bundle of eight keyed levels (TESK_BENCH_BUNDLE_MIB of level bytes in all,
// default 1024) against copying the same files into a fresh folder of the same file
// system with fsync (copy_file_range, the best a user's cp gets), and of the same
// levels with their textures inline, which the bundle must key and rebuild; and the
// bundle's index against OpenSSL's MD5 over the same bytes already in memory, each file
// on the pool as the index hashes them (one file per worker at a time, the largest
// first), at one thread and at the bake budget.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "bench_util.h"
#include "core/fs.h"
#include "core/pool.h"
#include "embed/write.h"
#include "level/fixture.h"
#include "tools/bundle/bundle.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fsys = std::filesystem;

using bench_util::seconds_since;

using bench_util::env_or;

constexpr uint32_t SIDE = 1024;  // 4 MiB of RGBA8 per image
constexpr size_t LEVELS = 8;

// Noise, so the stored level is as large as its images.
tesk::BakedImage image(uint64_t seed) {
  tesk::BakedImage im;
  im.width = SIDE;
  im.height = SIDE;
  im.encoding = tesk::ImageEncoding::Rgba8;
  im.bytes.resize(size_t(SIDE) * SIDE * 4);
  uint64_t s = seed * 0x9e3779b97f4a7c15ull + 1;
  for (size_t i = 0; i < im.bytes.size(); i += 8) {
    s ^= s << 13, s ^= s >> 7, s ^= s << 17;
    std::memcpy(im.bytes.data() + i, &s, 8);
  }
  return im;
}

struct Scene {
  Scene() = default;
  Scene(const Scene&) = delete;
  fsys::path dir;
  std::vector<fsys::path> levels;
  uint64_t bytes = 0;
  ~Scene() {
    std::error_code ec;
    fsys::remove_all(dir, ec);
  }
};

void fill(Scene& s, bool inline_images) {
  char tmpl[] = "/tmp/bundle-bench-XXXXXX";
  s.dir = ::mkdtemp(tmpl);
  const uint64_t total = env_or("TESK_BENCH_BUNDLE_MIB", 1024) << 20;
  const size_t per = std::max<size_t>(1, total / LEVELS / (uint64_t(SIDE) * SIDE * 4));
  fsys::create_directories(s.dir / "src");
  for (size_t l = 0; l < LEVELS; ++l) {
    tesk::BakedLevel lv = tesk::levelfix::sample();
    lv.textures.clear();
    for (size_t t = 0; t < per; ++t) lv.textures.push_back(image(l * 1000 + t));
    s.levels.push_back(s.dir / "src" / fmt::format("l{}.tesk", l));
    if (inline_images) {
      lv.blobs.clear();
      tesk::fs::write_file(s.levels.back().string(),
                           tesk::levelfix::assemble(tesk::levelfix::sections_of(lv, tesk::levelfix::Form::Inline).parts));
    } else {
      tesk::file::write(s.levels.back().string(), lv);
    }
    s.bytes += fsys::file_size(s.levels.back());
  }
}

Scene& scene() {
  static Scene s;
  static const bool filled = (fill(s, false), true);
  (void)filled;
  return s;
}

void copy_synced(const fsys::path& from, const fsys::path& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  off_t left = static_cast<off_t>(fsys::file_size(from));
  while (left > 0) {
    const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, static_cast<size_t>(left), 0);
    if (n <= 0) break;
    left -= n;
  }
  ::fsync(out);
  ::close(in);
  ::close(out);
}

void fat_bundle(benchmark::State& state, Scene& s) {
  double base = 0, ours = 0;
  for (auto _ : state) {
    const fsys::path copy = s.dir / "copy", out = s.dir / "out";
    fsys::remove_all(copy);
    fsys::remove_all(out);
    auto t0 = Clock::now();
    fsys::create_directory(copy);
    for (const auto& l : s.levels) copy_synced(l, copy / l.filename());
    tesk::fs::sync_parent((copy / "x").string());
    tesk::fs::sync_parent(copy.string());
    const double b = seconds_since(t0);
    tesk_bake::bundle::Options o;
    o.mode = tesk_bake::bundle::Mode::Fat;
    o.out = out.string();
    auto t1 = Clock::now();
    tesk_bake::bundle::bundle(s.levels, o);
    const double w = seconds_since(t1);
    base += b;
    ours += w;
    state.SetIterationTime(w);
  }
  state.counters["level_MiB"] = static_cast<double>(s.bytes) / 1048576.0;
  state.counters["copy_MiB_per_s"] = static_cast<double>(s.bytes) * state.iterations() / 1048576.0 / base;
  state.counters["time_vs_copy"] = ours / base;  // goal for keyed levels: at most 2.5
}
void BM_FatBundle(benchmark::State& state) { fat_bundle(state, scene()); }
BENCHMARK(BM_FatBundle)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_FatBundleInline(benchmark::State& state) {
  Scene s;
  fill(s, true);
  fat_bundle(state, s);
}
BENCHMARK(BM_FatBundleInline)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_Index(benchmark::State& state) {
  Scene& s = scene();
  const fsys::path out = s.dir / "out";
  if (!fsys::exists(out / "index.json")) {
    fsys::remove_all(out);
    tesk_bake::bundle::Options o;
    o.mode = tesk_bake::bundle::Mode::Fat;
    o.out = out.string();
    tesk_bake::bundle::bundle(s.levels, o);
  }
  tesk::pool::set_threads(static_cast<size_t>(state.range(0)));
  // The same bytes in memory, read once outside the timing, the largest first.
  std::vector<std::vector<uint8_t>> files;
  uint64_t bytes = 0;
  for (const tesk_bake::bundle::Object& o : tesk_bake::bundle::index_of(out).objects) {
    files.push_back(tesk::fs::read_file((out / o.name).string()));
    bytes += files.back().size();
  }
  std::stable_sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  std::vector<EVP_MD_CTX*> contexts;
  for (size_t i = 0; i < tesk::pool::threads(); ++i) contexts.push_back(EVP_MD_CTX_new());
  double base = 0, ours = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    std::atomic<size_t> next{0};
    tesk::pool::for_each(std::min(files.size(), contexts.size()), [&](size_t w) {
      for (size_t k; (k = next.fetch_add(1)) < files.size();) {
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int n = 0;
        EVP_DigestInit_ex(contexts[w], EVP_md5(), nullptr);
        EVP_DigestUpdate(contexts[w], files[k].data(), files[k].size());
        EVP_DigestFinal_ex(contexts[w], md, &n);
        benchmark::DoNotOptimize(md);
      }
    });
    const double b = seconds_since(t0);
    auto t1 = Clock::now();
    benchmark::DoNotOptimize(tesk_bake::bundle::index_of(out));
    const double w = seconds_since(t1);
    base += b;
    ours += w;
    state.SetIterationTime(w);
  }
  for (EVP_MD_CTX* c : contexts) EVP_MD_CTX_free(c);
  state.counters["threads"] = static_cast<double>(contexts.size());
  tesk::pool::set_threads(0);
  state.counters["MiB"] = static_cast<double>(bytes) / 1048576.0;
  state.counters["md5_MiB_per_s"] = static_cast<double>(bytes) * state.iterations() / 1048576.0 / base;
  state.counters["ratio_vs_md5"] = base / ours;  // goal: at least 0.9
}
// 1 thread, then the bake budget (0).
BENCHMARK(BM_Index)->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
