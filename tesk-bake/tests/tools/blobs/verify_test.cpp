// Verification finds every damaged byte a reader depends on, and compaction keeps every
// live blob while dropping the dead bytes, whole or not at all.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <map>

#include "core/pool.h"
#include "krin/sysio.h"
#include "tools/blobs/blobs.h"
#include "tools/blobs/fixture.h"

namespace tesk_bake::blobs {
namespace {

namespace krin = tesk::krin;
using krintest::message_of;
using krintest::TempDir;

// Opens and verifies the store; "" when it passes.
std::string check(const stdfs::path& p) {
  return message_of([&] { verify(std::vector<stdfs::path>{p}, [](std::string_view) {}); });
}

// A small cache: one raw and one zstd payload (random and repetitive bytes).
stdfs::path small_cache(const TempDir& dir, const std::string& name) {
  const stdfs::path p = dir / name;
  krin::create_empty(p, 4);
  auto c = krin::Cache::open(p);
  krin::CacheWriter w = c->writer();
  for (uint32_t seed : {1u, 2u}) {
    krintest::Blob b = krintest::make_blob(5000, seed, seed == 2);
    w.add(b.key, krin::Descriptor::image(4, 4, 1, 0, 1, 1), krin::Kind::Image, b.raw.size(), b.stored);
  }
  w.commit();
  return p;
}

stdfs::path small_sealed(const TempDir& dir, const std::string& name) {
  std::vector<krintest::Blob> blobs = {krintest::make_blob(700, 5, false), krintest::make_blob(900, 6, true)};
  krintest::write_bytes(dir / name, krintest::sealed_of(blobs));
  return dir / name;
}

struct Layout {
  krin::KrinHead head;
  std::vector<krin::Entry> entries;  // index order
};
Layout layout_of(const stdfs::path& p) {
  const krin::Krin k = krin::Krin::open(p);
  return {k.index().head, k.index().entries};
}

TEST(Verify, EveryDamagedFieldFailsNamingTheStore) {
  TempDir dir;
  for (bool sealed : {true, false}) {
    const stdfs::path good = sealed ? small_sealed(dir, "good.krin") : small_cache(dir, "good.krin");
    const std::vector<uint8_t> bytes = tesk::fs::read_file(good.string());
    const Layout l = layout_of(good);
    ASSERT_EQ(l.entries.size(), 2u);
    const uint64_t ix = l.head.index_start();
    // Entry i of the index at byte `field` of its 64.
    auto entry = [&](size_t i, uint64_t field) { return ix + krin::FANOUT_SIZE + krin::ENTRY_SIZE * i + field; };
    // The raw payload is the one whose stored size exceeds the raw size.
    const size_t raw_i = l.entries[0].stored > l.entries[0].raw ? 0 : 1, z_i = 1 - raw_i;
    const krin::Entry& r = l.entries[raw_i];
    const krin::Entry& z = l.entries[z_i];
    ASSERT_GT(r.stored, r.raw);
    ASSERT_LT(z.stored, z.raw);
    const std::map<std::string, uint64_t> at = {
        {"raw payload, first byte", r.offset},
        {"raw payload, middle", r.offset + r.raw / 2},
        {"raw payload, chunk tail", r.offset + r.stored - 1},
        {"raw payload, chunk tail start", r.offset + r.raw},
        {"zstd payload, frame start", z.offset},
        {"zstd payload, middle", z.offset + z.stored / 3},
        {"zstd payload, chunk tail", z.offset + z.stored - 2},
        {"index key", entry(0, 3)},
        {"index key, last entry", entry(1, 15)},
        {"kind", entry(0, 16)},
        {"time added", entry(0, 20)},
        {"offset", entry(1, 24)},
        {"stored size", entry(0, 32)},
        {"raw size", entry(1, 40)},
        {"descriptor", entry(0, 48)},
        {"fanout", ix + 4 * 200},
        {"header magic", 1},
        {"header version", 8},
        {"header content id", 16},
        {"header index digest", 27},
        {"header count", 32},
        {"header index offset", 40},
        {"header floor", 49},
    };
    for (const auto& [what, off] : at) {
      SCOPED_TRACE(std::string(sealed ? "sealed: " : "cache: ") + what);
      ASSERT_LT(off, bytes.size());
      std::vector<uint8_t> bad = bytes;
      bad[off] ^= 0xff;
      const stdfs::path p = dir / "bad.krin";
      krintest::write_bytes(p, bad);
      ::truncate(p.c_str(), static_cast<off_t>(bad.size()));
      const std::string m = check(p);
      EXPECT_NE(m, "");
      EXPECT_NE(m.find(p.string()), std::string::npos) << m;
    }
    EXPECT_EQ(check(good), "");
  }
}

// Flipping each byte of a small store in turn: what goes unnoticed is only what no
// reader takes from the file.
TEST(Verify, EveryByteOfASmallStore) {
  TempDir dir;
  const stdfs::path good = small_sealed(dir, "good.krin");
  const std::vector<uint8_t> bytes = tesk::fs::read_file(good.string());
  const Layout l = layout_of(good);
  const uint64_t index_end = l.head.index_end();
  auto unused = [&](uint64_t off) {
    if (off >= 56 && off < 64) return true;    // stamp
    if (off >= 36 && off < 40) return true;    // reserved word behind the count
    if (off >= 12 && off < 16) return true;    // flags: a sealed store read as one to add to still reads right
    if (off >= index_end && off < l.head.floor) return true;  // padding up to the floor
    for (const auto& e : l.entries) {
      if (off < e.offset || off >= e.offset + e.stored) continue;
      // The three reserved bytes behind each chunk record's codec.
      const uint64_t end = e.offset + e.stored;
      const uint32_t n = tesk::load_le<uint32_t>(bytes.data() + end - 4);
      const uint64_t records = end - 4 - 12 * uint64_t{n};
      return off >= records && off < end - 4 && (off - records) % 12 >= 9;
    }
    return off >= l.head.floor;  // between payloads
  };
  const stdfs::path p = dir / "flip.krin";
  std::vector<uint64_t> wrong;
  size_t unnoticed = 0;
  std::vector<uint8_t> bad = bytes;
  for (uint64_t off = 0; off < bytes.size(); ++off) {
    // The padding to the floor is read by nobody: a sample of it is enough.
    if (off >= index_end && off < l.head.floor && (off - index_end) % 61 != 0) continue;
    bad[off] ^= 0xff;
    krintest::write_bytes(p, bad);
    bad[off] ^= 0xff;
    if (check(p).empty()) {
      ++unnoticed;
      if (!unused(off)) wrong.push_back(off);
    }
  }
  std::string where;
  for (uint64_t w : wrong) where.append(" ").append(std::to_string(w));
  for (const auto& e : l.entries) where += fmt::format(" [blob at {} stored {} raw {}]", e.offset, e.stored, e.raw);
  EXPECT_TRUE(wrong.empty()) << "used bytes went unnoticed:" << where;
  EXPECT_GT(unnoticed, 0u);
}

TEST(Verify, LinesUntilTheFirstFailure) {
  TempDir dir;
  const stdfs::path a = small_sealed(dir, "a.krin"), c = small_cache(dir, "c.krin");
  std::vector<uint8_t> bad = tesk::fs::read_file(a.string());
  bad.back() ^= 0xff;
  krintest::write_bytes(dir / "b.krin", bad);
  std::vector<std::string> lines;
  auto collect = [&](std::string_view s) { lines.emplace_back(s); };
  const std::vector<stdfs::path> ok = {a, c};
  verify(ok, collect);
  EXPECT_EQ(lines, (std::vector<std::string>{a.string() + ": 2 blobs match their keys",
                                              c.string() + ": 2 blobs match their keys"}));
  lines.clear();
  const std::vector<stdfs::path> two = {a, dir / "b.krin", c};
  const std::string m = message_of([&] { verify(two, collect); });
  EXPECT_EQ(lines, (std::vector<std::string>{a.string() + ": 2 blobs match their keys"}));
  EXPECT_TRUE(m.starts_with((dir / "b.krin").string())) << m;
  lines.clear();
  EXPECT_EQ(message_of([&] { verify({}, collect); }), "");
  EXPECT_TRUE(lines.empty());
  // A FIFO or a missing file fails naming it, without blocking.
  ASSERT_EQ(::mkfifo((dir / "pipe.krin").c_str(), 0600), 0);
  const std::vector<stdfs::path> pipe = {dir / "pipe.krin"};
  EXPECT_EQ(message_of([&] { verify(pipe, collect); }), "open " + (dir / "pipe.krin").string() + ": not a regular file");
}

// A cache with half its blobs dropped from the index, so half its bytes are dead.
struct Halved {
  TempDir dir;
  stdfs::path path = dir / "c.krin";
  std::map<krin::Key, std::vector<uint8_t>> live;  // stored payloads
  std::vector<uint8_t> before;
  Halved() {
    std::vector<blobstest::Stored> all;
    for (uint32_t i = 0; i < 8; ++i) all.push_back(blobstest::loose(i, 2000 + 100 * i));
    blobstest::fill_cache(path, all, {});
    auto c = krin::Cache::open(path);
    krin::CacheWriter w = c->writer();
    std::unique_lock g(c->mutex());
    std::vector<krin::Entry> keep;
    for (const auto& e : c->state().entries)
      if (e.key.bytes[0] % 2 == 0 || keep.empty()) keep.push_back(e);
    for (const auto& s : all)
      for (const auto& e : keep)
        if (e.key == s.key) live[s.key] = s.payload;
    krin::commit_entries(c->state(), keep);
    g.unlock();
    before = tesk::fs::read_file(path.string());
  }
  // The complete new file: the live blobs exactly, nothing dead.
  void expect_new() const {
    const krin::Krin k = krin::Krin::open(path);
    ASSERT_EQ(k.index().entries.size(), live.size());
    for (const auto& e : k.index().entries) {
      ASSERT_TRUE(live.count(e.key));
      EXPECT_EQ(k.read_payload(e), live.at(e.key));
      EXPECT_TRUE(k.get(e.key).has_value());
    }
    EXPECT_EQ(krin::Cache::open(path)->stats().dead, 0u);
    EXPECT_EQ(check(path), "");
  }
};

TEST(Compact, KeepsEveryLiveBlobAndNoDeadBytes) {
  Halved h;
  ASSERT_GT(krin::Cache::open(h.path)->stats().dead, 0u);
  const krin::Compaction r = compact(h.path);
  EXPECT_EQ(r.blobs, h.live.size());
  EXPECT_EQ(r.before, h.before.size());
  EXPECT_EQ(r.after, tesk::fs::read_file(h.path.string()).size());
  EXPECT_LT(r.after, r.before);
  h.expect_new();
}

TEST(Compact, AFaultAtAnyStepLeavesTheOldOrTheWholeNewFile) {
  // Children are forked from this process: pool threads that had just finished a task
  // may hold the sanitizer allocator's lock at the fork and leave it held in the child,
  // so the whole test runs on one thread.
  tesk::pool::set_threads(1);
  for (bool end : {false, true}) {
    int points = 0;
    for (int at = 0; at < 64; ++at) {
      SCOPED_TRACE(fmt::format("{} at call {}", end ? "end" : "fail", at));
      Halved h;
      bool hit = false;
      if (end) {
        hit = blobstest::ended_at(at, [&] { compact(h.path); });
      } else {
        krintest::Crash crash(at, false, false);
        krin::sysio::install(&crash);
        const std::string m = message_of([&] { compact(h.path); });
        krin::sysio::install(nullptr);
        hit = crash.tripped;
        EXPECT_EQ(hit, !m.empty()) << m;
      }
      if (tesk::fs::read_file(h.path.string()) != h.before) h.expect_new();
      // No temporary file stays behind a failure in process.
      if (!end) {
        size_t files = 0;
        for (const auto& f : stdfs::directory_iterator(h.dir.path)) files += f.path().extension() != ".lock";
        EXPECT_EQ(files, 1u);
      }
      if (!hit) break;
      ++points;
    }
    EXPECT_GE(points, 3);
  }
  tesk::pool::set_threads(0);
}

// The names in a folder but the lock file, sorted.
std::vector<std::string> names_but_lock(const stdfs::path& dir) {
  std::vector<std::string> out;
  for (const auto& f : stdfs::directory_iterator(dir))
    if (f.path().extension() != ".lock") out.push_back(f.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// A compaction ended at each step leaves its temporary store; the next compaction of
// that cache removes it and builds the whole new file. What only looks alike stays:
// other names, a link, a file newer than the cache.
TEST(Compact, TemporaryStoresOfEndedCompactionsGoWithTheNext) {
  tesk::pool::set_threads(1);  // children are forked (see above)
  int left = 0;
  for (int at = 0; at < 64; ++at) {
    SCOPED_TRACE(fmt::format("ended at call {}", at));
    Halved h;
    const std::vector<std::string> others = {"c.krin.tmp", "c.krin.1.tmp", "c.krin.x.2.tmp", "d.krin.1.2.tmp",
                                             "c.krin.1.2.tmp.old"};
    for (const std::string& n : others) tesk::fs::write_file((h.dir / n).string(), std::string_view("keep"));
    stdfs::create_symlink(h.path, h.dir / "c.krin.3.4.tmp");
    // Newer than any file the compaction writes.
    const stdfs::path newer = h.dir / "c.krin.5.6.tmp";
    tesk::fs::write_file(newer.string(), std::string_view("keep"));
    const timespec later[2] = {{::time(nullptr) + 3600, 0}, {::time(nullptr) + 3600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, newer.c_str(), later, 0), 0);
    std::vector<std::string> kept = others;
    kept.insert(kept.end(), {"c.krin", "c.krin.3.4.tmp", "c.krin.5.6.tmp"});
    std::sort(kept.begin(), kept.end());

    const bool hit = blobstest::ended_at(at, [&] { compact(h.path); });
    if (!hit) break;
    left += names_but_lock(h.dir.path) != kept;
    const krin::Compaction r = compact(h.path);
    EXPECT_EQ(r.blobs, h.live.size());
    h.expect_new();
    EXPECT_EQ(names_but_lock(h.dir.path), kept);
    EXPECT_EQ(tesk::fs::read_file((h.dir / "c.krin.1.tmp").string()), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
  }
  EXPECT_GE(left, 2) << "ended runs that left a temporary store";
  tesk::pool::set_threads(0);
}

}  // namespace
}  // namespace tesk_bake::blobs
