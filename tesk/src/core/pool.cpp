#include "core/pool.h"

#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/parallel_pipeline.h>
#include <tbb/task_arena.h>

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/error.h"
#include "core/text.h"

namespace tesk::pool {
namespace {

std::mutex g_mu;
// oneTBB lets a process have as many workers as it has cores, less one, unless a global
// limit says otherwise; an arena that asks for more gets no more and a warning on
// standard error, which in a worker is the event stream. The limit is set to the pool's
// size before the arena is made, so a budget above the cores is kept and nothing is
// written. Declared before the arena, which goes first at exit.
std::unique_ptr<tbb::global_control> g_limit;
std::unique_ptr<tbb::task_arena> g_arena;

// The thread that initialises the arena `start` made. Declared after the arena so that
// at exit it is joined before the arena goes.
struct Starter {
  std::thread thread;
  void join() {
    if (thread.joinable()) thread.join();
  }
  ~Starter() { join(); }
};
Starter g_starter;  // under g_mu

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

size_t parallel_now() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<size_t>(n);
  }
  return std::thread::hardware_concurrency();
}

size_t default_threads() { return thread_budget(); }
tbb::task_arena& arena();

// Where the workers of a loop run. The kernel places a worker it wakes for a loop, and on
// a busy machine it queued it behind another of ours on one processor, where it waited for
// the next scheduler tick (3 to 6 ms) while other processors stayed idle: at 8 threads a
// loop of a few milliseconds ran at 3.6 times the one-thread speed. So every worker thread
// has a processor of its own, counted in turn from the caller's (two processes' pools then
// start from different places). Before an entry into the pool from outside, the caller
// makes that processor a waiting worker's only one, so that it is woken there; at its first
// task of the entry the worker moves there if it is elsewhere, and takes back every
// processor the pool's maker could run on. Only a worker waiting for work is held to one
// processor: the kernel stays free to move every running one.
struct Layout {
  cpu_set_t all;
  std::vector<int> cpus;  // the processors of `all`, ascending
};
// The layout of the pool's arena, set with it. Workers of a pool being replaced may
// still read the old one, and a process sees only a few masks, so layouts are kept for
// the process's life, one per mask.
std::atomic<const Layout*> g_layout{nullptr};
// Entries into the pool from outside it; a worker places itself once per entry.
std::atomic<uint64_t> g_entry{0};
// Where among the layout's processors the caller of the latest entry ran.
std::atomic<size_t> g_from{0};
thread_local uint64_t t_entry = 0;
// The layout whose mask this thread was last given.
thread_local const Layout* t_widened = nullptr;

// The layout of the calling thread's mask. Under g_mu.
const Layout* layout_here() {
  static auto* const kept = new std::vector<const Layout*>;  // reachable, never freed
  cpu_set_t all;
  CPU_ZERO(&all);
  if (sched_getaffinity(0, sizeof all, &all) != 0) return nullptr;
  for (const Layout* l : *kept)
    if (CPU_EQUAL(&l->all, &all)) return l;
  auto* l = new Layout{all, {}};
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &all)) l->cpus.push_back(c);
  kept->push_back(l);
  return l;
}

size_t index_of(const Layout& l, int cpu) {
  const auto at = std::lower_bound(l.cpus.begin(), l.cpus.end(), cpu);
  return at != l.cpus.end() && *at == cpu ? size_t(at - l.cpus.begin()) : 0;
}

// The processor of worker number `w` among the layout's, in turn after the caller's.
int processor_of(const Layout& l, size_t from, size_t w) {
  const size_t n = l.cpus.size();
  return l.cpus[(from + 1 + w % (n - 1)) % n];
}

// The worker threads that have run a task, each under a number of its own for its life.
// Never freed: a worker may end after the process's statics are gone.
struct Workers {
  std::mutex mu;
  std::vector<pthread_t> threads;  // by number
  std::vector<bool> used;
  std::chrono::steady_clock::time_point held{};  // when waiting workers were last held
};
Workers* g_workers = [] {
  auto* w = new Workers;
  // A forked child has none of the parent's threads, and the lock may have been held by
  // one of them at the fork.
  pthread_atfork([] { g_workers->mu.lock(); }, [] { g_workers->mu.unlock(); },
                 [] {
                   new (&g_workers->mu) std::mutex;
                   g_workers->threads.clear();
                   g_workers->used.clear();
                 });
  return w;
}();

