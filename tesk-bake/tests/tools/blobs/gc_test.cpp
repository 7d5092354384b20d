// Garbage collection of a blob cache: named blobs stay, recent ones are spared, old and
// undated ones go; an unreadable level stops it; a fault at any write leaves a cache
// that opens with the old or the new index and every named blob.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <set>

#include "core/fs.h"
#include "core/pool.h"
#include "krin/sysio.h"
#include "tools/blobs/fixture.h"

namespace tesk_bake::blobs {
namespace {

using blobstest::HOUR;
using blobstest::NOW;
using blobstest::Scene;
using blobstest::THRESHOLD;
using krintest::message_of;
namespace krin = tesk::krin;

std::vector<uint8_t> bytes_of(const stdfs::path& p) { return tesk::fs::read_file(p.string()); }

std::set<krin::Key> cache_keys(const stdfs::path& p) { return blobstest::keys_of(krin::Cache::open(p)->entries()); }

// Each level opens strictly with the cache as its only store.
void expect_levels_open(const Scene& s) {
  ::unsetenv("TESK_KRIN_DIRS");
  const stdfs::path only[] = {s.cache};
  for (const auto& l : s.levels) {
    SCOPED_TRACE(l.string());
    EXPECT_NO_THROW(tesk::file::level(tesk::file::read_resolved(l.native(), only)));
  }
}

TEST(Gc, KeepsNamedSparesRecentDropsOldAndUndated) {
  Scene s;
  const auto before = bytes_of(s.cache);
  const GcReport dry = gc(s.cache, s.folders, HOUR, true, NOW);
  EXPECT_EQ(bytes_of(s.cache), before) << "a dry run writes nothing";
  EXPECT_EQ(dry.levels, 3u);
  EXPECT_EQ(dry.images, s.named.size());
  EXPECT_EQ(dry.kept, s.named.size());
  EXPECT_EQ(dry.spared, 2u);
  EXPECT_EQ(dry.dropped, 2u);

  uint64_t want_dropped = 0;
  for (const auto& e : krin::Cache::open(s.cache)->entries())
    if (e.key == s.before || e.key == s.no_time) want_dropped += e.stored;
  EXPECT_EQ(dry.dropped_bytes, want_dropped);
  const uint64_t dead = krin::Cache::open(s.cache)->stats().dead;
  EXPECT_EQ(dry.unreferenced_bytes, dead + want_dropped);

  const GcReport real = gc(s.cache, s.folders, HOUR, false, NOW);
  EXPECT_EQ(real, dry);
  std::set<krin::Key> want = s.named;
  want.insert(s.at_threshold);
  want.insert(s.fresh);
  EXPECT_EQ(cache_keys(s.cache), want);
  expect_levels_open(s);
  EXPECT_NO_THROW(verify(std::vector<stdfs::path>{s.cache}, [](std::string_view) {}));

  // The two lines differ only in the verb.
  std::string d = gc_line(s.cache, dry, true), r = gc_line(s.cache, real, false);
  EXPECT_EQ(d.replace(d.find("would go"), 8, "dropped"), r);

  // Nothing left to drop: the index is not rewritten.
  const auto settled = bytes_of(s.cache);
  const GcReport again = gc(s.cache, s.folders, HOUR, false, NOW);
  EXPECT_EQ(again.dropped, 0u);
  EXPECT_EQ(again.unreferenced_bytes, real.unreferenced_bytes);
  EXPECT_EQ(bytes_of(s.cache), settled);
}

TEST(Gc, WindowsAndFolders) {
  struct Case {
    const char* what;
    Window window;
    bool folders;
    uint64_t kept, spared, dropped;
  };
  // Scene: named blobs dated 1, four unnamed at the threshold, one before, 0, and now.
  const size_t named = Scene().named.size();
  const Case cases[] = {
      {"an hour", HOUR, true, named, 2, 2},
      {"a zero window spares nothing", {0, 0}, true, named, 0, 4},
      {"a window past 2020 spares every dated blob", {2000000, 0}, true, named, 3, 1},
      {"a window past the u32 range", {UINT64_MAX, 0}, true, named, 3, 1},
      {"no folders: named blobs are old", HOUR, false, 0, 2, 2 + named},
      {"no folders, zero window", {0, 0}, false, 0, 0, 4 + named},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scene s;
    const std::vector<stdfs::path> none;
    const GcReport r = gc(s.cache, c.folders ? s.folders : none, c.window, false, NOW);
    EXPECT_EQ(r.kept, c.kept);
    EXPECT_EQ(r.spared, c.spared);
    EXPECT_EQ(r.dropped, c.dropped);
    EXPECT_EQ(cache_keys(s.cache).size(), c.kept + c.spared);
  }
}

// A cache whose index lies past its first page is read by the dry run in pieces into
// a buffer and classified there: the same report as the real run, at 1 and 4 threads.
TEST(Gc, DryRunOfALargeIndexAgreesWithTheRealRun) {
  for (size_t threads : {1, 4}) {
    SCOPED_TRACE(threads);
    tesk::pool::set_threads(threads);
    Scene s;
    std::vector<blobstest::Stored> more;
    std::map<krin::Key, uint32_t> times;
    const uint32_t t[] = {THRESHOLD, THRESHOLD - 1, 0, 999999};
    for (uint32_t i = 0; i < 400; ++i) {
      more.push_back(blobstest::loose(1001 + 2 * i, 200 + i % 7));  // odd seeds: noise, no two alike
      times[more.back().key] = t[i % 4];
    }
    blobstest::fill_cache(s.cache, more, times);
    ASSERT_GT(1024 + 64 * krin::Cache::open(s.cache)->entries().size(), krin::PAGE);
    const auto before = bytes_of(s.cache);
    const GcReport dry = gc(s.cache, s.folders, HOUR, true, NOW);
    EXPECT_EQ(bytes_of(s.cache), before);
    EXPECT_EQ(dry.kept, s.named.size());
    EXPECT_EQ(dry.spared, 2u + 200);
    EXPECT_EQ(dry.dropped, 2u + 200);
    EXPECT_EQ(gc(s.cache, s.folders, HOUR, false, NOW), dry);
    EXPECT_EQ(gc(s.cache, s.folders, HOUR, true, NOW).dropped, 0u);
  }
  tesk::pool::set_threads(0);
}

TEST(Gc, Threshold) {
  const int64_t E = static_cast<int64_t>(krin::ADDED_EPOCH);
  struct Case {
    int64_t now;
    Window w;
    uint32_t want;
  } cases[] = {
      {NOW, HOUR, THRESHOLD},
      {E + 10, {20, 0}, 0},                   // window longer than the time since 2020
      {E - 5, {0, 0}, 0},                     // a clock before 2020
      {-7, HOUR, 0},                          // before 1970
      {E + 5000000000LL, {0, 0}, UINT32_MAX},  // capped at the u32 maximum
      {E + 5000000000LL, {10, 0}, UINT32_MAX - 10},
      {E + 100, {0, 999}, 100},               // nanoseconds do not move it
  };
  for (const Case& c : cases) EXPECT_EQ(threshold(c.now, c.w), c.want) << c.now << " " << c.w.secs;

  // At the threshold second spared, one before dropped, 0 dropped whatever the window.
  KeySet named;
  std::vector<krin::Entry> es(3);
  es[0].added = 500, es[1].added = 499, es[2].added = 0;
  for (int i = 0; i < 3; ++i) es[static_cast<size_t>(i)].key.bytes[0] = static_cast<uint8_t>(i), es[static_cast<size_t>(i)].stored = 10u << i;
  const Classified k = classify(es, named, {100, 0}, E + 600);
  EXPECT_EQ(k.spared, 1u);
  EXPECT_EQ(k.dropped, 2u);
  EXPECT_EQ(k.dropped_bytes, 20u + 40u);
  ASSERT_EQ(k.live.size(), 1u);
  EXPECT_EQ(k.live[0].added, 500u);
  // Nanoseconds alone make a window: what arrived this very second stays.
  std::vector<krin::Entry> now(1);
  now[0].added = 600;
  EXPECT_EQ(classify(now, named, {0, 1}, E + 600).spared, 1u);
  EXPECT_EQ(classify(now, named, {0, 0}, E + 600).dropped, 1u);
}

// The named-key set against a plain set, with keys that share their first eight
// bytes (as keys made to collide would) and repeats, through several growths.
TEST(Gc, KeySetAgreesWithAPlainSet) {
  KeySet named;
  std::set<krin::Key> plain;
  auto key = [](uint32_t i, bool same_front) {
    krin::Key k;
    if (!same_front) std::memcpy(k.bytes.data(), &i, 4);
    std::memcpy(k.bytes.data() + 12, &i, 4);
    return k;
  };
  for (uint32_t i = 0; i < 5000; ++i) {
    const krin::Key k = key(i % 3000, i % 2 == 0);
    EXPECT_EQ(named.insert(k), plain.insert(k).second) << i;
  }
  EXPECT_EQ(named.size(), plain.size());
  for (uint32_t i = 0; i < 6000; ++i) {
    for (bool front : {false, true}) {
      const krin::Key k = key(i, front);
      EXPECT_EQ(named.count(k), plain.count(k)) << i << " " << front;
    }
  }
  KeySet empty;
  EXPECT_EQ(empty.count(krin::Key{}), 0u);
  empty.reserve(100);
  EXPECT_EQ(empty.count(krin::Key{}), 0u);
  EXPECT_TRUE(empty.insert(krin::Key{}));
  EXPECT_EQ(empty.count(krin::Key{}), 1u);
}

// Filling the set on the pool gives the set one insert at a time gives: digests with
// repeats (nearly half full, so that many probes reach the ends of the tasks' ranges),
// the zero key, and keys made to crowd together (the table then mixes its slots), into
// a fresh set and into one that already holds keys, at one thread and several.
TEST(Gc, KeySetFilledOnThePoolAgreesWithInserts) {
  auto digest = [](uint32_t i) { return krin::Key::of(std::span<const uint8_t>(reinterpret_cast<uint8_t*>(&i), 4)); };
  auto crowded = [](uint32_t i) {
    krin::Key k;
    std::memcpy(k.bytes.data() + 12, &i, 4);
    return k;
  };
  std::vector<krin::Key> spread, mixed;
  for (uint32_t i = 0; i < 250000; ++i) spread.push_back(digest(i % 245000));
  spread.push_back(krin::Key{});
  mixed = spread;
  for (uint32_t i = 0; i < 3000; ++i) mixed.push_back(crowded(i % 2000));
  for (size_t threads : {1, 4}) {
    tesk::pool::set_threads(threads);
    for (const std::vector<krin::Key>* keys : {&spread, &mixed}) {
      for (bool held : {false, true}) {
        SCOPED_TRACE(fmt::format("{} threads, {} keys, {}", threads, keys->size(), held ? "held keys" : "fresh"));
        KeySet plain, filled;
        if (held) {
          for (uint32_t i = 0; i < 100; ++i) {
            plain.insert(digest(i + 300000));
            filled.insert(digest(i + 300000));
          }
        }
        for (const krin::Key& k : *keys) plain.insert(k);
        filled.insert_all(*keys);
        EXPECT_EQ(filled.size(), plain.size());
        size_t wrong = 0;
        for (uint32_t i = 0; i < 300100; ++i) {
          wrong += filled.count(digest(i)) != plain.count(digest(i));
          if (i < 3000) wrong += filled.count(crowded(i)) != plain.count(crowded(i));
        }
        EXPECT_EQ(wrong, 0u);
        EXPECT_EQ(filled.count(krin::Key{}), 1u);
        // Still a set one insert at a time can go on with.
        EXPECT_FALSE(filled.insert((*keys)[5]));
        EXPECT_TRUE(filled.insert(digest(999999)));
      }
    }
  }
  tesk::pool::set_threads(0);
}

TEST(Gc, LinesInMegabytes) {
  EXPECT_EQ(mb1(1572864), "1.5");
  EXPECT_EQ(mb1(0), "0.0");
  GcReport r{4, 9, 5, 1, 2, 1572864, 3 * 1048576};
  EXPECT_EQ(gc_line("c.krin", r, true),
            "c.krin: 4 levels name 9 images; 5 kept, 1 spared as recent, 2 would go (1.5 MB); 3.0 MB unreferenced");
  EXPECT_EQ(gc_line("c.krin", r, false),
            "c.krin: 4 levels name 9 images; 5 kept, 1 spared as recent, 2 dropped (1.5 MB); 3.0 MB unreferenced");
  EXPECT_EQ(compact_line("c.krin", {3, 1572864, 1048576}), "c.krin: 3 blobs, 1.5 MB down to 1.0 MB");
}

TEST(Gc, AnUnreadableLevelChangesNothing) {
  for (const char* how : {"corrupt", "fifo"}) {
    for (bool dry : {true, false}) {
      SCOPED_TRACE(std::string(how) + (dry ? " dry" : " real"));
      Scene s;
      const stdfs::path bad = s.folders[1] / "bad.tesk";
      if (std::string(how) == "fifo") {
        ASSERT_EQ(::mkfifo(bad.c_str(), 0600), 0);
      } else {
        tesk::fs::write_file(bad.string(), std::string_view("TESK but not a level"));
      }
      const auto before = bytes_of(s.cache);
      const std::string m = message_of([&] { gc(s.cache, s.folders, {0, 0}, dry, NOW); });
      EXPECT_TRUE(m.starts_with("1 levels could not be read, so which images are in use is not known and nothing "
                                "was dropped:\n  " + bad.string() + ": "))
          << m;
      if (std::string(how) == "fifo") {
        EXPECT_TRUE(m.ends_with("not a regular file")) << m;
      }
      EXPECT_EQ(bytes_of(s.cache), before);
    }
  }
}

// Overlapping and repeated folders, in an order that is not path order: the levels are
// counted as the walk lists them (duplicates too), and the problem lines of unreadable
// levels come in the walk's path order.
TEST(Gc, FoldersInAnyOrderCountAndReportAsTheWalkLists) {
  Scene s;
  const std::vector<stdfs::path> bad = {s.folders[1] / "b.tesk", s.folders[0] / "sub" / "a.tesk",
                                        s.folders[0] / "z.tesk"};
  for (const stdfs::path& p : bad) tesk::fs::write_file(p.string(), std::string_view("TESK but not a level"));
  const std::vector<stdfs::path> folders = {s.folders[1], s.folders[0] / "sub", s.folders[0], s.folders[1]};
  const std::vector<stdfs::path> listed = levels_under(folders);
  std::string want;
  size_t failing = 0;
  for (const stdfs::path& l : listed) {
    if (std::find(bad.begin(), bad.end(), l) == bad.end()) continue;
    want += "\n  " + l.string() + ": ";
    ++failing;
  }
  ASSERT_EQ(failing, 5u);
  for (size_t threads : {1, 4}) {
    tesk::pool::set_threads(threads);
    const std::string m = message_of([&] { gc(s.cache, folders, HOUR, true, NOW); });
    std::string got;  // each problem line up to its message
    for (size_t at = m.find("\n  "); at != std::string::npos; at = m.find("\n  ", at + 1)) {
      got += m.substr(at, m.find(": ", at) + 2 - at);
    }
    EXPECT_TRUE(m.starts_with("5 levels could not be read")) << m;
    EXPECT_EQ(got, want) << threads << " threads";
  }
  for (const stdfs::path& p : bad) stdfs::remove(p);
  for (size_t threads : {1, 4}) {
    tesk::pool::set_threads(threads);
    EXPECT_EQ(gc(s.cache, folders, HOUR, true, NOW).levels, listed.size() - 5) << threads << " threads";
  }
  tesk::pool::set_threads(0);
}

// `work`'s error message (empty when it succeeded), run in a child where file modes
// bind: as root, the child enters a user namespace of its own, where the owner's modes
// hold for it as for anyone. None when no such namespace can be made.
std::optional<std::string> message_where_modes_bind(const std::function<void()>& work) {
  int fds[2];
  if (::pipe(fds) != 0) return std::nullopt;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    if (::geteuid() == 0 && ::unshare(CLONE_NEWUSER) != 0) ::_exit(77);
    const std::string m = message_of(work);
    const bool wrote = ::write(fds[1], m.data(), m.size()) == static_cast<ssize_t>(m.size());
    ::_exit(wrote ? 0 : 1);
  }
  ::close(fds[1]);
  std::string m;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) m.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return m;
}

