// One request through the built `tesk --worker`, spawn to exit, as the worker client
// runs it: posix_spawn (no copy of this large process's page tables, which a fork of
// the benchmark would pay and the client never does), the request on stdin kept open
// until "bye", standard output thrown away, every standard-error line returned.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace bench_worker_pipe {

struct Run {
  std::vector<std::string> lines;  // without their line feeds
  int status = -1;                 // exit status, -1 when it did not exit normally
};

inline Run through_worker(const char* exe, const std::string& request_line) {
  Run run;
  int in[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return run;
  if (::pipe2(err, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return run;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  char* argv[] = {const_cast<char*>(exe), const_cast<char*>("--worker"), nullptr};
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, exe, &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]);
  ::close(err[1]);
  if (rc != 0) {
    ::close(in[1]);
    ::close(err[0]);
    return run;
  }
  const std::string line = request_line + "\n";
  (void)!::write(in[1], line.data(), line.size());
  bool open = true;
  FILE* f = ::fdopen(err[0], "r");
  char* buf = nullptr;
  size_t cap = 0;
  ssize_t n;
  while ((n = ::getline(&buf, &cap, f)) > 0) {
    run.lines.emplace_back(buf, static_cast<size_t>(n) - (buf[n - 1] == '\n' ? 1 : 0));
    if (open && run.lines.back() == R"({"ev":"bye"})") {
      ::close(in[1]);
      open = false;
    }
  }
  std::free(buf);
  std::fclose(f);
  if (open) ::close(in[1]);
  int st = 0;
  ::waitpid(pid, &st, 0);
  run.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return run;
}

// The same executable run with no arguments (it prints its version line and exits),
// spawn to exit: what loading the program and its libraries costs before any work.
// False when it could not be spawned or did not exit normally.
inline bool spawn_to_exit(const char* exe) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  char* argv[] = {const_cast<char*>(exe), nullptr};
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, exe, &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return false;
  int st = 0;
  ::waitpid(pid, &st, 0);
  return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

inline bool any_starts_with(const Run& run, std::string_view prefix) {
  for (const auto& l : run.lines)
    if (l.starts_with(prefix)) return true;
  return false;
}

}  // namespace bench_worker_pipe