// This thread's number among the workers, given at its first task and taken back when
// it ends. Kept under a thread key, not a thread_local with a destructor: those are
// registered in a list allocated per thread, which a leak check at exit reports while
// the workers still run and cannot be stopped to be scanned.
void give_back(void* v) {
  const size_t n = reinterpret_cast<uintptr_t>(v) - 1;
  std::lock_guard<std::mutex> g(g_workers->mu);
  if (n < g_workers->used.size()) g_workers->used[n] = false;
}
const pthread_key_t g_number = [] {
  pthread_key_t k;
  if (pthread_key_create(&k, give_back) != 0) std::abort();
  return k;
}();

size_t number() {
  if (void* v = pthread_getspecific(g_number)) return reinterpret_cast<uintptr_t>(v) - 1;
  std::lock_guard<std::mutex> g(g_workers->mu);
  auto& used = g_workers->used;
  const size_t n = size_t(std::find(used.begin(), used.end(), false) - used.begin());
  if (n == used.size()) {
    used.push_back(false);
    g_workers->threads.emplace_back();
  }
  used[n] = true;
  g_workers->threads[n] = pthread_self();
  pthread_setspecific(g_number, reinterpret_cast<void*>(uintptr_t(n) + 1));
  return n;
}

// A caller that entered within this long of the last hold finds its workers still
// looking for work, not waiting to be woken.
constexpr auto HOLD_AGAIN = std::chrono::milliseconds(1);

// Holds every worker to its processor, for the entry about to start. Under no lock.
void hold_workers(const Layout& l, size_t from) {
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard<std::mutex> g(g_workers->mu);
  if (now - g_workers->held < HOLD_AGAIN) return;
  g_workers->held = now;
  for (size_t w = 0; w < g_workers->used.size(); ++w) {
    if (!g_workers->used[w]) continue;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(processor_of(l, from, w), &one);
    pthread_setaffinity_np(g_workers->threads[w], sizeof one, &one);
  }
}

// How deep this thread is in `execute` calls.
thread_local int t_depth = 0;

// Called by the thread that enters the arena, before it does. Only an entry from outside
// counts: not a call nested in one, nor one a worker makes from its task.
void entering() {
  if (t_depth > 0 || tbb::this_task_arena::current_thread_index() > 0) return;
  const Layout* l = g_layout.load(std::memory_order_acquire);
  if (l && l->cpus.size() > 1) {
    const size_t from = index_of(*l, sched_getcpu());
    g_from.store(from, std::memory_order_relaxed);
    hold_workers(*l, from);
  }
  g_entry.fetch_add(1, std::memory_order_release);
}

// Called at the start of every task body: a worker's first task since the latest entry
// takes it to its processor unless it is there already, and lets it go anywhere again.
void place() {
  const uint64_t e = g_entry.load(std::memory_order_acquire);
  if (t_entry == e) return;
  t_entry = e;
  const int slot = tbb::this_task_arena::current_thread_index();
  if (slot < 1) return;  // the caller's slot, or not in the arena
  const Layout* l = g_layout.load(std::memory_order_acquire);
  if (!l || l->cpus.size() < 2) return;
  const int cpu = processor_of(*l, g_from.load(std::memory_order_relaxed), number());
  cpu_set_t before;
  if (sched_getaffinity(0, sizeof before, &before) != 0) return;
  const bool held = CPU_COUNT(&before) == 1;
  if (!held && t_widened == l && sched_getcpu() == cpu) return;
  if (!held || !CPU_ISSET(cpu, &before)) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    if (sched_setaffinity(0, sizeof one, &one) != 0 && !held) return;
  }
  if (sched_setaffinity(0, sizeof l->all, &l->all) == 0)
    t_widened = l;
  else if (!held)
    sched_setaffinity(0, sizeof before, &before);  // never left pinned
}

// Runs f in the pool's arena.
template <typename F>
void execute(F&& f) {
  tbb::task_arena& a = arena();
  entering();
  struct Depth {
    Depth() { ++t_depth; }
    ~Depth() { --t_depth; }
  } depth;
  a.execute(std::forward<F>(f));
}

