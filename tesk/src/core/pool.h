// The process-wide data-parallel pool (oneTBB underneath, kept out of this header).
//
// One arena sized once per process from the bake budget. Results never depend on
// the thread count: every helper here collects in index order.
#pragma once

#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace tesk::pool {

// A non-owning callable reference, so the TBB templates stay in pool.cpp.
template <typename Sig>
class FnRef;
template <typename R, typename... A>
class FnRef<R(A...)> {
 public:
  template <typename F, typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, FnRef>>>
  FnRef(F&& f)  // NOLINT: implicit by design
      : obj_(const_cast<void*>(static_cast<const void*>(&f))),
        call_([](void* o, A... a) -> R { return (*static_cast<std::remove_reference_t<F>*>(o))(std::forward<A>(a)...); }) {}
  R operator()(A... a) const { return call_(obj_, std::forward<A>(a)...); }

 private:
  void* obj_;
  R (*call_)(void*, A...);
};

// The most threads a budget asks for; a larger request is taken as this many.
inline constexpr size_t MAX_THREADS = 256;

// A thread count as TESK_BAKE_THREADS gives it: surrounding white space, an optional
// "+", then decimal digits only, without overflow. None for other text and for 0;
// counts above MAX_THREADS clamp to it.
std::optional<size_t> parse_threads(std::string_view text);
// The fallback for a machine that runs `parallel` threads at once: two fewer, at least
// 1; 6 when the machine cannot tell (`parallel` 0).
size_t machine_threads(size_t parallel);
// TESK_BAKE_THREADS when it parses, else the machine's fallback; read afresh each call.
size_t threads_from_env();
// The process's thread budget: `threads_from_env` on first use, then fixed. The bake
// budget's thread count and the pool's default are this one value.
size_t thread_budget();

// Sets the pool's thread count; call it before parallel work starts (tests call it
// between cases to compare results at several counts). Zero means the thread budget.
void set_threads(size_t n);
// Builds the pool with `n` threads (zero: the thread budget) unless there is one, and
// starts the thread library on a thread of its own, so the caller goes on at once:
// parallel work asked for meanwhile waits until the pool is ready. For a process that
// starts fresh for one task and has work to do before its first parallel loop.
void start(size_t n);
// The pool's thread count (at least 1).
size_t threads();

// Calls body(begin, end) over sub-ranges of [0, n) on the pool; `grain` is the smallest
// range worth a task. Exceptions from a body propagate (one of them) after all stop.
void for_ranges(size_t n, size_t grain, FnRef<void(size_t, size_t)> body);

// Calls body(i) for every i in [0, n) on the pool.
void for_each(size_t n, FnRef<void(size_t)> body);

// Runs two tasks in parallel and waits for both.
void join(FnRef<void()> a, FnRef<void()> b);

// Runs make(i) for every i in [0, n) on the pool and take(i) in index order on a
// thread of its own (so that a take waiting on a file never holds a pool thread),
// while later items are still being made: item i is made only after take(i - window)
// returned. An exception ends the loop once all have stopped; the first one
// propagates.
void ordered(size_t n, size_t window, FnRef<void(size_t)> make, FnRef<void(size_t)> take);
// The same for a stream whose length shows only as it comes: next(i) is called in index
// order, one call at a time, on a pool thread, once item i's slot is free, and tells
// whether there is an item i (it may wait for one); the first false ends the stream.
// A next that waits holds a pool thread meanwhile, so whatever it waits for must not
// need the pool.
void ordered_stream(size_t window, FnRef<bool(size_t)> next, FnRef<void(size_t)> make, FnRef<void(size_t)> take);

// Runs f inside the pool's arena (so nested parallel work uses the pool's threads).
void run(FnRef<void()> f);

// Runs for_each(n, body) on the calling thread and the pool's, calling tick(0) here
// before any item starts and then, from a thread of its own, tick(items finished) every
// `period_ms` until the loop is through, so a long loop can report progress; no two tick
// calls overlap. Bodies keep their own errors: anything one throws ends the loop with
// tesk::Fault(`what`) once all have stopped. A tick that throws (on the side thread)
// ends the ticks, and its exception is rethrown once the loop is through. Without a
// thread to spare, the loop runs here and ticks once more at the end.
void for_each_watched(size_t n, FnRef<void(size_t)> body, FnRef<void(size_t)> tick, unsigned period_ms,
                      const char* what);

// Runs f(i) for every i in [0, n) on the pool with a stop flag. When items fail, the
// error thrown is the one of the lowest failing index (deterministic whatever the
// thread count); items above a known failure are skipped.
template <typename F>
void each_ordered(size_t n, F&& f) {
  std::atomic<size_t> first_bad{n};
  std::exception_ptr err;
  std::mutex m;
  for_each(n, [&](size_t i) {
    if (i > first_bad.load(std::memory_order_relaxed)) return;
    try {
      f(i);
    } catch (...) {
      std::lock_guard<std::mutex> g(m);
      if (i < first_bad.load()) {
        first_bad.store(i);
        err = std::current_exception();
      }
    }
  });
  if (err) std::rethrow_exception(err);
}

// Ordered parallel map: out[i] = f(i), collected in index order, failing as
// each_ordered does.
template <typename T, typename F>
std::vector<T> map_ordered(size_t n, F&& f) {
  std::vector<std::optional<T>> slots(n);
  each_ordered(n, [&](size_t i) { slots[i].emplace(f(i)); });
  std::vector<T> out;
  out.reserve(n);
  for (auto& s : slots) out.push_back(std::move(*s));
  return out;
}

}  // namespace tesk::pool
