#include "worker/client.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include "core/channel.h"
#include "core/error.h"
#include "core/text.h"
#include "logfile/logfile.h"
#include "worker/scratch.h"

extern char** environ;

namespace tesk_app::worker::client {
namespace fs = std::filesystem;
using protocol::Wire;

// The channel both readers send into, and the starter's `wake`, which is never called
// once the client has been dropped (it may capture what the starter is destroying).
struct Client::Shared {
  tesk::Unbounded<std::vector<Msg>> ch;  // one batch per read, in arrival order
  std::atomic<int> senders{2};
  std::mutex wake_mutex;
  bool dropped = false;  // under wake_mutex
  std::function<void()> wake;

  void call_wake() {
    std::lock_guard g(wake_mutex);
    if (!dropped && wake) wake();
  }
  // The last reader to finish disconnects the channel.
  void sender_done() {
    if (senders.fetch_sub(1) == 1) ch.close_tx();
  }
};

namespace {

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

std::string own_executable() {
  return tesk::with_context("find this program", [] {
    std::string buf(256, '\0');
    for (;;) {
      const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
      if (n < 0) tesk::fail_errno("readlink /proc/self/exe", errno);
      if (static_cast<size_t>(n) < buf.size()) {
        buf.resize(static_cast<size_t>(n));
        return buf;
      }
      if (buf.size() >= (1u << 16)) tesk::fail("the path of /proc/self/exe is too long");
      buf.resize(buf.size() * 2);
    }
  });
}

// Writes all of `bytes` to a pipe whose reader may be gone: the broken-pipe signal is
// held back on this thread (and a pending one we caused is taken), so the failure
// comes back as EPIPE whatever the process does with that signal. Returns the errno.
int write_pipe(int fd, std::string_view bytes) {
  sigset_t pipe_set, old;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  int err = 0;
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  if (err == EPIPE && !was_pending) {
    const timespec zero{};
    while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return err;
}

// The child's environment: ours, with the budget variables replaced where set.
std::vector<std::string> child_environment(uint64_t threads, uint64_t memory) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    const std::string_view kv(*e);
    if (threads != 0 && kv.starts_with("TESK_BAKE_THREADS=")) continue;
    if (memory != 0 && kv.starts_with("TESK_BAKE_MEMORY=")) continue;
    env.emplace_back(kv);
  }
  if (threads != 0) env.push_back(fmt::format("TESK_BAKE_THREADS={}", threads));
  if (memory != 0) env.push_back(fmt::format("TESK_BAKE_MEMORY={}", memory));
  return env;
}

// Reads `fd` to its end, one message per line. Lines are decoded lossily, so a stray
// byte costs one replaced character, never the rest of the stream: a reader that
// stopped would leave the worker blocked on a full pipe for good.
// Whatever fails to read as an event is still a line for people.
std::optional<Wire> event_of(std::string_view line) noexcept {
  try {
    return Wire::deserialize(line);
  } catch (...) {
    return std::nullopt;
  }
}

void read_lines(int fd, std::shared_ptr<Client::Shared>* owner, bool events) {
  std::shared_ptr<Client::Shared> sh = std::move(*owner);
  delete owner;
  std::string pending;
  std::vector<char> buf(65536);  // a whole pipe's worth per read
  std::vector<Msg> batch;  // the lines of one read, handed over under one lock
  auto add = [&](std::string_view raw) {
    // The JSON reader refuses bytes that are not UTF-8, so a line that is not UTF-8 is
    // never an event, whatever its replaced form would read as; it arrives as text.
    if (events) {
      std::optional<Wire> w = event_of(raw);
      if (w) {
        batch.push_back(Msg{std::move(*w)});
        return;
      }
    }
    batch.push_back(Msg{tesk::text::valid_utf8(raw) ? std::string(raw) : tesk::text::lossy_utf8(raw)});
  };
  auto send = [&] {
    if (batch.empty()) return true;
    const size_t size = batch.size();
    if (!sh->ch.send(std::exchange(batch, {}))) return false;
    batch.reserve(size);  // the next read likely holds as many lines
    sh->call_wake();
    return true;
  };
  try {
    for (;;) {
      ssize_t n;
      do n = ::read(fd, buf.data(), buf.size());
      while (n < 0 && errno == EINTR);
      if (n <= 0) break;
      std::string_view chunk(buf.data(), static_cast<size_t>(n));
      for (size_t nl; (nl = chunk.find('\n')) != std::string_view::npos; chunk.remove_prefix(nl + 1)) {
        if (pending.empty()) {
          add(chunk.substr(0, nl));
        } else {
          pending.append(chunk.substr(0, nl));
          add(pending);
          pending.clear();
        }
      }
      pending.append(chunk);
      if (!send()) break;
    }
    if (!pending.empty()) {
      add(pending);
      send();
    }
  } catch (...) {
    // Out of memory on a line: end this reader like a read error would.
  }
  ::close(fd);
  // Disconnect before the last wake, so the frame it asks for sees the end.
  sh->sender_done();
  sh->call_wake();
}

void start_reader(int fd, const std::shared_ptr<Client::Shared>& sh, bool events) {
  auto* owner = new std::shared_ptr<Client::Shared>(sh);
  try {
    std::thread(read_lines, fd, owner, events).detach();
  } catch (...) {
    std::terminate();  // as the platform ends a program that cannot start a thread
  }
}

// Kills and reaps a child spawned by a start that then failed.
struct SpawnGuard {
  pid_t pid = -1;
  int* fds[3];
  ~SpawnGuard() {
    for (int* fd : fds) close_fd(*fd);
    if (pid < 0) return;
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    int st;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
  }
};

}  // namespace

