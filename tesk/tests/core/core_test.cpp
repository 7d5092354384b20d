#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "core/arena.h"
#include "core/cursor.h"
#include "core/error.h"
#include "core/heap.h"
#include "core/pool.h"
#include "core/text.h"
#include "core/unfilled.h"

using namespace tesk;

TEST(Error, ChainJoinsOutermostFirst) {
  try {
    with_context("read a.tesk", [] { fail("bad {}", 7); });
    FAIL();
  } catch (Error& e) {
    EXPECT_EQ(e.message(), "read a.tesk: bad 7");
    EXPECT_EQ(e.root(), "bad 7");
    ASSERT_EQ(e.chain().size(), 2u);
  }
}

TEST(Cursor, RefusesReadsPastTheEnd) {
  const uint8_t b[] = {1, 0, 0, 0, 2};
  Cursor c(b);
  EXPECT_EQ(c.u32(), 1u);
  try {
    c.u16();
    FAIL();
  } catch (Error& e) {
    EXPECT_EQ(e.message(), "truncated: 2 bytes wanted at 4 of 5");
  }
  EXPECT_EQ(c.u8(), 2);
}

TEST(Text, QuotedEscapes) {
  struct Case { std::string in, out; };
  for (const Case& c : std::vector<Case>{
           {"abc", "\"abc\""},
           {"a\"b\\c", "\"a\\\"b\\\\c\""},
           {std::string("\0\n\r\t", 4), "\"\\0\\n\\r\\t\""},
           {"\x01\x7f", "\"\\u{1}\\u{7f}\""},
           {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
       })
    EXPECT_EQ(text::quoted(c.in), c.out) << c.in;
}

TEST(Text, ShortestFloats) {
  EXPECT_EQ(text::f32(1.0f), "1");
  EXPECT_EQ(text::f32(1.2f), "1.2");
  EXPECT_EQ(text::f32(0.1f), "0.1");
  EXPECT_EQ(text::f32_point(1.0f), "1.0");
  EXPECT_EQ(text::f32(1e20f), "100000000000000000000");
  EXPECT_EQ(text::f32(std::numeric_limits<float>::quiet_NaN()), "NaN");
  EXPECT_EQ(text::f64(-0.0), "-0");
}

TEST(Text, ExitStatus) {
  struct Case { int status; const char* text; };
  for (const Case& c : std::vector<Case>{
           {W_EXITCODE(0, 0), "exit status: 0"},
           {W_EXITCODE(3, 0), "exit status: 3"},
           {W_EXITCODE(0, SIGKILL), "signal: 9 (SIGKILL)"},
           {W_EXITCODE(0, SIGSEGV) | WCOREFLAG, "signal: 11 (SIGSEGV) (core dumped)"},
           {W_STOPCODE(SIGSTOP), "stopped (not terminated) by signal: 19 (SIGSTOP)"},
       })
    EXPECT_EQ(text::exit_status(c.status), c.text) << c.status;
  // A real child, killed: the status as waitpid reports it.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    pause();
    _exit(0);
  }
  kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_EQ(text::exit_status(status), "signal: 15 (SIGTERM)");
}

TEST(Text, ParseFloats) {
  EXPECT_EQ(text::parse_f64("+1"), 1.0);
  EXPECT_TRUE(std::isinf(*text::parse_f64("-inf")));
  EXPECT_TRUE(std::isnan(*text::parse_f64("NaN")));
  EXPECT_FALSE(text::parse_f64("1x"));
  EXPECT_FALSE(text::parse_f64("+-1"));
  EXPECT_FALSE(text::parse_f64(""));
  EXPECT_EQ(text::parse_f32("0.1"), 0.1f);
  EXPECT_TRUE(std::isinf(*text::parse_f64("1e999")));
}