// A maps folder that is not there (a typo), alone or among good ones, or a folder under
// one that cannot be listed, refuses the collection before anything is dropped: the
// cache is unchanged, verifies, and every level opens with every image from it.
TEST(Gc, FolderThatCannotBeListedChangesNothing) {
  // Children are forked below (see GcFaults).
  tesk::pool::set_threads(1);
  for (const std::string what : {"missing", "missing among good ones", "shut below"}) {
    for (bool dry : {true, false}) {
      SCOPED_TRACE(what + (dry ? " dry" : " real"));
      Scene s;
      std::vector<stdfs::path> folders = s.folders;
      stdfs::path unlisted;
      std::string why = "No such file or directory";
      if (what == "missing") {
        folders = {s.dir / "mpas-a"};
        unlisted = folders[0];
      } else if (what == "missing among good ones") {
        folders.insert(folders.begin() + 1, s.dir / "mpas-b");
        unlisted = folders[1];
      } else {
        unlisted = s.folders[0] / "sub";
        why = "Permission denied";
      }
      const auto before = bytes_of(s.cache);
      std::optional<std::string> m;
      if (what == "shut below") {
        ASSERT_EQ(::chmod(unlisted.c_str(), 0), 0);
        m = message_where_modes_bind([&] { gc(s.cache, folders, {0, 0}, dry, NOW); });
        ::chmod(unlisted.c_str(), 0755);
        if (!m) {
          std::printf("skipped %s: no user namespace of its own for a child of root\n", what.c_str());
          continue;
        }
      } else {
        m = message_of([&] { gc(s.cache, folders, {0, 0}, dry, NOW); });
      }
      EXPECT_EQ(*m, "cannot list " + unlisted.string() + ": " + why);
      EXPECT_EQ(bytes_of(s.cache), before);
      EXPECT_NO_THROW(verify(std::vector<stdfs::path>{s.cache}, [](std::string_view) {}));
      expect_levels_open(s);
    }
  }
  tesk::pool::set_threads(0);
}

