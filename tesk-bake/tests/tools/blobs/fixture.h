// Thin levels in folders and a cache holding their blobs plus unnamed ones with
// chosen arrival times, for the blob-tool tests.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "krin/cache.h"
#include "krin/fixtures.h"
#include "krin/read.h"
#include "krin/sysio.h"
#include "level/blobs.h"
#include "level/build.h"
#include "level/fixture.h"
#include "tools/blobs/blobs.h"

namespace blobstest {

namespace stdfs = std::filesystem;
namespace krin = tesk::krin;
using krin::Key;

// A fixed clock: a million seconds after 2020, and the hour's window before it.
inline constexpr int64_t NOW = static_cast<int64_t>(krin::ADDED_EPOCH) + 1000000;
inline constexpr tesk_bake::blobs::Window HOUR{3600, 0};
inline constexpr uint32_t THRESHOLD = 1000000 - 3600;

inline tesk::BakedLevel level_of(uint32_t a, uint32_t b) {
  tesk::BakedLevel l = tesk::levelfix::sample();
  l.name = "l" + std::to_string(a);
  l.textures = {tesk::levelfix::rgba(a), tesk::levelfix::rgba(b, 1, tesk::ColorSpace::Linear)};
  return l;
}

inline std::set<Key> keys_of(const std::vector<krin::Entry>& es) {
  std::set<Key> out;
  for (const auto& e : es) out.insert(e.key);
  return out;
}

// Writes a thin level to `path` and returns its blobs as a sealed store holds them.
struct Stored {
  Key key;
  krin::Descriptor descriptor;
  krin::Kind kind;
  uint64_t raw;
  std::vector<uint8_t> payload;
};
inline std::vector<Stored> put_thin(const stdfs::path& path, const tesk::BakedLevel& l) {
  stdfs::create_directories(path.parent_path());
  auto s = tesk::levelfix::sections_of(l, tesk::levelfix::Form::Thin);
  tesk::fs::write_file(path.string(), tesk::levelfix::assemble(s.parts));
  const stdfs::path side = path.string() + ".side";
  krintest::write_bytes(side, s.outside);
  std::vector<Stored> out;
  {
    const krin::Krin k = krin::Krin::open(side);
    for (const auto& e : k.index().entries) out.push_back({e.key, e.descriptor, e.kind, e.raw, k.read_payload(e)});
  }
  stdfs::remove(side);
  return out;
}

// Adds the blobs, then sets the arrival time of each key listed in `times`.
inline void fill_cache(const stdfs::path& cache, const std::vector<Stored>& blobs,
                       const std::map<Key, uint32_t>& times) {
  auto c = krin::Cache::open(cache);
  krin::CacheWriter w = c->writer();
  for (const Stored& b : blobs) w.add(b.key, b.descriptor, b.kind, b.raw, b.payload);
  w.commit();
  std::unique_lock g(c->mutex());
  std::vector<krin::Entry> es = c->state().entries;
  for (auto& e : es)
    if (auto it = times.find(e.key); it != times.end()) e.added = it->second;
  krin::commit_entries(c->state(), es);
}

inline Stored loose(uint32_t seed, size_t n = 3000) {
  krintest::Blob b = krintest::make_blob(n, seed, seed % 2 == 0);
  return {b.key, krin::Descriptor::image(8, 8, 2, 0, 1, 1), krin::Kind::Image, b.raw.size(), b.stored};
}

// Two folders of thin levels; a cache of their blobs, every one arrived long ago, and
// unnamed ones: at the threshold second, one before, with no time, and one just now.
struct Scene {
  krintest::TempDir dir;
  std::vector<stdfs::path> folders;
  std::vector<stdfs::path> levels;
  stdfs::path cache;
  std::set<Key> named;
  Key at_threshold, before, no_time, fresh;

  Scene() {
    folders = {dir / "maps-a", dir / "maps-b"};
    cache = dir / "cache" / "blobs.krin";
    std::vector<Stored> all;
    std::map<Key, uint32_t> times;
    const std::vector<std::pair<stdfs::path, tesk::BakedLevel>> ls = {
        {folders[0] / "one.tesk", level_of(11, 12)},
        {folders[0] / "sub" / "two.tesk", level_of(12, 13)},
        {folders[1] / "three.tesk", level_of(14, 15)}};
    for (const auto& [p, l] : ls) {
      for (Stored& s : put_thin(p, l)) {
        named.insert(s.key);
        times[s.key] = 1;  // arrived at the start of 2020: only being named keeps it
        all.push_back(std::move(s));
      }
      levels.push_back(p);
    }
    const uint32_t t[] = {THRESHOLD, THRESHOLD - 1, 0, 999999};
    Key* k[] = {&at_threshold, &before, &no_time, &fresh};
    for (int i = 0; i < 4; ++i) {
      Stored s = loose(100 + static_cast<uint32_t>(i));
      *k[i] = s.key;
      times[s.key] = t[i];
      all.push_back(std::move(s));
    }
    fill_cache(cache, all, times);
  }

  std::set<Key> live() const { return {at_threshold, fresh}; }
};

// Ends the process at the `at`-th write, sync, rename or truncation, as a crash would.
struct EndAt : krin::sysio::Ops {
  int at;
  int ops = 0;
  explicit EndAt(int at) : at(at) {}
  void hit() {
    if (ops++ == at) ::_exit(3);
  }
  ssize_t pwrite(int fd, const void* b, size_t n, off_t o) override { return hit(), Ops::pwrite(fd, b, n, o); }
  int fdatasync(int fd) override { return hit(), Ops::fdatasync(fd); }
  int fsync(int fd) override { return hit(), Ops::fsync(fd); }
  int rename(const char* a, const char* b) override { return hit(), Ops::rename(a, b); }
  int ftruncate(int fd, off_t s) override { return hit(), Ops::ftruncate(fd, s); }
};

// Runs `work` in a child that ends at step `at`; true when it ended there, false when
// the work finished before reaching it. A child that threw fails the test.
inline bool ended_at(int at, const std::function<void()>& work) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    EndAt end(at);
    krin::sysio::install(&end);
    try {
      work();
    } catch (...) {
      ::_exit(4);
    }
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 4);
  return WIFEXITED(status) && WEXITSTATUS(status) == 3;
}

}  // namespace blobstest
