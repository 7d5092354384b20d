// Runs a piece of work in a child process with an alarm and an address-space limit, so
// a test of hostile input fails (instead of hanging or swapping) when a bound is lost.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

namespace tesk_diag::testing {

// Bytes of address space the process holds now (sanitizers reserve a lot up front).
inline uint64_t address_space_now() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
  return 0;
}

struct Outcome {
  bool exited = false;
  int status = -1;  // exit status, or the signal number when !exited
};

// `work` runs in a child that may map `extra_bytes` more than the parent holds and is
// killed after `seconds` at full use of every core: by CPU time, so that a machine busy
// with other work does not end it early, and after four times `seconds` of wall time
// for work that hangs without running. Exit status 0 means `work` returned.
template <typename F>
Outcome run_bounded(F&& work, unsigned seconds, uint64_t extra_bytes) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const uint64_t limit = address_space_now() + extra_bytes;
    rlimit rl{limit, limit};
    setrlimit(RLIMIT_AS, &rl);
    const long cores = std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));
    const rlim_t cpu = rlim_t(seconds) * rlim_t(cores);
    rlimit cl{cpu, cpu + 1};
    setrlimit(RLIMIT_CPU, &cl);
    alarm(seconds * 4);
    try {
      work();
    } catch (...) {
      _exit(3);
    }
    _exit(0);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  if (WIFEXITED(st)) return {true, WEXITSTATUS(st)};
  return {false, WIFSIGNALED(st) ? WTERMSIG(st) : -1};
}

}  // namespace tesk_diag::testing