TEST(Gc, CacheThatIsNotThere) {
  krintest::TempDir dir;
  stdfs::create_directory(dir / "folder.krin");
  for (const stdfs::path& p : {dir / "none.krin", dir / "folder.krin"}) {
    EXPECT_EQ(message_of([&] { gc(p, {}, HOUR, true, NOW); }), p.string() + " is not there");
    EXPECT_EQ(message_of([&] { compact(p); }), p.string() + " is not there");
  }
  EXPECT_FALSE(stdfs::exists(dir / "none.krin")) << "nothing is created";
}

// Fails or ends the process at the n-th write, sync, rename or truncation.
// What a reader finds afterwards: exactly the old or the new set, every named blob
// there and every blob matching its key.
void expect_old_or_new(const Scene& s, const std::set<krin::Key>& old_keys, const std::set<krin::Key>& new_keys) {
  std::set<krin::Key> seen;
  ASSERT_NO_THROW(seen = cache_keys(s.cache));
  EXPECT_TRUE(seen == old_keys || seen == new_keys);
  for (const auto& k : s.named) EXPECT_TRUE(seen.count(k)) << k.hex();
  EXPECT_NO_THROW(verify(std::vector<stdfs::path>{s.cache}, [](std::string_view) {}));
  expect_levels_open(s);
}

