#include "core/pool.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/task_arena.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

namespace tesk::pool {
namespace {

std::mutex g_mu;
std::unique_ptr<tbb::task_arena> g_arena;

size_t default_threads() {
  if (const char* env = std::getenv("TESK_BAKE_THREADS")) {
    char* end = nullptr;
    unsigned long v = std::strtoul(env, &end, 10);
    if (end && *end == 0 && v > 0 && v < 4096) return v;
  }
  size_t cores = std::thread::hardware_concurrency();
  return cores > 3 ? cores - 2 : 1;
}

tbb::task_arena& arena() {
  std::lock_guard<std::mutex> g(g_mu);
  if (!g_arena) {
    g_arena = std::make_unique<tbb::task_arena>(static_cast<int>(default_threads()));
    g_arena->initialize();
  }
  return *g_arena;
}

}  // namespace

void set_threads(size_t n) {
  std::lock_guard<std::mutex> g(g_mu);
  g_arena = std::make_unique<tbb::task_arena>(static_cast<int>(n ? n : default_threads()));
  g_arena->initialize();
}

size_t threads() { return static_cast<size_t>(arena().max_concurrency()); }

void for_ranges(size_t n, size_t grain, FnRef<void(size_t, size_t)> body) {
  if (n == 0) return;
  if (grain == 0) grain = 1;
  if (n <= grain) {
    body(0, n);
    return;
  }
  arena().execute([&] {
    tbb::parallel_for(tbb::blocked_range<size_t>(0, n, grain),
                      [&](const tbb::blocked_range<size_t>& r) { body(r.begin(), r.end()); });
  });
}

void for_each(size_t n, FnRef<void(size_t)> body) {
  for_ranges(n, 1, [&](size_t b, size_t e) {
    for (size_t i = b; i < e; ++i) body(i);
  });
}

void join(FnRef<void()> a, FnRef<void()> b) {
  arena().execute([&] { tbb::parallel_invoke([&] { a(); }, [&] { b(); }); });
}

void run(FnRef<void()> f) {
  arena().execute([&] { f(); });
}

}  // namespace tesk::pool
