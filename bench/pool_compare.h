// Timing of our work at one pool size against a baseline at another, for the
// benchmarks whose goals are thread scaling.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <ctime>

#include "bench_util.h"
#include "core/pool.h"

namespace bench_util {

// Times ours at `ours_threads` and the baseline at `base_threads`, alternating, after one
// warm-up of each; "vs_base" is our time over the baseline's, "base_per_s" the
// baseline's items per second. "cpu_vs_base" is the same ratio of process CPU time, which
// shows extra work at more threads (contention, duplicated work) even on a loaded machine.
template <typename Ours, typename Base>
void compare_threads(benchmark::State& st, size_t items, size_t ours_threads, size_t base_threads, Ours&& ours,
                     Base&& base) {
  tesk::pool::set_threads(base_threads);
  base();
  tesk::pool::set_threads(ours_threads);
  ours();
  auto cpu_now = [] {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
  };
  double o = 0, b = 0, oc = 0, bc = 0;
  for (auto _ : st) {
    tesk::pool::set_threads(ours_threads);
    const double c0 = cpu_now();
    auto t0 = std::chrono::steady_clock::now();
    ours();
    const double s = seconds_since(t0);
    oc += cpu_now() - c0;
    tesk::pool::set_threads(base_threads);
    const double c1 = cpu_now();
    auto t1 = std::chrono::steady_clock::now();
    base();
    b += seconds_since(t1);
    bc += cpu_now() - c1;
    o += s;
    st.SetIterationTime(s);
  }
  st.counters["vs_base"] = o / b;
  st.counters["cpu_vs_base"] = oc / bc;
  st.counters["base_per_s"] = double(items) * double(st.iterations()) / b;
  tesk::pool::set_threads(0);
}

}  // namespace bench_util
