// The built `tesk --worker` run as a caller runs it: the input written, standard input
// kept open until "bye" (or until a line holding `close_after` came), standard error
// read line by line, standard output left alone or kept in a file, so that neither
// stream can stall the other.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "worker/protocol.h"

namespace worker_test {

struct WorkerRun {
  std::vector<std::string> lines;  // standard error, without line feeds
  std::string out;                 // standard output, when kept
  int status = -1;                 // exit status, -1 when it did not exit normally

  // Each line's event name, or "text: " and the line.
  std::vector<std::string> names() const {
    std::vector<std::string> n;
    for (const auto& l : lines) {
      auto w = tesk_app::worker::protocol::Wire::deserialize(l);
      n.push_back(w ? std::string(w->name()) : "text: " + l);
    }
    return n;
  }
  std::vector<tesk_app::worker::protocol::Wire> events() const {
    std::vector<tesk_app::worker::protocol::Wire> e;
    for (const auto& l : lines)
      if (auto w = tesk_app::worker::protocol::Wire::deserialize(l)) e.push_back(std::move(*w));
    return e;
  }
  std::string err() const {
    std::string s;
    for (const auto& l : lines) s += l + "\n";
    return s;
  }
};

// The maps of a run's `list` answer joined by commas, or "failed: " and the failure's
// message.
inline std::string list_answer(const WorkerRun& r) {
  std::string out;
  for (const auto& w : r.events()) {
    if (const auto* l = std::get_if<tesk_app::worker::protocol::Wire::List>(&w.v))
      for (const auto& m : l->maps) out += (out.empty() ? "" : ",") + m;
    if (const auto* f = std::get_if<tesk_app::worker::protocol::Wire::Failed>(&w.v))
      out = "failed: " + f->failure.message;
  }
  return out;
}

struct RunOptions {
  std::string close_after;        // close standard input once a line holds this
  std::vector<std::string> env;   // "NAME=value" added to the child's environment
  bool keep_out = false;          // keep standard output in `out`
  std::vector<std::string> wrap;  // a program and its arguments that start the worker
  int input_fd = -1;              // standard input instead of `input` (left open here)
};

// An empty `input` closes standard input at once.
inline WorkerRun run_worker(const std::string& input, const RunOptions& o = {}) {
  WorkerRun r;
  int in[2], err[2];
  EXPECT_EQ(::pipe(in), 0);
  EXPECT_EQ(::pipe(err), 0);
  char out_name[] = "/tmp/tesk-worker-out-XXXXXX";
  int out_fd = -1;
  if (o.keep_out) {
    out_fd = ::mkstemp(out_name);
    EXPECT_GE(out_fd, 0);
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(o.input_fd >= 0 ? o.input_fd : in[0], 0);
    ::dup2(err[1], 2);
    if (out_fd >= 0) ::dup2(out_fd, 1);
    for (int fd : {in[0], in[1], err[0], err[1], out_fd, o.input_fd})
      if (fd > 2) ::close(fd);
    for (const auto& e : o.env) ::putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> argv;
    for (const auto& w : o.wrap) argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(const_cast<char*>(TESK_EXE));
    argv.push_back(const_cast<char*>("--worker"));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(err[1]);
  bool open = true;
  if (input.empty() || o.input_fd >= 0) {
    ::close(in[1]);
    open = false;
  } else {
    EXPECT_EQ(::write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  }
  FILE* f = ::fdopen(err[0], "r");
  char* buf = nullptr;
  size_t cap = 0;
  ssize_t n;
  while ((n = ::getline(&buf, &cap, f)) > 0) {
    std::string line(buf, static_cast<size_t>(n));
    if (line.ends_with('\n')) line.pop_back();
    r.lines.push_back(line);
    const bool asked = !o.close_after.empty() && line.find(o.close_after) != std::string::npos;
    if (open && (asked || line == R"({"ev":"bye"})")) {
      ::close(in[1]);
      open = false;
    }
  }
  std::free(buf);
  std::fclose(f);
  if (open) ::close(in[1]);
  int st = 0;
  ::waitpid(pid, &st, 0);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  if (out_fd >= 0) {
    ::close(out_fd);
    // In one read: a level written to standard output is megabytes, and a character
    // at a time takes seconds in the unoptimised tests.
    std::ifstream file(out_name, std::ios::binary | std::ios::ate);
    r.out.resize(size_t(std::max<std::streamoff>(file.tellg(), 0)));
    file.seekg(0);
    file.read(r.out.data(), std::streamsize(r.out.size()));
    r.out.resize(size_t(file.gcount()));
    ::unlink(out_name);
  }
  return r;
}

}  // namespace worker_test
