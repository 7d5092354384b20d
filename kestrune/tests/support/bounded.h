// Runs a piece of work in a child process with an alarm and an address-space limit, so
// a test of hostile input fails (instead of hanging or swapping) when a bound is lost.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

namespace kestrune_test {

inline uint64_t address_space_now() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
  return 0;
}

// The child's exit status (0: `work` returned true), or -signal when it was killed.
template <typename F>
int run_bounded(F&& work, unsigned seconds, uint64_t extra_bytes) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const uint64_t limit = address_space_now() + extra_bytes;
    rlimit rl{limit, limit};
    setrlimit(RLIMIT_AS, &rl);
    alarm(seconds);
    try {
      _exit(work() ? 0 : 2);
    } catch (...) {
      _exit(3);
    }
  }
  int st = 0;
  waitpid(pid, &st, 0);
  if (WIFEXITED(st)) return WEXITSTATUS(st);
  return WIFSIGNALED(st) ? -WTERMSIG(st) : -1;
}

}  // namespace kestrune_test