Client Client::start(uint64_t threads, uint64_t memory, const protocol::Request& request, std::function<void()> wake) {
  return start_program(own_executable(), threads, memory, request, std::move(wake));
}

Client Client::start_program(const std::string& program, uint64_t threads, uint64_t memory,
                             const protocol::Request& request, std::function<void()> wake) {
  // Close-on-exec everywhere in this process: no worker inherits another's stdin and
  // outlives its client. The child gets its three ends as 0, 1 and 2.
  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
  Client c;
  SpawnGuard guard{-1, {&in[1], &out[0], &err[0]}};
  tesk::with_context("start the bake worker", [&] {
    auto close_child_ends = [&] {
      close_fd(in[0]);
      close_fd(out[1]);
      close_fd(err[1]);
    };
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
      const int e = errno;
      close_child_ends();
      tesk::fail_errno("pipe", e);
    }
    std::vector<std::string> env = child_environment(threads, memory);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string arg0 = program, arg1 = "--worker";
    char* argv[] = {arg0.data(), arg1.data(), nullptr};

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Its own process group, so that ending the worker ends what it started too; a
    // clean signal mask and the broken-pipe signal at its default.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t none, pipe_only;
    sigemptyset(&none);
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &pipe_only);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, program.c_str(), &fa, &attr, argv, envp.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    close_child_ends();
    if (rc != 0) tesk::fail_errno(fmt::format("spawn {}", tesk::text::lossy_utf8(program)), rc);
    guard.pid = pid;
  });

  std::string line = request.serialize();
  c.op_ = std::string(request.op());
  logfile::line(fmt::format("worker {} started: {}", guard.pid, c.op_));
  line.push_back('\n');
  tesk::with_context("send the request", [&] {
    if (in[1] < 0) tesk::fail("the worker has no stdin");
    if (const int e = write_pipe(in[1], line)) tesk::fail_errno("write", e);
  });

  c.rx_ = std::make_shared<Shared>();
  c.rx_->wake = std::move(wake);
  if (err[0] < 0) tesk::fail("the worker has no stderr");
  if (out[0] < 0) tesk::fail("the worker has no stdout");
  start_reader(std::exchange(err[0], -1), c.rx_, true);
  start_reader(std::exchange(out[0], -1), c.rx_, false);
  c.pid_ = std::exchange(guard.pid, -1);
  c.stdin_ = std::exchange(in[1], -1);
  return c;
}