TEST(Text, ParseUnsigned) {
  const struct {
    const char* text;
    std::optional<uint64_t> u64;
    std::optional<uint32_t> u32;
  } cases[] = {
      {"0", 0, 0},
      {"+7", 7, 7},
      {"4294967295", 4294967295u, 4294967295u},
      {"4294967296", 4294967296u, std::nullopt},
      {"18446744073709551615", UINT64_MAX, std::nullopt},
      {"18446744073709551616", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"+", std::nullopt, std::nullopt},
      {"-1", std::nullopt, std::nullopt},
      {" 1", std::nullopt, std::nullopt},
      {"1e3", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::parse_u64(c.text), c.u64) << c.text;
    EXPECT_EQ(text::parse_u32(c.text), c.u32) << c.text;
  }
}

TEST(Text, SaturatingConversions) {
  EXPECT_EQ(text::saturate_i32(std::nan("")), 0);
  EXPECT_EQ(text::saturate_i32(1e20), std::numeric_limits<int>::max());
  EXPECT_EQ(text::saturate_u32(-5.0), 0u);
}

// A reused buffer keeps its leading bytes through every resize, within its room and past it.
TEST(Unfilled, ResizeKeepsTheLeadingBytes) {
  std::vector<uint8_t> v{1, 2, 3, 4, 5};
  v.reserve(64);
  const uint8_t* at = v.data();
  tesk::resize_unfilled(v, 2);
  EXPECT_EQ(v, (std::vector<uint8_t>{1, 2}));
  tesk::resize_unfilled(v, 40);
  ASSERT_EQ(v.size(), 40u);
  EXPECT_EQ(v.data(), at);  // within the room: the same buffer, no new one
  EXPECT_EQ(v[0], 1);
  EXPECT_EQ(v[1], 2);
  std::fill(v.begin(), v.end(), uint8_t{9});
  tesk::resize_unfilled(v, 1000);
  ASSERT_EQ(v.size(), 1000u);
  EXPECT_TRUE(std::all_of(v.begin(), v.begin() + 40, [](uint8_t b) { return b == 9; }));
}

// Lists carved inside a fill outlive it and stay plain values: grown, copied, moved and
// dropped later, from other threads too, each keeps its own elements, and every chunk
// goes once its last list does (the sanitizer build reports any buffer left over or
// read after its release).
// After the heap is prepared, 200 MiB of 1 MiB blocks (below the mmap threshold, so from
// the heap) freed at the heap's top stay with the process: the next round of them finds
// its pages mapped instead of growing the heap again. In a forked child, whose heap is
// its own.
TEST(Heap, FreedTopIsKeptForTheNextRound) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    tesk::heap::prepare();
    constexpr size_t MIB = size_t(1) << 20, COUNT = 200;
    std::vector<void*> blocks(COUNT);
    for (void*& p : blocks)
      if (!(p = std::malloc(MIB))) ::_exit(3);
    for (void* p : blocks) std::memset(p, 1, MIB);
    void* const top = ::sbrk(0);
    for (size_t i = COUNT; i-- > 0;) std::free(blocks[i]);
    ::_exit(::sbrk(0) == top ? 0 : 4);
  }
  int st = 0;
  ASSERT_EQ(::waitpid(pid, &st, 0), pid);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "status " << st;
}

