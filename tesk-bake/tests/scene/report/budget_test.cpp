#include <gtest/gtest.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "core/pool.h"
#include "scene/report/budget.h"

namespace {

namespace bake = tesk_bake::bake;
namespace sys = tesk_bake::sys;

struct TempFile {
  std::string path;
  explicit TempFile(const std::string& text) {
    char tmpl[] = "/tmp/tesk-budget-XXXXXX";
    int fd = mkstemp(tmpl);
    path = tmpl;
    ::close(fd);
    std::ofstream(path, std::ios::binary) << text;
  }
  ~TempFile() { ::unlink(path.c_str()); }
};

TEST(BakeBudget, ThreadCountText) {
  struct Case {
    const char* text;
    std::optional<size_t> want;
  };
  for (const Case& c : {Case{" 12 ", 12}, Case{"+4", 4}, Case{"\t7\n", 7}, Case{"256", 256},
                        Case{"257", 256}, Case{"1000000", 256}, Case{"18446744073709551615", 256},
                        Case{"18446744073709551616", std::nullopt}, Case{"0", std::nullopt},
                        Case{"-3", std::nullopt}, Case{"4x", std::nullopt}, Case{"", std::nullopt},
                        Case{"+", std::nullopt}, Case{"-", std::nullopt}, Case{"++4", std::nullopt},
                        Case{"4 4", std::nullopt}, Case{"\xff" "4", std::nullopt}})
    EXPECT_EQ(tesk::pool::parse_threads(c.text), c.want) << '"' << c.text << '"';
}

TEST(BakeBudget, MachineFallback) {
  struct Case {
    size_t parallel, want;
  };
  for (const Case& c : {Case{0, 6}, Case{1, 1}, Case{2, 1}, Case{3, 1}, Case{4, 2}, Case{16, 14}})
    EXPECT_EQ(tesk::pool::machine_threads(c.parallel), c.want) << c.parallel;
}

TEST(BakeBudget, MemoryText) {
  struct Case {
    const char* text;
    std::optional<uint64_t> want;
  };
  for (const Case& c : {Case{"1.5", 1610612736ull}, Case{" 2 ", 2147483648ull}, Case{"+1", 1073741824ull},
                        Case{"1e0", 1073741824ull}, Case{"inf", std::numeric_limits<uint64_t>::max()},
                        Case{"1e30", std::numeric_limits<uint64_t>::max()}, Case{"0", std::nullopt},
                        Case{"-2", std::nullopt}, Case{"nan", std::nullopt}, Case{"", std::nullopt},
                        Case{"2GiB", std::nullopt}, Case{"\xff", std::nullopt}})
    EXPECT_EQ(bake::imp::parse_memory(c.text), c.want) << '"' << c.text << '"';
}

TEST(BakeBudget, MemoryFallbackFromMeminfo) {
  TempFile ten("MemTotal:       20 kB\nMemAvailable:      10 kB\n");
  EXPECT_EQ(bake::imp::memory_fallback(ten.path.c_str()), 6826u);
  TempFile none("MemTotal:       20 kB\n");
  EXPECT_EQ(bake::imp::memory_fallback(none.path.c_str()), 4294967296u);
  TempFile bare("MemAvailable:\n");
  EXPECT_EQ(bake::imp::memory_fallback(bare.path.c_str()), 4294967296u);
  EXPECT_EQ(bake::imp::memory_fallback("/nonexistent/meminfo"), 4294967296u);
}

TEST(BakeBudget, KibibyteLines) {
  struct Case {
    const char* text;
    std::optional<uint64_t> want;
  };
  for (const Case& c : {Case{"VmHWM:\t  2048 kB\n", 2097152}, Case{"Name: x\nVmHWM: 1 kB", 1024},
                        Case{"VmHWM: 3 kB\r\n", 3072}, Case{"VmHWM: +3 kB\n", 3072},
                        Case{"VmHWM:\n", std::nullopt}, Case{"VmHWM: x kB\nVmHWM: 4 kB\n", std::nullopt},
                        Case{" VmHWM: 4 kB\n", std::nullopt}, Case{"VmHWMx: 4\nVmHWM: 5\n", 5120},
                        Case{"VmHWM: -4 kB\n", std::nullopt}, Case{"", std::nullopt},
                        Case{"VmHWM: 99999999999999999999 kB\n", std::nullopt},
                        Case{"VmHWM: 18446744073709551615 kB\n", std::numeric_limits<uint64_t>::max()}}) {
    TempFile f(c.text);
    EXPECT_EQ(sys::imp::kb_of(f.path.c_str(), "VmHWM:"), c.want) << c.text;
  }
  EXPECT_EQ(sys::imp::kb_of("/nonexistent/status", "VmHWM:"), std::nullopt);
}

TEST(BakeBudget, CpuSecondsOfStatText) {
  // Fields after the command: state, then 13 more up to stime.
  const std::string tail = " R 1 2 3 4 5 6 7 8 9 10 150 50 0 0";
  struct Case {
    std::string text;
    std::optional<float> want;
  };
  for (const Case& c : {Case{"42 (sh)" + tail, 2.0f}, Case{"42 (a) b) c)" + tail, 2.0f},
                        Case{"42 (a) (b)" + tail, 2.0f}, Case{"42 (sh) R 1 2 3 4 5 6 7 8 9 10 150", std::nullopt},
                        Case{"42 sh" + tail, std::nullopt}, Case{"42 (sh) R 1 2 3 4 5 6 7 8 9 10 x 50", std::nullopt}})
    EXPECT_EQ(sys::imp::cpu_secs_of(c.text), c.want) << c.text;
}

double rusage_cpu() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

void burn(double secs) {
  volatile double x = 0;
  double until = rusage_cpu() + secs;
  while (rusage_cpu() < until)
    for (int i = 0; i < 100000; ++i) x = x + i;
}

// Child bodies: each returns its exit status.
int meters_child() {
  prctl(PR_SET_NAME, "a) b) c", 0, 0, 0);
  burn(0.3);
  double before = rusage_cpu();
  auto cpu = sys::cpu_secs();
  double after = rusage_cpu();
  if (!cpu || *cpu < before - 0.02 || *cpu > after + 0.02) return 1;
  // The kernel counts resident pages per CPU and folds each CPU's count into the total
  // only once it has grown by a batch, so a process that moves between CPUs while
  // faulting pages in (as it does on a loaded machine) can read a total short by a batch
  // for every CPU it ran on. Kept on one CPU from here, the total lags by one batch at
  // most, the same for both meters.
  const int here = sched_getcpu();
  if (here < 0) return 4;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(here, &one);
  if (sched_setaffinity(0, sizeof one, &one) != 0) return 4;
  // Touch memory so the peak is well above the start-up size.
  std::vector<char> block(64 << 20, 1);
  volatile char sink = block[12345];
  (void)sink;
  // Reading the file allocates too: the peak must lie between the two rusage reads.
  rusage u0{}, u1{};
  getrusage(RUSAGE_SELF, &u0);
  auto hwm = sys::imp::kb_of("/proc/self/status", "VmHWM:");
  getrusage(RUSAGE_SELF, &u1);
  if (!hwm) return 2;
  // That batch (32 pages, or two per possible CPU if more) of each of the three page
  // kinds may be folded between the reads, beside the pages the reads touch.
  const int64_t batch = std::max<int64_t>(32, 2 * sysconf(_SC_NPROCESSORS_CONF));
  const int64_t slack = (3 * batch + 4) * 4096;
  int64_t lo = static_cast<int64_t>(u0.ru_maxrss) * 1024 - slack;
  int64_t hi = static_cast<int64_t>(u1.ru_maxrss) * 1024 + slack;
  int64_t got = static_cast<int64_t>(*hwm);
  if (got < lo || got > hi) {
    fprintf(stderr, "VmHWM %lld, ru_maxrss %ld..%ld kB\n", static_cast<long long>(got), u0.ru_maxrss, u1.ru_maxrss);
    return 3;
  }
  return 0;
}

int huge_count_child() {
  setenv("TESK_BAKE_THREADS", "1000000", 1);
  setenv("TESK_BAKE_MEMORY", "1.5", 1);
  if (bake::BUDGET->threads != 256 || bake::BUDGET->memory != 1610612736ull) return 1;
  if (tesk::pool::threads() != 256) return 2;
  // Fixed once read.
  setenv("TESK_BAKE_THREADS", "3", 1);
  setenv("TESK_BAKE_MEMORY", "2", 1);
  if (bake::BUDGET->threads != 256 || bake::BUDGET->memory != 1610612736ull) return 3;
  if (!(bake::Budget::from_env() == bake::Budget{3, 2147483648ull})) return 4;
  return 0;
}

int blanks_child() {
  setenv("TESK_BAKE_THREADS", " 12 ", 1);
  unsetenv("TESK_BAKE_MEMORY");
  uint64_t want = bake::imp::memory_fallback("/proc/meminfo");
  if (bake::BUDGET->threads != 12 || tesk::pool::threads() != 12) return 1;
  // MemAvailable moves between the two reads; two thirds of it stays well within 64 MiB.
  int64_t diff = static_cast<int64_t>(bake::BUDGET->memory) - static_cast<int64_t>(want);
  return std::llabs(diff) < (64ll << 20) ? 0 : 2;
}

int zero_child() {
  setenv("TESK_BAKE_THREADS", "0", 1);
  size_t most = tesk::pool::machine_threads(std::thread::hardware_concurrency());
  if (bake::BUDGET->threads < 1 || bake::BUDGET->threads > most) return 1;
  return tesk::pool::threads() == bake::BUDGET->threads ? 0 : 2;
}

// The meters agree with getrusage, also for a command name holding ") ".
TEST(BakeBudget, MetersAgreeWithRusage) {
  EXPECT_EXIT(std::_Exit(meters_child()), testing::ExitedWithCode(0), "");
}

// BUDGET is once per process: each case runs in a child of its own.
TEST(BakeBudget, ProcessBudgetInChildren) {
  EXPECT_EXIT(std::_Exit(huge_count_child()), testing::ExitedWithCode(0), "");
  EXPECT_EXIT(std::_Exit(blanks_child()), testing::ExitedWithCode(0), "");
  EXPECT_EXIT(std::_Exit(zero_child()), testing::ExitedWithCode(0), "");
}

}  // namespace