Client::Client(Client&& o) noexcept
    : rx_(std::move(o.rx_)),
      op_(std::move(o.op_)),
      pid_(std::exchange(o.pid_, -1)),
      stdin_(std::exchange(o.stdin_, -1)),
      reaped_(o.reaped_),
      status_(o.status_),
      ended_(o.ended_) {}

Client::~Client() {
  if (rx_) {
    {
      std::lock_guard g(rx_->wake_mutex);
      rx_->dropped = true;
    }
    rx_->ch.close_rx();
  }
  if (pid_ < 0) return;
  // Only an unreaped child is signalled: its process id (and group id) is still ours.
  if (!reaped_) {
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
  }
  close_fd(stdin_);
  if (!reaped_) {
    int st;
    while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
    }
  }
}

void Client::close_stdin() { close_fd(stdin_); }

std::optional<int> Client::wait() {
  if (reaped_ || pid_ < 0) return status_;
  // Wait without reaping first: while the worker is a zombie its group id is still
  // ours, so whatever it left running on our pipes can be ended safely.
  siginfo_t info{};
  int w;
  while ((w = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT)) < 0 && errno == EINTR) {
  }
  if (w == 0) ::kill(-pid_, SIGKILL);
  int st = 0;
  pid_t r;
  while ((r = ::waitpid(pid_, &st, 0)) < 0 && errno == EINTR) {
  }
  reaped_ = true;
  if (r == pid_ && WIFEXITED(st)) status_ = WEXITSTATUS(st);
  return status_;
}

std::vector<Msg> Client::poll() {
  std::vector<Msg> out;
  if (!rx_) return out;
  std::vector<std::vector<Msg>> batches;
  rx_->ch.try_recv_all(batches);
  if (!batches.empty()) {
    // The first batch becomes the result, so a frame that finds one batch moves nothing.
    size_t total = 0;
    for (const auto& b : batches) total += b.size();
    out = std::move(batches.front());
    out.reserve(total);
    for (size_t i = 1; i < batches.size(); ++i)
      for (auto& m : batches[i]) out.push_back(std::move(m));
  }
  // Both senders gone and nothing left: a value sent after the take above keeps this
  // false until the next poll has taken it.
  const bool gone = rx_->ch.drained();
  for (const Msg& m : out) {
    const Wire* w = m.event();
    if (!w) continue;
    if (const auto* d = std::get_if<Wire::JobDone>(&w->v); d && d->failure) {
      logfile::line(fmt::format("worker {} job {} failed ({}): {}", pid_, d->index, protocol::debug_name(d->failure->kind),
                                d->failure->message));
    } else if (const auto* f = std::get_if<Wire::Failed>(&w->v)) {
      logfile::line(fmt::format("worker {} ({}) failed: {}", pid_, op_, f->failure.message));
    }
  }
  if (gone && !ended_) {
    logfile::line(fmt::format("worker {} ({}) ended", pid_, op_));
    ended_ = true;
  }
  return out;
}

void clear_partial(const fs::path& folder, pid_t pid) { scratch::clear(folder, pid); }

fs::path level_path(const fs::path& folder, std::string_view map) {
  std::string_view stem = map;
  if (const size_t cut = stem.find_last_of("/\\"); cut != std::string_view::npos) stem.remove_prefix(cut + 1);
  if (stem.ends_with(".bsp")) stem.remove_suffix(4);
  // A NUL would cut the name short in the system's calls, down to the folder itself.
  if (stem.empty() || stem.find('\0') != std::string_view::npos)
    tesk::fail("the map name {} leaves no file name", tesk::text::quoted(tesk::text::lossy_utf8(map)));
  return folder / (std::string(stem) + ".tesk");
}

}  // namespace tesk_app::worker::client