TEST(Arena, ListsCarvedInAFillStayPlainValues) {
  auto filled = [](uint32_t seed, size_t n) {
    ArenaVector<uint32_t> v;
    for (size_t k = 0; k < n; ++k) v.push_back(seed + uint32_t(k));
    return v;
  };
  auto holds = [](const ArenaVector<uint32_t>& v, uint32_t seed, size_t n) {
    if (v.size() != n) return false;
    for (size_t k = 0; k < n; ++k) {
      if (v[k] != seed + k) return false;
    }
    return true;
  };
  std::vector<ArenaVector<uint32_t>> lists;
  {
    ArenaFill fill;
    // Sizes from empty to past the largest piece a chunk gives, over several chunks.
    for (uint32_t i = 0; i < 3000; ++i) lists.push_back(filled(i * 10000, i % 13 == 0 ? 3000 : i % 40));
    ArenaVector<uint32_t> dropped_inside = filled(1, 100);
    {
      ArenaFill inner;
      lists.push_back(filled(5, 7));
    }
    lists.push_back(filled(6, 9));
  }
  lists.push_back(filled(7, 11));  // on the heap
  auto seed_of = [](size_t i) -> std::pair<uint32_t, size_t> {
    if (i < 3000) return {uint32_t(i) * 10000, i % 13 == 0 ? 3000 : i % 40};
    return {uint32_t(i - 3000 + 5), std::vector<size_t>{7, 9, 11}[i - 3000]};
  };
  for (size_t i = 0; i < lists.size(); ++i) {
    auto [seed, n] = seed_of(i);
    ASSERT_TRUE(holds(lists[i], seed, n)) << i;
  }
  ArenaVector<uint32_t> copy = lists[5];
  std::vector<uint32_t> plain = lists[6];
  lists[5].push_back(1);
  EXPECT_TRUE(holds(copy, 50000, 5));
  EXPECT_EQ(lists[6], plain);
  ArenaVector<uint32_t> moved = std::move(lists[7]);
  EXPECT_TRUE(holds(moved, 70000, 7));
  // Half the lists grow and are dropped on another thread, the rest here.
  std::thread other([&] {
    for (size_t i = 0; i < lists.size(); i += 2) {
      lists[i].push_back(0);
      lists[i] = {};
    }
  });
  other.join();
  for (size_t i = 1; i < lists.size(); i += 2) {
    auto [seed, n] = seed_of(i);
    if (i != 5 && i != 7) {
      EXPECT_TRUE(holds(lists[i], seed, n)) << i;
    }
  }
  lists.clear();
  EXPECT_TRUE(holds(copy, 50000, 5));
  EXPECT_TRUE(holds(moved, 70000, 7));
}

TEST(Pool, MapOrderedReportsLowestFailingIndex) {
  for (size_t threads : {1, 2, 8}) {
    pool::set_threads(threads);
    auto out = pool::map_ordered<size_t>(1000, [](size_t i) { return i * 2; });
    ASSERT_EQ(out.size(), 1000u);
    EXPECT_EQ(out[999], 1998u);
    try {
      pool::map_ordered<int>(10000, [](size_t i) -> int {
        if (i == 7000 || i == 9000) fail("bad {}", i);
        return 0;
      });
      FAIL();
    } catch (Error& e) {
      EXPECT_EQ(e.message(), "bad 7000");
    }
  }
  pool::set_threads(0);
}

// Calls body(i) for n items on the pool, the caller's items waiting (up to ten seconds)
// until a worker has taken one: on a loaded machine the caller could do them all first.
static void with_a_worker(size_t n, const std::function<void(size_t)>& body) {
  const auto caller = std::this_thread::get_id();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::atomic<bool> joined{false};
  pool::for_each(n, [&](size_t i) {
    if (std::this_thread::get_id() != caller)
      joined = true;
    else
      while (!joined && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    body(i);
  });
}

// A worker that joins is never left pinned to one processor, nor let out of a narrower
// set the pool's maker was given.
TEST(Pool, WorkersAreNeverLeftPinned) {
  cpu_set_t full;
  ASSERT_EQ(sched_getaffinity(0, sizeof full, &full), 0);
  if (CPU_COUNT(&full) < 2) GTEST_SKIP() << "one processor";
  std::vector<cpu_set_t> narrow(1, full);
  if (CPU_COUNT(&full) > 2) {
    cpu_set_t two;
    CPU_ZERO(&two);
    for (int c = 0, k = 0; c < CPU_SETSIZE && k < 2; ++c)
      if (CPU_ISSET(c, &full)) CPU_SET(c, &two), ++k;
    narrow.push_back(two);
  }
  for (const cpu_set_t& set : narrow) {
    ASSERT_EQ(sched_setaffinity(0, sizeof set, &set), 0);
    pool::set_threads(4);
    for (int round = 0; round < 2; ++round) {
      std::vector<std::thread::id> ids(48);
      std::vector<cpu_set_t> seen(48);
      with_a_worker(ids.size(), [&](size_t i) {
        // Slow items, so every worker joins; the mask is read after the item's wait, once
        // the thread has certainly been placed.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ids[i] = std::this_thread::get_id();
        sched_getaffinity(0, sizeof seen[i], &seen[i]);
      });
      std::sort(ids.begin(), ids.end());
      EXPECT_GT(std::unique(ids.begin(), ids.end()) - ids.begin(), 1) << "no worker joined";
      for (size_t i = 0; i < seen.size(); ++i) {
        cpu_set_t within;
        CPU_AND(&within, &seen[i], &set);
        EXPECT_GE(CPU_COUNT(&within), 2) << "item " << i << " round " << round;
      }
    }
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof full, &full), 0);
  pool::set_threads(0);
}

