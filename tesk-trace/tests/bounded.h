// Runs a piece of work in a child process under an alarm and an address-space limit,
// so that a hang or a giant allocation on hostile input fails one test case instead
// of stalling or exhausting the machine.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace tesk_trace::fixtures {

// Bytes of address space the process has mapped now (sanitizers reserve terabytes up
// front, so the limit is set on top of what is already there).
inline size_t mapped_bytes() {
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  unsigned long long pages = 0;
  if (std::fscanf(f, "%llu", &pages) != 1) pages = 0;
  std::fclose(f);
  return size_t(pages) * size_t(sysconf(_SC_PAGESIZE));
}

// Sets the child's limits, runs `body` and ends the child: status 0 when `body`
// returns no message, 1 with the message on stderr otherwise. Exceptions are failures
// too. A hang ends by SIGALRM, an allocation past the limit by the allocator's failure.
[[noreturn]] inline void run_limited(unsigned seconds, size_t extra_bytes, const std::function<std::string()>& body) {
  rlimit as{};
  as.rlim_cur = as.rlim_max = rlim_t(mapped_bytes() + extra_bytes);
  setrlimit(RLIMIT_AS, &as);
  alarm(seconds);
  std::string message;
  try {
    message = body();
  } catch (const std::exception& e) {
    message = std::string("threw: ") + e.what();
  } catch (...) {
    message = "threw something";
  }
  if (!message.empty()) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    std::_Exit(1);
  }
  // No exit handlers: the leak check would report what the body left in scope.
  std::_Exit(0);
}

}  // namespace tesk_trace::fixtures

// Expects `body` (returning an empty string on success) to finish within `seconds` and
// `extra_bytes` of further address space, in a freshly started child process.
#define TESK_EXPECT_BOUNDED(name, seconds, extra_bytes, body)                                                      \
  do {                                                                                                             \
    GTEST_FLAG_SET(death_test_style, "threadsafe");                                                                \
    EXPECT_EXIT(::tesk_trace::fixtures::run_limited((seconds), (extra_bytes), (body)), ::testing::ExitedWithCode(0), \
                "")                                                                                                \
        << (name);                                                                                                 \
  } while (0)
