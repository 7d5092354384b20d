#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <set>

#include "fixtures.h"
#include "krin/cache.h"
#include "krin/read.h"
#include "krin/sysio.h"

using namespace krintest;
namespace fsys = std::filesystem;

namespace {

void add_blob(CacheWriter& w, const Blob& b) {
  ASSERT_TRUE(w.add(b.key, b.plan().descriptor, Kind::Image, b.raw.size(), b.stored));
}

// Small payloads: four bytes each, enough for index tests that never unpack them.
Key nth_key(uint32_t i) {
  uint8_t b[4];
  store_le<uint32_t>(b, i);
  return Key::of(b);
}

std::set<Key> keys_of(const std::vector<Entry>& e) {
  std::set<Key> s;
  for (const Entry& x : e) s.insert(x.key);
  return s;
}

}  // namespace

TEST(KrinCache, NewCacheShape) {
  TempDir dir;
  auto path = dir / "a" / "b" / "c.krin";
  auto c = Cache::open(path);
  EXPECT_EQ(fsys::file_size(path), 2101248u);
  std::vector<uint8_t> file = fs::read_file(path.string());
  KrinHead h = KrinHead::parse(file);
  EXPECT_EQ(h.version, 1u);
  EXPECT_EQ(h.flags, 1u);
  EXPECT_EQ(h.count, 0u);
  EXPECT_EQ(h.index_offset, 64u);
  EXPECT_EQ(h.floor, 2101248u);
  EXPECT_NE(h.stamp, 0u);
  EXPECT_TRUE(std::all_of(file.begin() + 64, file.end(), [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(c->stats(), (Stats{0, 0, 0, 2101248, 0}));
  EXPECT_EQ(cache_floor(1048576), 134221824u);
  // Readers open it as an ordinary store.
  Krin::open(path).verify();
  EXPECT_TRUE(fsys::exists(lock_path(path)));
  EXPECT_EQ(lock_path(path).filename(), "c.krin.lock");
}

TEST(KrinCache, SealedFilesAreNotCaches) {
  TempDir dir;
  write_bytes(dir / "s.krin", lead_for({}));
  EXPECT_EQ(message_of([&] { Cache::open(dir / "s.krin"); }), (dir / "s.krin").string() + " is a sealed blob file, not a cache");
  write_bytes(dir / "t.krin", std::vector<uint8_t>(8, 0));
  EXPECT_EQ(message_of([&] { Cache::open(dir / "t.krin"); }), (dir / "t.krin").string() + ": not a .krin: 8 bytes");
}

TEST(KrinCache, CommitsAlternateSlots) {
  TempDir dir;
  auto path = dir / "c.krin";
  auto c = Cache::open(path);
  auto blobs = make_blobs(4, 300);
  std::vector<uint8_t> before = fs::read_file(path.string());
  { CacheWriter w = c->writer(); }  // nothing pending: nothing written
  EXPECT_EQ(fs::read_file(path.string()), before);
  {
    CacheWriter w = c->writer();
    add_blob(w, blobs[0]);
    add_blob(w, blobs[1]);
    EXPECT_FALSE(w.add(blobs[0].key, {}, Kind::Image, blobs[0].raw.size(), blobs[0].stored));  // pending already
    w.commit();
    EXPECT_EQ(c->state().head.index_offset, 1050656u);
    EXPECT_FALSE(w.add(blobs[1].key, {}, Kind::Image, blobs[1].raw.size(), blobs[1].stored));  // committed
  }
  {
    CacheWriter w = c->writer();
    add_blob(w, blobs[2]);
  }  // the drop commits
  EXPECT_EQ(c->state().head.index_offset, 64u);
  EXPECT_EQ(c->entries().size(), 3u);
  Krin k = Krin::open(path);
  k.verify();
  EXPECT_EQ(k.get(blobs[2].key), blobs[2].raw);
  EXPECT_NE(k.index().entries[0].added, 0u);
  Stats s = c->stats();
  EXPECT_EQ(s.blobs, 3u);
  EXPECT_EQ(s.dead, 0u);
  EXPECT_EQ(s.stored, blobs[0].stored.size() + blobs[1].stored.size() + blobs[2].stored.size());
}

TEST(KrinCache, CommitRefusals) {
  TempDir dir;
  auto path = dir / "c.krin";
  auto c = Cache::open(path);
  Blob b = make_blob(100, 1);
  { CacheWriter w = c->writer(); add_blob(w, b); }
  std::vector<uint8_t> before = fs::read_file(path.string());
  {
    CacheWriter w = c->writer();
    std::unique_lock g(c->mutex());
    std::vector<Entry> many(1048577);
    EXPECT_EQ(message_of([&] { commit_entries(c->state(), many); }), "1048577 blobs where a cache holds at most 1048576");
  }
  EXPECT_EQ(fs::read_file(path.string()), before);
  {
    CacheWriter w = c->writer();
    Entry again = c->entries()[0];
    c->state().pending.emplace(again.key, again);
    EXPECT_EQ(message_of([&] { w.commit(); }), "commit " + path.string() + ": blob entries are not sorted by key");
    EXPECT_EQ(c->state().pending.size(), 1u);  // kept for the caller
  }  // the drop's commit fails too and drops them
  EXPECT_TRUE(c->state().pending.empty());
  EXPECT_EQ(c->entries().size(), 1u);
}

// 300 MiB of zeros pack to a few kB: committed, it would break the store-wide ratio
// every reader checks and lose every other blob of the cache with it.
TEST(KrinCache, CompressibleBlobIsRefusedAndTheCacheStaysReadable) {
  TempDir dir;
  auto path = dir / "c.krin";
  const Blob zeros = zeros_blob(300u << 20);
  const std::vector<Blob> others = make_blobs(3, 500);
  {
    auto c = Cache::open(path);
    CacheWriter w = c->writer();
    add_blob(w, others[0]);
    EXPECT_EQ(message_of([&] { w.add(zeros.key, {}, Kind::Image, 300u << 20, zeros.stored); }),
              fmt::format("blob {} would make the cache claim 314573300 B unpacked from a {} B file", zeros.key,
                          2101248 + others[0].stored.size() + zeros.stored.size()));
    add_blob(w, others[1]);
    w.commit();
    // Nor can the index be replaced by one naming it.
    std::unique_lock g(c->mutex());
    std::vector<Entry> forged = c->state().entries;
    Entry e = forged[0];
    e.raw = 400u << 20;
    forged[0] = e;
    const std::vector<uint8_t> before = fs::read_file(path.string());
    EXPECT_EQ(message_of([&] { commit_entries(c->state(), forged); }),
              fmt::format("`.krin` claims {} B unpacked from a {} B file", (400u << 20) + forged[1].raw,
                          2101248 + others[0].stored.size() + others[1].stored.size()));
    EXPECT_EQ(fs::read_file(path.string()), before);
  }
  Krin k = Krin::open(path);
  k.verify();
  EXPECT_EQ(k.get(others[0].key), others[0].raw);
  EXPECT_EQ(k.get(others[1].key), others[1].raw);
  Compaction done = Cache::open(path)->compact();
  EXPECT_EQ(done.blobs, 2u);
}

// The totals behind the ratio check follow pending adds, commits, another writer's
// commit and an index replaced with fewer entries (only the claimed raw sizes count
// here, so the payloads are small stand-ins).
TEST(KrinCache, RatioCheckFollowsTheIndex) {
  TempDir dir;
  auto path = dir / "c.krin";
  const std::vector<uint8_t> p(100, 7);
  const uint64_t MiB = 1u << 20;
  auto refusal = [&](uint32_t i, uint64_t raw_sum, uint64_t blobs) {
    return fmt::format("blob {} would make the cache claim {} B unpacked from a {} B file", nth_key(i), raw_sum,
                       2101248 + 100 * blobs);
  };
  auto c = Cache::open(path);
  {
    CacheWriter w = c->writer();
    EXPECT_TRUE(w.add(nth_key(1), {}, Kind::Mesh, 150 * MiB, p));
    EXPECT_TRUE(w.add(nth_key(2), {}, Kind::Mesh, 100 * MiB, p));
    EXPECT_EQ(message_of([&] { w.add(nth_key(3), {}, Kind::Mesh, 50 * MiB, p); }), refusal(3, 300 * MiB, 3));
  }
  auto other = Cache::open(path);
  {
    CacheWriter w = other->writer();
    EXPECT_EQ(message_of([&] { w.add(nth_key(3), {}, Kind::Mesh, 50 * MiB, p); }), refusal(3, 300 * MiB, 3));
    std::unique_lock g(other->mutex());
    std::vector<Entry> one;
    for (const Entry& e : other->state().entries) {
      if (e.key == nth_key(1)) one.push_back(e);
    }
    commit_entries(other->state(), one);
  }
  {
    CacheWriter w = other->writer();
    EXPECT_TRUE(w.add(nth_key(3), {}, Kind::Mesh, 50 * MiB, p));
  }
  {
    // The first cache catches up with the replaced index when it takes its writer.
    CacheWriter w = c->writer();
    EXPECT_EQ(message_of([&] { w.add(nth_key(4), {}, Kind::Mesh, 100 * MiB, p); }), refusal(4, 300 * MiB, 3));
    EXPECT_TRUE(w.add(nth_key(4), {}, Kind::Mesh, 80 * MiB, p));
  }
  EXPECT_EQ(Krin::open(path).index().entries.size(), 3u);
}

// An index cut down to some of its entries (as a collection keeps them) can break the
// ratio rule when the blobs it leaves out held most of the stored bytes: refused as
// any reader would refuse it, and nothing is written.
TEST(KrinCache, KeptEntriesStillMeetTheRatio) {
  TempDir dir;
  auto path = dir / "c.krin";
  const uint64_t MiB = 1u << 20;
  const std::vector<uint8_t> big(16 * MiB, 1), small(100, 2);
  auto c = Cache::open(path);
  {
    CacheWriter w = c->writer();
    ASSERT_TRUE(w.add(nth_key(1), {}, Kind::Mesh, 4, big));
    ASSERT_TRUE(w.add(nth_key(2), {}, Kind::Mesh, 300 * MiB, small));
  }
  CacheWriter w = c->writer();
  std::unique_lock g(c->mutex());
  std::vector<Entry> kept;
  for (const Entry& e : c->state().entries) {
    if (e.key == nth_key(2)) kept.push_back(e);
  }
  const std::vector<uint8_t> before = fs::read_file(path.string());
  EXPECT_EQ(message_of([&] { commit_entries(c->state(), kept); }),
            fmt::format("`.krin` claims {} B unpacked from a {} B file", 300 * MiB, 2101248 + 100));
  EXPECT_EQ(fs::read_file(path.string()), before);
  EXPECT_EQ(c->state().entries.size(), 2u);
}

TEST(KrinCache, IndexPastTheFloorAndDeadBytes) {
  TempDir dir;
  auto path = dir / "c.krin";
  auto c = Cache::open(path);
  const uint32_t n = 16400;
  {
    CacheWriter w = c->writer();
    for (uint32_t i = 0; i < n; ++i) {
      uint8_t p[4];
      store_le<uint32_t>(p, i);
      ASSERT_TRUE(w.add(nth_key(i), {}, Kind::Image, 4, p));
    }
  }
  uint64_t floor = 2101248, len = 1024 + 64ull * n;
  EXPECT_EQ(c->state().head.index_offset, floor + 4ull * n);
  EXPECT_EQ(c->stats(), (Stats{n, 4ull * n, 4ull * n, floor + 4ull * n + len, 0}));
  EXPECT_EQ(Krin::open(path).index().entries.size(), n);
  {
    CacheWriter w = c->writer();
    std::unique_lock g(c->mutex());
    std::vector<Entry> few(c->state().entries.begin(), c->state().entries.begin() + 100);
    commit_entries(c->state(), few);
  }
  EXPECT_EQ(c->state().head.index_offset, 64u);
  EXPECT_EQ(c->stats().dead, 4ull * (n - 100) + len);
  EXPECT_EQ(Krin::open(path).index().entries.size(), 100u);
}

// A view of the committed index, left in its stored form, holds the bytes the cache's
// own load decodes, with the same header and stats: for an index in the first page,
// one past it below the floor, and one past the floor that spans several read pieces.
// Views open at once keep their own bytes; damage fails the view as it fails a load.
TEST(KrinCache, ViewMatchesTheLoad) {
  TempDir dir;
  struct Shape {
    const char* what;
    uint32_t blobs;
  };
  const Shape shapes[] = {{"first page", 40}, {"below the floor", 300}, {"past the floor", 16400}};
  std::vector<fsys::path> paths;
  std::vector<CacheView> views;
  for (const Shape& sh : shapes) {
    paths.push_back(dir / (std::string(sh.what) + ".krin"));
    auto c = Cache::open(paths.back());
    CacheWriter w = c->writer();
    for (uint32_t i = 0; i < sh.blobs; ++i) {
      uint8_t p[4];
      store_le<uint32_t>(p, i);
      ASSERT_TRUE(w.add(nth_key(i), {}, Kind::Image, 4 + i % 3, p));
    }
  }
  for (const fsys::path& p : paths) views.push_back(CacheView::open(p));
  for (size_t k = 0; k < paths.size(); ++k) {
    SCOPED_TRACE(shapes[k].what);
    auto c = Cache::open_existing(paths[k]);
    const std::vector<uint8_t> index = encode_index(c->entries());
    const std::span<const uint8_t> stored = views[k].stored();
    ASSERT_EQ(stored.size(), index.size() - 1024);
    EXPECT_TRUE(std::equal(stored.begin(), stored.end(), index.begin() + 1024));
    EXPECT_EQ(views[k].head().index_digest, c->state().head.index_digest);
    EXPECT_EQ(views[k].head().index_offset, c->state().head.index_offset);
    EXPECT_EQ(views[k].stats(paths[k]), c->stats());
  }
  views.clear();
  for (size_t k : {size_t{1}, size_t{2}}) {
    std::vector<uint8_t> f = fs::read_file(paths[k].string());
    const KrinHead h = KrinHead::parse(f);
    f[h.index_offset + 1024 + 64 * (h.count - 1) + 40] ^= 1;  // the last blob's raw size
    write_bytes(paths[k], f);
    const std::string loaded = message_of([&] { Cache::open_existing(paths[k]); });
    EXPECT_NE(loaded, "");
    EXPECT_EQ(message_of([&] { CacheView::open(paths[k]); }), loaded) << shapes[k].what;
  }
}

TEST(KrinCache, RefreshFollowsOtherWriters) {
  TempDir dir;
  auto path = dir / "c.krin";
  auto a = Cache::open(path);
  auto b = Cache::open(path);
  auto blobs = make_blobs(3, 100);
  EXPECT_FALSE(a->refresh());
  { CacheWriter w = b->writer(); add_blob(w, blobs[0]); }
  Entry mine;
  mine.key = blobs[1].key;
  a->state().pending.emplace(mine.key, mine);
  EXPECT_TRUE(a->refresh());
  EXPECT_EQ(a->entries().size(), 1u);
  EXPECT_EQ(a->state().pending.size(), 1u);  // same generation: kept
  b->compact();
  EXPECT_TRUE(a->refresh());
  EXPECT_TRUE(a->state().pending.empty());  // a new generation: dropped
  EXPECT_EQ(a->entries(), b->entries());
  { CacheWriter w = a->writer(); add_blob(w, blobs[2]); }
  EXPECT_TRUE(b->refresh());
  EXPECT_EQ(b->entries().size(), 2u);
}

// A refresh that loads a header another writer committed in the same generation keeps
// the larger end: what this process placed past the size the load sees (its pending
// payloads) must not be written over by its next add. A new generation starts afresh.
TEST(KrinCache, RefreshKeepsTheLargerEnd) {
  TempDir dir;
  auto path = dir / "c.krin";
  auto a = Cache::open(path);
  auto b = Cache::open(path);
  auto blobs = make_blobs(2, 100);
  { CacheWriter w = b->writer(); add_blob(w, blobs[0]); }
  const uint64_t size = std::filesystem::file_size(path);
  const uint64_t mine = size + 4096;
  a->state().end = mine;
  EXPECT_TRUE(a->refresh());
  EXPECT_EQ(a->state().end, mine);
  { CacheWriter w = b->writer(); add_blob(w, blobs[1]); }
  a->state().end = 1;  // behind the file: the load's size wins
  EXPECT_TRUE(a->refresh());
  EXPECT_EQ(a->state().end, std::filesystem::file_size(path));
  a->state().end = mine + (1u << 20);
  b->compact();
  EXPECT_TRUE(a->refresh());
  EXPECT_EQ(a->state().end, std::filesystem::file_size(path));
}

// The texts of a failed lock and size look-up, naming the lock file and the cache.
TEST(KrinCache, FileSystemFailureTexts) {
  struct Reset {
    ~Reset() { fs::detail::set_fault_hook(nullptr); }
  } reset;
  TempDir dir;
  auto path = dir / "c.krin";
  auto blobs = make_blobs(1, 100);
  {
    auto made = Cache::open(path);
    CacheWriter w = made->writer();
    add_blob(w, blobs[0]);
  }
  struct Case {
    std::string step, text;
    bool writer;
  };
  const std::vector<Case> cases = {
      {"lock", "lock " + lock_path(path).string() + ": Input/output error", true},
      {"stat", "stat " + path.string() + ": Input/output error", false},
  };
  for (const Case& c : cases) {
    auto cache = Cache::open(path);
    fs::detail::set_fault_hook([&](std::string_view s) { return s == c.step ? EIO : 0; });
    std::string m;
    try {
      if (c.writer) {
        CacheWriter w = cache->writer();
      } else {
        Cache::open(path);
      }
    } catch (const Error& e) {
      m = e.message();
    }
    fs::detail::set_fault_hook(nullptr);
    EXPECT_EQ(m, c.text) << c.step;
    EXPECT_EQ(Cache::open(path)->entries().size(), 1u);
  }
}

TEST(KrinCache, Compaction) {
  TempDir dir;
  auto path = dir / "c.krin";
  {
    auto c = Cache::open(path);
    Compaction r = c->compact();
    EXPECT_EQ(r.blobs, 0u);
    EXPECT_EQ(r.after, 2101248u);
    EXPECT_EQ(fsys::file_size(path), 2101248u);
  }
  fsys::remove(path);
  auto c = Cache::open(path);
  const uint32_t n = 10000;
  // Two commits in reverse key-insertion order, plus bytes no entry names.
  {
    CacheWriter w = c->writer();
    for (uint32_t i = 0; i < n / 2; ++i) {
      uint8_t p[5] = {1, 2, 3, 4, static_cast<uint8_t>(i)};
      ASSERT_TRUE(w.add(nth_key(i), {}, Kind::Mesh, 5, p));
    }
  }
  {
    CacheWriter w = c->writer();
    std::vector<uint8_t> junk(1000, 0xcc);
    ASSERT_TRUE(w.add(nth_key(999999), {}, Kind::Mesh, 1000, junk));
    for (uint32_t i = n / 2; i < n; ++i) {
      uint8_t p[4] = {9, 9, 9, static_cast<uint8_t>(i)};
      ASSERT_TRUE(w.add(nth_key(i), {}, Kind::Audio, 4, p));
    }
  }
  {
    // Drop the junk entry: its bytes stay in the file, dead.
    CacheWriter w = c->writer();
    std::unique_lock g(c->mutex());
    std::vector<Entry> keep;
    for (const Entry& e : c->state().entries)
      if (e.key != nth_key(999999)) keep.push_back(e);
    commit_entries(c->state(), keep);
  }
  EXPECT_EQ(c->stats().dead, 1000u);
  std::vector<Entry> old = c->entries();
  KrinHead old_head = c->state().head;
  Compaction r = c->compact();
  EXPECT_EQ(r.blobs, n);
  EXPECT_EQ(r.after, 2564096u + 5ull * (n / 2) + 4ull * (n / 2));
  EXPECT_EQ(fsys::file_size(path), r.after);
  KrinHead h = c->state().head;
  EXPECT_EQ(h.floor, 2564096u);
  EXPECT_EQ(h.index_offset, 64u);
  EXPECT_NE(h.stamp, old_head.stamp);
  EXPECT_EQ(h.content_id, old_head.content_id);
  // Payloads come out back to back from the floor, in their old order.
  std::vector<Entry> fresh = c->entries();
  ASSERT_EQ(fresh.size(), old.size());
  std::vector<size_t> order(old.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t x, size_t y) { return old[x].offset < old[y].offset; });
  uint64_t at = h.floor;
  std::vector<uint8_t> file = fs::read_file(path.string());
  for (size_t i : order) {
    EXPECT_EQ(fresh[i].key, old[i].key);
    EXPECT_EQ(fresh[i].offset, at);
    EXPECT_EQ(fresh[i].added, old[i].added);
    EXPECT_EQ(fresh[i].kind, old[i].kind);
    at += fresh[i].stored;
  }
  EXPECT_EQ(c->stats().dead, 0u);
  EXPECT_EQ(Krin::open(path).index().entries, fresh);
  EXPECT_TRUE(fsys::exists(lock_path(path)));
}

// ---- crash safety ----

namespace {

struct Scenario {
  const char* name;
  int baseline_commits;  // commits of two blobs each before the faulty operation
  enum { Append, Compact, Create } op;
  uint64_t capacity = 0;    // 0: the default; small ones push indexes past the floor
  bool odd_slot = false;    // the live index sits below the floor outside both slots
  size_t appended = 3;      // blobs the faulty append adds
};

// What a reader finds: none when there is no file; otherwise the store must open and
// every blob must unpack to its key.
std::optional<std::set<Key>> reader_view(const fsys::path& path) {
  if (!fsys::exists(path)) return std::nullopt;
  Krin k = Krin::open(path);
  k.verify();
  auto c = Cache::open(path);  // the cache's own loader agrees
  EXPECT_EQ(keys_of(c->entries()), keys_of(k.index().entries));
  return keys_of(k.index().entries);
}

// Moves the live index of the cache at `path` to `at`, below the floor but in no slot,
// as another program sharing the format may leave it.
void move_index(const fsys::path& path, uint64_t at) {
  auto c = Cache::open(path);
  std::vector<Entry> entries = c->entries();
  std::vector<uint8_t> index = encode_index(entries);
  KrinHead h = c->state().head;
  KrinHead moved = head_for(entries, index, h.flags, at, h.floor, h.stamp);
  fs::File f = fs::File::open_rw(path.string());
  f.write_at(at, index);
  auto hb = moved.encode();
  f.write_at(0, hb);
}

enum class Mode { Stop, Retry, End, EndTorn };

}  // namespace

// A fault at every write, sync, truncation and rename of each operation, then: the
// process lives on and drops the writer (Stop), keeps using the same writer for one
// more blob until the process ends in that retry (Retry), or ends there (End, EndTorn). A reader always finds a whole store
// holding the old or the new blobs.
TEST(KrinCacheCrash, ReaderFindsOldOrNewIndex) {
  const std::vector<Blob> blobs = make_blobs(24, 700);
  const Blob& extra = blobs.back();
  const std::vector<Scenario> scenarios = {
      {"append into slot A", 1, Scenario::Append},
      {"append into slot B", 2, Scenario::Append},
      {"append past the floor", 7, Scenario::Append, 1},
      {"append back into a slot", 8, Scenario::Append, 1, false, 0},
      {"append beside an index outside the slots", 1, Scenario::Append, 1, true},
      {"compact", 2, Scenario::Compact},
      {"create", 0, Scenario::Create},
  };
  for (const Scenario& sc : scenarios) {
    for (Mode mode : {Mode::Stop, Mode::Retry, Mode::End, Mode::EndTorn}) {
      const bool sticky = mode == Mode::End || mode == Mode::EndTorn, torn = mode == Mode::EndTorn;
      if (mode == Mode::Retry && sc.op != Scenario::Append) continue;
      int points = 0;
      for (int at = 0;; ++at) {
        TempDir dir;
        auto path = dir / "c.krin";
        std::set<Key> old_keys;
        if (sc.op != Scenario::Create) {
          if (sc.capacity) create_empty(path, sc.capacity);
          auto c = Cache::open(path);
          for (int i = 0; i < sc.baseline_commits; ++i) {
            CacheWriter w = c->writer();
            add_blob(w, blobs[2 * i]);
            add_blob(w, blobs[2 * i + 1]);
          }
          old_keys = keys_of(c->entries());
        }
        if (sc.odd_slot) move_index(path, 128);
        std::set<Key> new_keys = old_keys;
        if (sc.op == Scenario::Append)
          for (size_t i = 0; i < sc.appended; ++i) new_keys.insert(blobs[16 + i].key);

        Crash crash(at, sticky, torn);
        sysio::install(&crash);
        bool retried = false;
        try {
          auto c = Cache::open(path);
          if (sc.op == Scenario::Append) {
            Crash again(4, true, false);  // outlives the writer, whose drop commits
            CacheWriter w = c->writer();
            try {
              for (size_t i = 0; i < sc.appended; ++i) add_blob(w, blobs[16 + i]);
              if (sc.appended == 0) {
                std::unique_lock g(c->mutex());
                std::vector<Entry> fewer = c->state().entries;
                fewer.pop_back();
                new_keys = keys_of(fewer);
                commit_entries(c->state(), fewer);
              }
              w.commit();
            } catch (const Error&) {
              if (mode != Mode::Retry) throw;
              // Go on with the same writer, and end the process at the retry's header
              // write (its add, sync, index write and sync run first): whatever the
              // retry wrote must not touch the index the disk header names.
              sysio::install(&again);
              retried = true;
              add_blob(w, extra);
              w.commit();
            }
          } else if (sc.op == Scenario::Compact) {
            c->compact();
          }
        } catch (const Error&) {
        }
        sysio::install(nullptr);
        SCOPED_TRACE(fmt::format("{}, fault at call {}, mode {}", sc.name, at, static_cast<int>(mode)));
        std::optional<std::set<Key>> seen;
        try {
          seen = reader_view(path);
        } catch (const Error& e) {
          ADD_FAILURE() << "reader failed: " << e.message();
          if (!crash.tripped) break;
          continue;
        }
        if (sc.op == Scenario::Create) {
          EXPECT_TRUE(!seen || seen->empty());
        } else {
          ASSERT_TRUE(seen);
          if (retried) {
            std::set<Key> all = old_keys;
            all.insert(new_keys.begin(), new_keys.end());
            all.insert(extra.key);
            EXPECT_TRUE(std::includes(all.begin(), all.end(), seen->begin(), seen->end())) << seen->size() << " keys";
          } else if (sticky || sc.appended == 0) {
            EXPECT_TRUE(*seen == old_keys || *seen == new_keys) << seen->size() << " keys";
          } else {
            // The process lives on: a failed add leaves the blobs added before it, which
            // the writer's drop commits.
            EXPECT_TRUE(std::includes(seen->begin(), seen->end(), old_keys.begin(), old_keys.end()) &&
                        std::includes(new_keys.begin(), new_keys.end(), seen->begin(), seen->end()))
                << seen->size() << " keys";
          }
        }
        if (!crash.tripped) {
          // The operation ran through: the new state is there.
          if (sc.op == Scenario::Create) EXPECT_TRUE(seen);
          else EXPECT_EQ(*seen, new_keys);
          break;
        }
        ++points;
      }
      EXPECT_GT(points, 3) << sc.name;
    }
  }
}

// ---- two processes ----

TEST(KrinCacheProcesses, ConcurrentAppendersLoseNothing) {
  TempDir dir;
  auto path = dir / "shared" / "c.krin";
  const size_t per = 30;
  std::vector<Blob> blobs = make_blobs(2 * per, 200);  // packed before forking
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  std::vector<pid_t> kids;
  for (size_t k = 0; k < 2; ++k) {
    pid_t pid = ::fork();
    if (pid == 0) {
      ::alarm(60);
      ::close(go[1]);
      char c;
      if (::read(go[0], &c, 1) != 0) ::_exit(3);  // wait for the start
      try {
        auto cache = Cache::open(path);  // both may find it missing
        for (size_t i = 0; i < per; i += 3) {
          CacheWriter w = cache->writer();
          for (size_t j = i; j < i + 3; ++j) {
            const Blob& b = blobs[k * per + j];
            if (!w.add(b.key, {}, Kind::Image, b.raw.size(), b.stored)) ::_exit(2);
          }
        }
      } catch (...) {
        ::_exit(1);
      }
      ::_exit(0);
    }
    kids.push_back(pid);
  }
  ::close(go[0]);
  ::close(go[1]);  // both start at once
  for (pid_t pid : kids) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  Krin k = Krin::open(path);
  k.verify();
  EXPECT_EQ(k.index().entries.size(), 2 * per);
  for (const Blob& b : blobs) EXPECT_EQ(k.get(b.key), b.raw);
  EXPECT_EQ(Cache::open(path)->stats().dead, 0u);
}