// Workers that join on a processor the caller holds move to a free one and may then run
// on every processor of the pool's maker. In a fresh process, so that the pool's workers
// are made while the process runs on processor A alone, and so all join on A.
[[noreturn]] static void stacked_workers(int a, int b) {
  cpu_set_t one, two;
  CPU_ZERO(&one);
  CPU_SET(a, &one);
  two = one;
  CPU_SET(b, &two);
  sched_setaffinity(0, sizeof one, &one);
  pool::set_threads(3);
  pool::for_each(24, [](size_t) { std::this_thread::sleep_for(std::chrono::milliseconds(2)); });
  // The pool's maker has A and B, and brings the work from A, where every worker joins.
  sched_setaffinity(0, sizeof two, &two);
  pool::set_threads(3);
  sched_setaffinity(0, sizeof one, &one);
  const auto caller = std::this_thread::get_id();
  std::atomic<int> moved{0}, pinned{0};
  with_a_worker(24, [&](size_t) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (std::this_thread::get_id() == caller) return;
    cpu_set_t m;
    sched_getaffinity(0, sizeof m, &m);
    if (CPU_EQUAL(&m, &two)) ++moved;
    else if (!CPU_EQUAL(&m, &one)) ++pinned;
  });
  std::_Exit(moved > 0 && pinned == 0 ? 0 : 1);
}

TEST(Pool, StackedWorkersMoveApart) {
  cpu_set_t full;
  ASSERT_EQ(sched_getaffinity(0, sizeof full, &full), 0);
  if (CPU_COUNT(&full) < 2) GTEST_SKIP() << "one processor";
  int a = -1, b = -1;
  for (int c = 0; c < CPU_SETSIZE && b < 0; ++c)
    if (CPU_ISSET(c, &full)) (a < 0 ? a : b) = c;
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(stacked_workers(a, b), ::testing::ExitedWithCode(0), "");
}

// Work asked for right after `start` runs on the pool once it is ready; a later
// `start` keeps the pool there is, and `set_threads` still replaces it.
TEST(Pool, StartBuildsOnceAndWorkWaitsForIt) {
  auto ordered = [] {
    auto out = pool::map_ordered<size_t>(5000, [](size_t i) { return i * 3; });
    for (size_t i = 0; i < out.size(); ++i)
      if (out[i] != i * 3) return false;
    return out.size() == 5000;
  };
  pool::start(3);
  EXPECT_TRUE(ordered());
  pool::set_threads(2);
  pool::start(5);
  EXPECT_EQ(pool::threads(), 2u);
  EXPECT_TRUE(ordered());
  pool::set_threads(4);
  EXPECT_EQ(pool::threads(), 4u);
  EXPECT_TRUE(ordered());
  pool::set_threads(0);
}

