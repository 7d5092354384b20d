// How many threads and how many bytes one bake process may use, and the two meters the
// job driver reads: CPU time so far and peak memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tesk_bake::bake {

struct Budget {
  size_t threads = 1;   // at least 1, at most tesk::pool::MAX_THREADS
  uint64_t memory = 0;  // bytes

  // Reads TESK_BAKE_THREADS, TESK_BAKE_MEMORY and the machine afresh. Never fails.
  static Budget from_env();
  bool operator==(const Budget&) const = default;
};

// The process's budget, computed on first use and fixed afterwards. Its thread count is
// the pool's default (tesk::pool::thread_budget).
struct ProcessBudget {
  const Budget& get() const;
  const Budget* operator->() const { return &get(); }
};
inline constexpr ProcessBudget BUDGET{};

namespace imp {
// A memory budget as TESK_BAKE_MEMORY gives it (GiB, decimals allowed): none unless it
// reads as a number above 0.
std::optional<uint64_t> parse_memory(std::string_view text);
// Two thirds of "MemAvailable:" in `meminfo`, or 4 GiB when it does not read.
uint64_t memory_fallback(const char* meminfo);
}  // namespace imp

}  // namespace tesk_bake::bake

namespace tesk_bake::sys {

// CPU seconds (user plus system) the process has used; none when /proc/self/stat does
// not read.
std::optional<float> cpu_secs();

namespace imp {
// The kibibyte value of the first line of `path` that begins with `prefix`, in bytes.
std::optional<uint64_t> kb_of(const char* path, std::string_view prefix);
// CPU seconds from the text of a /proc/<pid>/stat file.
std::optional<float> cpu_secs_of(std::string_view stat);
}  // namespace imp

}  // namespace tesk_bake::sys