// A new arena of n threads (zero: the thread budget) under a limit of its own size, in
// place of any there was. Under g_mu.
tbb::task_arena* make_arena(size_t n) {
  const int threads = static_cast<int>(n ? n : default_threads());
  // The old limit goes before the new one comes: of two live limits the lower holds.
  g_arena.reset();
  g_limit.reset();
  g_limit = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism, threads);
  g_arena = std::make_unique<tbb::task_arena>(threads);
  g_layout.store(layout_here(), std::memory_order_release);
  return g_arena.get();
}

tbb::task_arena& arena() {
  std::lock_guard<std::mutex> g(g_mu);
  if (!g_arena) make_arena(0)->initialize();
  return *g_arena;
}

}  // namespace

std::optional<size_t> parse_threads(std::string_view s) {
  if (!text::valid_utf8(s)) return std::nullopt;
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  const auto v = text::parse_u64(s);
  if (!v || *v == 0) return std::nullopt;
  return *v > MAX_THREADS ? MAX_THREADS : static_cast<size_t>(*v);
}

size_t machine_threads(size_t parallel) {
  if (parallel == 0) return 6;
  return parallel > 3 ? parallel - 2 : 1;
}

size_t threads_from_env() {
  if (const char* env = std::getenv("TESK_BAKE_THREADS"))
    if (auto n = parse_threads(env)) return *n;
  return machine_threads(parallel_now());
}

size_t thread_budget() {
  static const size_t n = threads_from_env();
  return n;
}

void set_threads(size_t n) {
  std::lock_guard<std::mutex> g(g_mu);
  g_starter.join();
  make_arena(n)->initialize();
}

void start(size_t n) {
  std::lock_guard<std::mutex> g(g_mu);
  if (g_arena) return;
  // Work that comes first initialises the arena itself; the library lets one caller
  // do it and the others wait.
  tbb::task_arena* a = make_arena(n);
  try {
    g_starter.thread = std::thread([a] { a->initialize(); });
  } catch (const std::system_error&) {
    a->initialize();
  }
}

size_t threads() { return static_cast<size_t>(arena().max_concurrency()); }

void for_ranges(size_t n, size_t grain, FnRef<void(size_t, size_t)> body) {
  if (n == 0) return;
  if (grain == 0) grain = 1;
  if (n <= grain) {
    body(0, n);
    return;
  }
  execute([&] {
    tbb::parallel_for(tbb::blocked_range<size_t>(0, n, grain), [&](const tbb::blocked_range<size_t>& r) {
      place();
      body(r.begin(), r.end());
    });
  });
}

void for_each(size_t n, FnRef<void(size_t)> body) {
  for_ranges(n, 1, [&](size_t b, size_t e) {
    for (size_t i = b; i < e; ++i) body(i);
  });
}

void join(FnRef<void()> a, FnRef<void()> b) {
  execute([&] {
    tbb::parallel_invoke(
        [&] {
          place();
          a();
        },
        [&] {
          place();
          b();
        });
  });
}

void ordered(size_t n, size_t window, FnRef<void(size_t)> make, FnRef<void(size_t)> take) {
  if (n == 0) return;
  ordered_stream(window, [n](size_t i) { return i < n; }, make, take);
}

