// Test helpers of the Quake 3 readers: a scratch folder, error texts, and a child
// process with an address-space limit for hostile inputs.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/error.h"

namespace tesk_test {

namespace fs = std::filesystem;

struct Scratch {
  fs::path root;
  Scratch() {
    char tmpl[] = "/tmp/tesk-q3-XXXXXX";
    if (!::mkdtemp(tmpl)) std::abort();
    root = tmpl;
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  std::string path(const std::string& rel) const { return (root / rel).string(); }
  std::string put(const std::string& rel, const std::vector<uint8_t>& bytes) const {
    fs::path p = root / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return p.string();
  }
  std::string put(const std::string& rel, const std::string& text) const {
    return put(rel, std::vector<uint8_t>(text.begin(), text.end()));
  }
  std::string dir(const std::string& rel) const {
    fs::create_directories(root / rel);
    return (root / rel).string();
  }
};

// The joined message of the error `f` raises; "no error" when it raises none.
template <typename F>
std::string message_of(F&& f) {
  try {
    f();
  } catch (const tesk::Error& e) {
    return e.message();
  }
  return "no error";
}

inline size_t mapped_bytes() {
  std::ifstream f("/proc/self/statm");
  size_t pages = 0;
  f >> pages;
  return pages * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

// Runs `body` in a child whose address space may grow by `headroom` at most and which
// is stopped after 20 seconds; the child's exit status is the body's (0: passed).
inline int in_child(size_t headroom, const std::function<int()>& body) {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(20);
    rlimit lim{};
    lim.rlim_cur = lim.rlim_max = mapped_bytes() + headroom;
    if (::setrlimit(RLIMIT_AS, &lim) != 0) ::_exit(90);
    int rc = 91;
    try {
      rc = body();
    } catch (...) {
      rc = 92;
    }
    ::_exit(rc);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

}  // namespace tesk_test
