// Small helpers every benchmark program shares.
#pragma once

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace bench_util {

inline double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// CPU seconds the calling thread has used (user and system): load from other processes
// does not count, as it does in wall time.
inline double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// CPU seconds all the process's threads have used.
inline double process_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The median of `v` (the mean of the middle two for an even count); 0 for none.
inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  const size_t h = v.size() / 2;
  std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(h), v.end());
  if (v.size() % 2) return v[h];
  return (v[h] + *std::max_element(v.begin(), v.begin() + std::ptrdiff_t(h))) / 2;
}

// The number an environment variable holds, or `def` when it is unset or empty.
inline uint64_t env_or(const char* name, uint64_t def) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtoull(v, nullptr, 10) : def;
}

// "tesk-bench-{name}-{pid}" in the temporary folder, made once per run; the program
// removes it at its end.
inline const std::filesystem::path& scratch_folder(const std::string& name) {
  static const std::filesystem::path p = [&] {
    std::filesystem::path d =
        std::filesystem::temp_directory_path() / ("tesk-bench-" + name + "-" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    return d;
  }();
  return p;
}

// The wall time of each progress stage of a bake, summed over runs: its progress callback
// books the time since the last change of stage to the stage that ran (from any thread);
// `end` books the last stage of a run.
struct StageClock {
  using clock = std::chrono::steady_clock;
  std::map<std::string, double> seconds;
  std::mutex mu;
  std::string stage;
  clock::time_point mark = clock::now();

  void start() {
    stage.clear();
    mark = clock::now();
  }
  void operator()(std::string_view name, float) {
    std::lock_guard lock(mu);
    if (name == stage) return;
    const auto now = clock::now();
    if (!stage.empty()) seconds[stage] += std::chrono::duration<double>(now - mark).count();
    stage = name;
    mark = now;
  }
  void end(clock::time_point at) {
    if (!stage.empty()) seconds[stage] += std::chrono::duration<double>(at - mark).count();
  }
  // Each stage's mean per run as the counter "s_<stage>" (spaces as underscores).
  void report(benchmark::State& state, double runs) const {
    for (const auto& [name, secs] : seconds) {
      std::string key = "s_" + name;
      std::replace(key.begin(), key.end(), ' ', '_');
      state.counters[key] = secs / runs;
    }
  }
};

}  // namespace bench_util