// Items are taken in index order, each after it was made, and never more than the
// window are made ahead of the last one taken: slot i % window is free for item i.
TEST(Pool, OrderedLoopTakesInOrderWithinItsWindow) {
  for (size_t threads : {1, 3, 8}) {
    pool::set_threads(threads);
    const size_t n = 2000, window = 5;
    std::vector<std::atomic<int>> state(n);  // 0 new, 1 made, 2 taken
    std::atomic<size_t> taken{0};
    std::atomic<bool> ahead{false}, early{false};
    std::vector<size_t> order;
    pool::ordered(
        n, window,
        [&](size_t i) {
          if (i >= window + taken.load()) ahead = true;
          state[i] = 1;
        },
        [&](size_t i) {
          if (state[i].load() != 1) early = true;
          state[i] = 2;
          order.push_back(i);
          taken = i + 1;
        });
    EXPECT_FALSE(ahead.load()) << threads;
    EXPECT_FALSE(early.load()) << threads;
    ASSERT_EQ(order.size(), n) << threads;
    for (size_t i = 0; i < n; ++i) EXPECT_EQ(order[i], i);
    // A throw ends the loop: nothing past the window after the failing item is taken.
    size_t last = 0;
    try {
      pool::ordered(
          n, window,
          [&](size_t i) {
            if (i == 700) fail("bad {}", i);
          },
          [&](size_t i) { last = i; });
      ADD_FAILURE() << "no throw";
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), "bad 700");
    }
    EXPECT_LT(last, 700u);
    // Makes that run parallel work of their own, with a window of one: whatever a
    // waiting make picks up meanwhile, the loop comes through.
    std::vector<size_t> sums(64, 0);
    size_t taken_sum = 0;
    pool::ordered(
        sums.size(), 1,
        [&](size_t i) {
          std::vector<size_t> parts(16);
          pool::for_each(parts.size(), [&](size_t j) { parts[j] = i * j; });
          for (size_t p : parts) sums[i] += p;
        },
        [&](size_t i) { taken_sum += sums[i]; });
    EXPECT_EQ(taken_sum, 120u * (63u * 64u / 2u)) << threads;
  }
  pool::set_threads(0);
}

// A stream whose end shows only as it comes: `more` is asked in index order, once per
// index up to the first false, never for a slot still in use, and every item it gave is
// made and taken in order. A throw from a take ends the stream with that error.
TEST(Pool, OrderedStreamEndsWhereItsSourceDoes) {
  for (size_t threads : {1, 3, 8}) {
    pool::set_threads(threads);
    for (size_t n : {size_t{0}, size_t{1}, size_t{777}}) {
      const size_t window = 4;
      std::vector<size_t> asked, order;
      std::atomic<size_t> taken{0}, made{0};
      std::atomic<bool> ahead{false};
      pool::ordered_stream(
          window,
          [&](size_t i) {
            asked.push_back(i);
            if (i >= window + taken.load()) ahead = true;
            return i < n;
          },
          [&](size_t) { made++; },
          [&](size_t i) {
            order.push_back(i);
            taken = i + 1;
          });
      EXPECT_FALSE(ahead.load()) << threads;
      ASSERT_EQ(asked.size(), n + 1) << threads << " " << n;
      for (size_t i = 0; i <= n; ++i) EXPECT_EQ(asked[i], i);
      EXPECT_EQ(made.load(), n);
      ASSERT_EQ(order.size(), n);
      for (size_t i = 0; i < n; ++i) EXPECT_EQ(order[i], i);
    }
    std::atomic<bool> stop{false};
    std::atomic<size_t> after{0};
    try {
      pool::ordered_stream(
          3,
          [&](size_t) {
            if (stop.load()) after++;
            return !stop.load();
          },
          [](size_t) {},
          [&](size_t i) {
            if (i == 50) {
              stop = true;
              fail("full {}", i);
            }
          });
      ADD_FAILURE() << "no throw";
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), "full 50");
    }
    EXPECT_LE(after.load(), 1u);
  }
  pool::set_threads(0);
}