void ordered_stream(size_t window, FnRef<bool(size_t)> more, FnRef<void(size_t)> make, FnRef<void(size_t)> take) {
  window = std::max<size_t>(window, 1);
  constexpr size_t OPEN = std::numeric_limits<size_t>::max();
  std::mutex mu;
  std::condition_variable cv;
  size_t ready = 0, taken = 0;  // items [0, ready) are made, [0, taken) taken
  size_t n = OPEN;              // the item count, once the stream has ended
  bool failed = false;
  std::exception_ptr err;
  auto fail_with = [&](std::exception_ptr e) {
    std::lock_guard<std::mutex> g(mu);
    if (!err) err = e;
    failed = true;
    cv.notify_all();
  };
  auto taker = [&] {
    for (size_t i = 0;; ++i) {
      {
        std::unique_lock<std::mutex> g(mu);
        cv.wait(g, [&] { return ready > i || failed || n <= i; });
        if (failed || n <= i) return;
      }
      try {
        take(i);
      } catch (...) {
        return fail_with(std::current_exception());
      }
      std::lock_guard<std::mutex> g(mu);
      taken = i + 1;
      cv.notify_all();
    }
  };
  std::thread side;
  try {
    side = std::thread(taker);
  } catch (const std::system_error& e) {
    fail("start a pool taker: {}", e.what());
  }
  size_t next = 0;  // the next item the input stage asks for
  try {
    execute([&] {
      tbb::parallel_pipeline(
          window,
          tbb::make_filter<void, size_t>(tbb::filter_mode::serial_in_order,
                                         [&](tbb::flow_control& fc) -> size_t {
                                           {
                                             std::unique_lock<std::mutex> g(mu);
                                             // Its slot is free once the item a window back is taken.
                                             cv.wait(g, [&] { return failed || next < taken + window; });
                                             if (failed) {
                                               fc.stop();
                                               return 0;
                                             }
                                           }
                                           bool has = false;
                                           try {
                                             has = more(next);
                                           } catch (...) {
                                             fail_with(std::current_exception());
                                           }
                                           if (!has) {
                                             std::lock_guard<std::mutex> g(mu);
                                             if (n == OPEN) n = next;
                                             cv.notify_all();
                                             fc.stop();
                                             return 0;
                                           }
                                           return next++;
                                         }) &
              // Isolated: a make waiting on parallel work of its own must not take up
              // the input stage meanwhile, which may wait on the taker, which may wait
              // on this very item.
              tbb::make_filter<size_t, size_t>(tbb::filter_mode::parallel,
                                               [&](size_t i) {
                                                 place();
                                                 tbb::this_task_arena::isolate([&] { make(i); });
                                                 return i;
                                               }) &
              tbb::make_filter<size_t, void>(tbb::filter_mode::serial_in_order, [&](size_t i) {
                std::lock_guard<std::mutex> g(mu);
                ready = i + 1;
                cv.notify_all();
              }));
    });
  } catch (...) {
    fail_with(std::current_exception());
  }
  {
    // However the pipeline ended, the taker stops after what was made.
    std::lock_guard<std::mutex> g(mu);
    if (n == OPEN) n = next;
    cv.notify_all();
  }
  side.join();
  if (err) std::rethrow_exception(err);
}

void run(FnRef<void()> f) {
  execute([&] { f(); });
}

void for_each_watched(size_t n, FnRef<void(size_t)> body, FnRef<void(size_t)> tick, unsigned period_ms,
                      const char* what) {
  std::atomic<size_t> finished{0};
  bool failed = false;
  auto loop = [&] {
    try {
      run([&] {
        for_each(n, [&](size_t i) {
          struct Count {
            std::atomic<size_t>& c;
            ~Count() { c.fetch_add(1, std::memory_order_relaxed); }
          } count{finished};
          body(i);
        });
      });
    } catch (...) {
      failed = true;
    }
  };
  // The first report says nothing is finished whatever the threads have done by then: on
  // a loaded machine the items could all be done before this thread runs again.
  tick(0);
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::exception_ptr tick_err;
  // The loop stays on this thread and a side thread that sleeps between ticks reports: a
  // fresh thread taking the loop over while this one went to sleep had the scheduler
  // stack two of the pool's threads on one core and leave another idle in most runs.
  std::thread ticker;
  try {
    ticker = std::thread([&] {
      std::unique_lock lock(mu);
      for (;;) {
        cv.wait_for(lock, std::chrono::milliseconds(period_ms), [&] { return done; });
        if (done) return;
        lock.unlock();
        try {
          tick(finished.load());
        } catch (...) {
          tick_err = std::current_exception();
          return;
        }
        lock.lock();
      }
    });
  } catch (const std::system_error&) {
    loop();
    tick(finished.load());
    if (failed) throw Fault(what);
    return;
  }
  loop();
  {
    std::lock_guard lock(mu);
    done = true;
    cv.notify_all();
  }
  ticker.join();
  if (failed) throw Fault(what);
  if (tick_err) std::rethrow_exception(tick_err);
}

}  // namespace tesk::pool