TEST(GcFaults, EveryStepFailsOrEndsWithTheOldOrNewIndex) {
  // Children are forked from this process: pool threads that had just finished a task
  // may hold the sanitizer allocator's lock at the fork and leave it held in the child,
  // so the whole test runs on one thread.
  tesk::pool::set_threads(1);
  for (const char* mode : {"fail", "fail and retry", "end"}) {
    int points = 0;
    for (int at = 0; at < 64; ++at) {
      SCOPED_TRACE(fmt::format("{} at call {}", mode, at));
      Scene s;
      const std::set<krin::Key> old_keys = cache_keys(s.cache);
      std::set<krin::Key> new_keys = s.named;
      new_keys.insert(s.at_threshold);
      new_keys.insert(s.fresh);
      bool hit = false;
      if (std::string(mode) == "end") {
        hit = blobstest::ended_at(at, [&] { gc(s.cache, s.folders, HOUR, false, NOW); });
      } else {
        krintest::Crash crash(at, false, false);
        krin::sysio::install(&crash);
        std::string m = message_of([&] { gc(s.cache, s.folders, HOUR, false, NOW); });
        krin::sysio::install(nullptr);
        hit = crash.tripped;
        EXPECT_EQ(hit, !m.empty()) << m;
        if (hit && std::string(mode) == "fail and retry") {
          // The same request again, with nothing failing, completes the collection.
          EXPECT_EQ(gc(s.cache, s.folders, HOUR, false, NOW).kept, s.named.size());
          EXPECT_EQ(cache_keys(s.cache), new_keys);
        }
      }
      expect_old_or_new(s, old_keys, new_keys);
      if (!hit) break;
      ++points;
    }
    EXPECT_GE(points, 4) << mode << ": the run writes, syncs and switches its header";
  }
  tesk::pool::set_threads(0);
}

}  // namespace
}  // namespace tesk_bake::blobs
