/*
 * Works out the thread and memory budget of a bake and reads the CPU time of the process. Memory
 * is taken from TESK_BAKE_MEMORY if that holds a positive number of GiB, else as two thirds of
 * what /proc/meminfo calls available, else as a fixed 4 GiB. The /proc readers return none when a
 * file or number cannot be read, which is what leads to the fixed amount.
 */
#include "scene/report/budget.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <mutex>
#include <string>

#include "core/pool.h"
#include "core/text.h"

namespace tesk_bake {
namespace {

using tesk::text::parse_u64;

constexpr uint64_t GIB = 1073741824;
constexpr uint64_t FALLBACK_MEMORY = 4 * GIB;

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// The file's text; none when it cannot be read or is not UTF-8.
std::optional<std::string> read_text(const char* path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return std::nullopt;
  // Read to the end of the stream, not by file size, as files under /proc commonly report a size
  // of 0.
  std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (f.bad() || !tesk::text::valid_utf8(s)) return std::nullopt;
  return s;
}


// The next white-space-separated word of `s`, advancing past it; empty at the end.
std::string_view next_word(std::string_view& s) {
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  size_t n = 0;
  while (n < s.size() && !blank(s[n])) ++n;
  std::string_view w = s.substr(0, n);
  s.remove_prefix(n);
  return w;
}

}  // namespace

namespace bake {

std::optional<uint64_t> imp::parse_memory(std::string_view text) {
  if (!tesk::text::valid_utf8(text)) return std::nullopt;
  auto v = tesk::text::parse_f64(trim(text));
  // Written as a negated test so that NaN is refused too; `*v <= 0` would let it through.
  if (!v || !(*v > 0)) return std::nullopt;
  // Fractions count: "1.5" gives 1610612736 bytes.
  return tesk::text::saturate_u64(*v * static_cast<double>(GIB));
}

uint64_t imp::memory_fallback(const char* meminfo) {
  auto avail = sys::imp::kb_of(meminfo, "MemAvailable:");
  if (!avail) return FALLBACK_MEMORY;
  // Divides first because `kb_of` can return the largest 64-bit value, which doubling would
  // overflow.
  return *avail / 3 * 2;
}

namespace {
uint64_t memory_from_env() {
  if (const char* env = std::getenv("TESK_BAKE_MEMORY"))
    if (auto m = imp::parse_memory(env)) return *m;
  return imp::memory_fallback("/proc/meminfo");
}
}  // namespace

Budget Budget::from_env() { return Budget{tesk::pool::threads_from_env(), memory_from_env()}; }

const Budget& ProcessBudget::get() const {
  // Worked out on the first call and shared by all `ProcessBudget` objects; later changes to the
  // environment are not seen.
  static const Budget b{tesk::pool::thread_budget(), memory_from_env()};
  return b;
}

}  // namespace bake

namespace sys {

std::optional<uint64_t> imp::kb_of(const char* path, std::string_view prefix) {
  auto text = read_text(path);
  if (!text) return std::nullopt;
  std::string_view rest = *text;
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    // The last line may lack a newline; `rest` then becomes empty, which ends the loop.
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.substr(0, prefix.size()) != prefix) continue;
    line.remove_prefix(prefix.size());
    auto v = parse_u64(next_word(line));
    // The first line with the prefix decides: if its number is unreadable, no later line is tried.
    if (!v) return std::nullopt;
    if (*v > std::numeric_limits<uint64_t>::max() / 1024) return std::numeric_limits<uint64_t>::max();
    // The unit after the number is not read; "2048 kB" gives 2097152.
    return *v * 1024;
  }
  return std::nullopt;
}

std::optional<float> imp::cpu_secs_of(std::string_view stat) {
  // The command name stands in parentheses and may itself hold spaces or ")", so words are counted
  // from the last one. Process id and name come before it, which makes words 12 and 13 the fields
  // 14 and 15 of the line.
  size_t close = stat.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view rest = stat.substr(close + 1);
  std::string_view utime, stime;
  for (int i = 1; i <= 13; ++i) {
    std::string_view w = next_word(rest);
    if (w.empty()) return std::nullopt;
    if (i == 12) utime = w;
    if (i == 13) stime = w;
  }
  auto u = tesk::text::parse_f64(utime);
  auto s = tesk::text::parse_f64(stime);
  if (!u || !s) return std::nullopt;
  // A `utime` of 250 and an `stime` of 50 give 3 seconds.
  return static_cast<float>((*u + *s) / 100.0);
}

std::optional<float> cpu_secs() {
  auto text = read_text("/proc/self/stat");
  if (!text) return std::nullopt;
  return imp::cpu_secs_of(*text);
}

}  // namespace sys
}  // namespace tesk_bake
