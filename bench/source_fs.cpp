// The Source file system's hot paths, each against a baseline on the same input in the
// same run. "ratio" is our time / baseline time (goals: open <= 1.5, read <= 1.3, vfs
// read <= 1.2, keyvalues <= 2); "base_per_s" is the baseline's own rate.
//   vpk_open: 100,000 entries, against reading the file, scanning its string ends and
//     inserting the same keys into an unordered_map.
//   vpk_read: 20,000 small entries over 4 archives, against pread of the same ranges
//     from open descriptors.
//   vfs_read: present names over 3 VPK sets and a folder, against Vpk::read on the set
//     that holds each; vfs_miss: absent names, shown beside one walk of the folders.
//   keyvalues: 4 MiB of material text, against splitting it into std::string tokens.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <fstream>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench_util.h"
#include "core/fs.h"
#include "engines/source/vfs/vfs.h"
#include "readers/keyvalues/keyvalues.h"
#include "readers/vpk/vpk.h"
#include "readers/vpk/vpk_writer.h"

namespace {

namespace vw = tesk_test::vpk;
using bench_util::seconds_since;
using Clock = std::chrono::steady_clock;

// The stream is a temporary that dies at the end of its statement, so the file is closed and
// complete when this returns. Missing parent folders are made first, because opening a stream
// doesn't create them.
void put(const std::filesystem::path& p, const std::vector<uint8_t>& b) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// A set of `n` files of 16..80 bytes over `archives` numbered archives, in `folder`.
std::vector<vw::Content> write_set(const std::filesystem::path& folder, const std::string& stem, size_t n,
                                   uint16_t archives, const std::string& prefix) {
  std::vector<vw::Content> files;
  // The seed depends on the arguments alone (20,000 files over 4 archives give 20,004), so the
  // same call writes the same lengths in each run and timings can be compared.
  std::mt19937 rng(static_cast<unsigned>(n + archives));
  for (size_t i = 0; i < n; ++i) {
    // `% 64` ends at 63, so lengths run from 16 to 79. The content is the low byte of `i`
    // repeated: file 300 is filled with 44.
    vw::Bytes b(16 + rng() % 64, static_cast<uint8_t>(i));
    // Names are unique within a set because they carry `i`. Files go round the 100 folders and the
    // archives in turn, so with 4 archives file 7 lands in folder d7 and archive 3.
    files.push_back({"vtf", prefix + "/d" + std::to_string(i % 100), "f" + std::to_string(i), b, 0,
                     static_cast<uint16_t>(i % archives)});
  }
  vw::Set s = vw::pack(files);
  // The names follow the VPK convention: the directory file ends in `_dir.vpk`, and data archive 3
  // of the same stem ends in `_003.vpk`.
  put(folder / (stem + "_dir.vpk"), s.dir.build());
  for (const auto& [i, bytes] : s.archives) put(folder / fmt::format("{}_{:03}.vpk", stem, i), bytes);
  return files;
}

// Gives keys such as `materials/d7/f7.vtf`. They must be spelled as `Vpk::entries()` spells them,
// because `BM_vpk_read` looks them up with `at`, which throws on an unknown key.
std::string key_of(const vw::Content& c) { return c.dir + "/" + c.name + "." + c.ext; }

const std::filesystem::path& root() { return bench_util::scratch_folder("source_fs"); }

// Both times are sums over the whole run, so callers pass `items` already multiplied by the
// iteration count. A ratio below 1 means ours was the faster.
void report(benchmark::State& st, double ours, double base, double items) {
  st.counters["ratio"] = ours / base;
  st.counters["base_per_s"] = items / base;
}

void BM_vpk_open(benchmark::State& st) {
  // Static, because the library may call the function more than once and the 100,000 entries need
  // writing only the first time.
  static const auto files = write_set(root() / "open", "pak01", 100'000, 1, "materials");
  const std::string path = (root() / "open" / "pak01_dir.vpk").string();
  double ours = 0, base = 0;
  for (auto _ : st) {
    auto t0 = Clock::now();
    auto v = tesk_bake::source::vpk::Vpk::open(path);
    // The time is taken before the baseline starts and before `v` is destroyed, so freeing the
    // entries isn't part of it.
    const double s = seconds_since(t0);
    benchmark::DoNotOptimize(v.entries().size());
    auto t1 = Clock::now();
    const std::vector<uint8_t> bytes = tesk::fs::read_file(path);
    std::unordered_map<std::string, uint32_t> keys;
    size_t start = 28, i = 28;
    for (; i < bytes.size(); ++i)
      if (bytes[i] == 0) {
        // A string runs from `start` up to the next zero byte, and an empty one is skipped: `vtf`,
        // 0, 0, `ab`, 0 yields `vtf` and `ab`. The tree's binary fields are cut at their zeros
        // too, so some keys are mere byte runs. Repeats cost a lookup but add nothing.
        if (i > start) keys.emplace(std::string(reinterpret_cast<const char*>(&bytes[start]), i - start), 0);
        start = i + 1;
      }
    // The tree stores extension, folder and name apart, so the scan above never meets a full path.
    // This loop adds the cost of joining and hashing one path per entry.
    for (const auto& f : files) keys.emplace(key_of(f), 0);
    base += seconds_since(t1);
    benchmark::DoNotOptimize(keys.size());
    ours += s;
    // The benchmarks in this file are registered with `UseManualTime`, so the reported time is
    // what is set here, once per iteration, and leaves the baseline out.
    st.SetIterationTime(s);
  }
  report(st, ours, base, static_cast<double>(st.iterations() * files.size()));
}

void BM_vpk_read(benchmark::State& st) {
  static const auto files = write_set(root() / "read", "pak01", 20'000, 4, "materials");
  const auto v = tesk_bake::source::vpk::Vpk::open((root() / "read" / "pak01_dir.vpk").string());
  std::vector<std::string> keys;
  for (const auto& f : files) keys.push_back(key_of(f));
  int fds[4];
  // `fds` is indexed by an entry's archive number, so its size and this loop must match the 4
  // archives given to `write_set`.
  for (int a = 0; a < 4; ++a) fds[a] = ::open((root() / "read" / fmt::format("pak01_{:03}.vpk", a)).c_str(), O_RDONLY);
  double ours = 0, base = 0;
  for (auto _ : st) {
    auto t0 = Clock::now();
    size_t n = 0;
    for (const auto& k : keys) n += v.read(k)->size();
    const double s = seconds_since(t0);
    auto t1 = Clock::now();
    size_t m = 0;
    for (const auto& k : keys) {
      const auto& e = v.entries().at(k);
      // A new buffer for each entry makes the baseline pay for one allocation per read.
      std::vector<uint8_t> buf(e.length);
      // A failed `pread` returns -1, and a short one fewer bytes than asked. Either leaves `m`
      // different from `n`, so the check after the loop stops the run instead of printing a ratio
      // for unequal work.
      m += static_cast<size_t>(::pread(fds[e.archive], buf.data(), buf.size(), e.offset));
    }
    base += seconds_since(t1);
    if (n != m) std::abort();
    ours += s;
    st.SetIterationTime(s);
  }
  for (int fd : fds) ::close(fd);
  report(st, ours, base, static_cast<double>(st.iterations() * keys.size()));
}

struct Mounted {
  tesk_bake::source::vfs::SourceVfs vfs;
  // Kept in the order of the file system's sources. The numbers in `present` index this list.
  std::vector<std::shared_ptr<const tesk_bake::source::vpk::Vpk>> sets;
  std::vector<std::pair<std::string, size_t>> present;  // key and the set holding it
};

// Built on first use and then shared by the hit and the miss benchmark, so both see the same three
// sets and loose files.
const Mounted& mounted() {
  static const Mounted m = [] {
    Mounted m;
    const auto g = root() / "game";
    for (int s = 0; s < 3; ++s) {
      const auto files = write_set(g, fmt::format("pak0{}", s + 1), 5'000, 2, fmt::format("set{}", s));
      // Every fifth of 5,000 files gives 1,000 names per set, 3,000 in all. Each set has its own
      // prefix, set0 to set2, so a name is found in one set only.
      for (size_t i = 0; i < files.size(); i += 5) m.present.emplace_back(key_of(files[i]), static_cast<size_t>(s));
    }
    for (int i = 0; i < 2'000; ++i) put(g / "loose" / std::to_string(i % 20) / fmt::format("f{}.txt", i), {1, 2, 3});
    // Mounted only after the sets and loose files are on disk, so the mount sees the finished
    // folder.
    m.vfs.add_path(g.string());
    // Folder sources are passed over. The index `s` stored above is right only if the sets come
    // out as pak01, pak02, pak03; in another order the baseline would ask a set for a name it
    // doesn't hold.
    for (const auto& src : m.vfs.sources())
      if (const auto* v = std::get_if<tesk_bake::source::vfs::Src::Vpk>(&src.v)) m.sets.push_back(v->vpk);
    return m;
  }();
  return m;
}

void BM_vfs_read(benchmark::State& st) {
  const Mounted& m = mounted();
  double ours = 0, base = 0;
  for (auto _ : st) {
    auto t0 = Clock::now();
    size_t n = 0;
    for (const auto& [k, s] : m.present) n += m.vfs.read(k)->size();
    const double t = seconds_since(t0);
    auto t1 = Clock::now();
    size_t b = 0;
    for (const auto& [k, s] : m.present) b += m.sets[s]->read(k)->size();
    base += seconds_since(t1);
    if (n != b) std::abort();
    ours += t;
    st.SetIterationTime(t);
  }
  report(st, ours, base, static_cast<double>(st.iterations() * m.present.size()));
}

void BM_vfs_miss(benchmark::State& st) {
  const Mounted& m = mounted();
  double ours = 0, base = 0;
  for (auto _ : st) {
    auto t0 = Clock::now();
    size_t found = 0;
    // Nothing is written under `materials/none`, so each of these names is a miss. Building the
    // name is part of the measured time.
    for (int i = 0; i < 1000; ++i) found += m.vfs.read(fmt::format("materials/none/x{}.vmt", i)) ? 1 : 0;
    const double t = seconds_since(t0);
    auto t1 = Clock::now();
    std::vector<std::string> out;
    // The filter accepts each name, so the walk lists the 2,000 loose files along with the VPK
    // files.
    for (const auto& d : m.vfs.dirs()) tesk_bake::source::vfs::walk(d, d, [](std::string_view) { return true; }, out);
    base += seconds_since(t1);
    benchmark::DoNotOptimize(found + out.size());
    ours += t;
    st.SetIterationTime(t);
  }
  // Here the baseline is one walk: the cost a miss would have without the listing.
  report(st, ours, base, static_cast<double>(st.iterations()));
}

void BM_keyvalues(benchmark::State& st) {
  static const std::string text = [] {
    std::string t;
    // The size is tested before a block is added, so the text ends a little past 4,194,304 bytes
    // but always with a whole block. The number in the texture name makes the blocks differ.
    for (int i = 0; t.size() < (4u << 20); ++i)
      t += fmt::format("LightmappedGeneric\n{{\n\t\"$basetexture\" \"brick/wall{}\"\n\t$surfaceprop concrete // c\n"
                       "\t\">=dx90\" {{ $detail \"detail/x\" }}\n\tProxies {{ TextureScroll {{ texturescrollvar "
                       "$basetexturetransform texturescrollrate .5 }} }}\n}}\n",
                       i);
    return t;
  }();
  double ours = 0, base = 0;
  for (auto _ : st) {
    auto t0 = Clock::now();
    auto pairs = tesk_bake::source::keyvalues::parse(text);
    const double t = seconds_since(t0);
    benchmark::DoNotOptimize(pairs.size());
    auto t1 = Clock::now();
    std::vector<std::string> tokens;
    size_t i = 0;
    // Splits on white space alone: quotes stay on their tokens and comment words count as tokens.
    // The cast to `unsigned char` is needed because `isspace` is undefined for negative values.
    while (i < text.size()) {
      while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
      const size_t s = i;
      while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
      // The text ends in a newline, so the last round finds only white space and `i` equals `s`.
      // The test keeps that from adding an empty token.
      if (i > s) tokens.emplace_back(text, s, i - s);
    }
    base += seconds_since(t1);
    benchmark::DoNotOptimize(tokens.size());
    ours += t;
    st.SetIterationTime(t);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * text.size()));
  report(st, ours, base, static_cast<double>(st.iterations() * text.size()));
}

// Named afresh: the folder's own static may be gone when this runs.
struct Cleanup {
  // Runs at program exit. The `error_code` overload reports failure through `ec` instead of
  // throwing, since an exception leaving a destructor would end the program. The folder name must
  // stay in step with the one `root()` returns.
  ~Cleanup() {
    std::error_code ec;
    std::filesystem::remove_all(
        std::filesystem::temp_directory_path() / ("tesk-bench-source_fs-" + std::to_string(::getpid())), ec);
  }
} cleanup;

}  // namespace

BENCHMARK(BM_vpk_open)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_vpk_read)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_vfs_read)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_vfs_miss)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_keyvalues)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