TEST(Pool, WatchedLoopTicksAndTurnsThrowsIntoOneFault) {
  std::vector<std::atomic<int>> hits(500);
  std::vector<size_t> ticks;
  std::vector<int> ran_at_tick;
  auto ran_now = [&] {
    int n = 0;
    for (const auto& h : hits) n += h.load();
    return n;
  };
  tesk::pool::for_each_watched(
      hits.size(), [&](size_t i) { ++hits[i]; },
      [&](size_t done) {
        ticks.push_back(done);
        ran_at_tick.push_back(ran_now());
      },
      1, "loop");
  EXPECT_EQ(ran_now(), 500);
  ASSERT_FALSE(ticks.empty());
  // The first report comes before any item runs, however fast the items are (a loaded
  // machine once finished them all before the caller's first look).
  EXPECT_EQ(ticks.front(), 0u);
  EXPECT_EQ(ran_at_tick.front(), 0);
  EXPECT_TRUE(std::is_sorted(ticks.begin(), ticks.end()));
  EXPECT_LE(ticks.back(), 500u);

  // Whatever a body throws, the loop ends with the one named fault.
  std::atomic<size_t> ran{0};
  try {
    tesk::pool::for_each_watched(
        64,
        [&](size_t i) {
          ran.fetch_add(1);
          if (i % 7 == 3) throw std::bad_alloc();
        },
        [](size_t) {}, 1, "loop");
    FAIL() << "no fault";
  } catch (const tesk::Fault& f) {
    EXPECT_EQ(f.message(), "loop");
  }
  EXPECT_GT(ran.load(), 0u);
}

// The loop runs on the calling thread (a one-thread pool runs every item there) while
// the ticks come from a thread of their own during the loop, one at a time; a tick that
// throws stops the ticks but not the loop, and its error comes out once the loop is done.
TEST(Pool, WatchedLoopKeepsItsItemsOnTheCallerAndTicksBesideThem) {
  const auto caller = std::this_thread::get_id();
  for (const bool throwing : {false, true}) {
    SCOPED_TRACE(throwing ? "a tick throws" : "ticks return");
    pool::set_threads(1);
    std::atomic<size_t> ticks{0}, inside{0}, overlapped{0}, elsewhere{0}, ran{0};
    std::atomic<bool> tick_on_caller{false}, gone{false};
    auto body = [&](size_t) {
      if (std::this_thread::get_id() != caller) elsewhere.fetch_add(1);
      // Each item outlasts a few periods, so ticks come while the loop runs.
      const size_t want = ticks.load() + 2;
      for (int spin = 0; spin < 2000 && ticks.load() < want && !gone.load(); ++spin)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ran.fetch_add(1);
    };
    auto tick = [&](size_t) {
      if (inside.fetch_add(1) != 0) overlapped.fetch_add(1);
      const size_t n = ticks.fetch_add(1);
      if (n > 0 && std::this_thread::get_id() == caller) tick_on_caller = true;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      inside.fetch_sub(1);
      if (throwing && n == 3) {
        gone = true;
        throw tesk::Error("listener gone");
      }
    };
    try {
      pool::for_each_watched(4, body, tick, 1, "loop");
      EXPECT_FALSE(throwing) << "the tick's error was lost";
    } catch (const tesk::Error& e) {
      EXPECT_TRUE(throwing);
      EXPECT_EQ(e.message(), "listener gone");
    }
    EXPECT_EQ(ran.load(), 4u);
    EXPECT_EQ(elsewhere.load(), 0u);
    EXPECT_EQ(overlapped.load(), 0u);
    EXPECT_FALSE(tick_on_caller.load());
    if (throwing) EXPECT_EQ(ticks.load(), 4u);
    else EXPECT_GE(ticks.load(), 5u);
  }
  pool::set_threads(0);
}
