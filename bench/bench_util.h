// Small helpers every benchmark program shares.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace bench_util {

inline double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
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

}  // namespace bench_util
