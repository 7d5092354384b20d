// A stand-in worker for the client's tests and benchmark. TESK_CLIENT_HELPER picks what
// it does; it is always started as "<path> --worker", like the real one.
//   script   a fixed sequence of events with a line that is not one among them; exit 1
//   env      prints the budget variables and the request line on stdout; exit 0
//   quiet    says nothing and waits for its input to close; exit 2
//   deaf     closes its input at once and sleeps
//   flood    a line that is not UTF-8, an event, 1 MiB of lines on each stream, then a
//            grandchild that keeps both pipes and sleeps; sleeps itself, or exits 0 when
//            TESK_CLIENT_HELPER_EXIT is set
//   events   TESK_CLIENT_HELPER_COUNT copies of one bake progress event; exit 0
//   lines    reads its request line, writes TESK_CLIENT_HELPER_LINES on stderr as given
//            (events among them), then ends
//            with TESK_CLIENT_HELPER_STATUS, or by TESK_CLIENT_HELPER_SIGNAL when set.
//            With TESK_CLIENT_HELPER_REQUEST it first appends the request line to that
//            file; with TESK_CLIENT_HELPER_PARTIAL it makes a scratch folder there named
//            as a baking worker names its own; with TESK_CLIENT_HELPER_HOLD it waits to
//            be killed after the lines.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "core/error.h"
#include "worker/protocol.h"

namespace {
using namespace tesk_app::worker::protocol;

void write_all(int fd, std::string_view s) {
  while (!s.empty()) {
    const ssize_t n = ::write(fd, s.data(), s.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      std::_Exit(3);
    }
    s.remove_prefix(static_cast<size_t>(n));
  }
}

void say(int fd, const Wire& w) { write_all(fd, w.to_line() + "\n"); }

std::string read_line() {
  std::string line;
  char c;
  while (::read(0, &c, 1) == 1 && c != '\n') line.push_back(c);
  return line;
}

[[noreturn]] void sleep_forever() {
  for (;;) ::pause();
}

// 1 MiB of 64-byte lines, numbered.
void megabyte(int fd, const char* tag) {
  std::string block;
  for (int i = 0; i < 16384; ++i) {
    std::string l = std::string(tag) + " " + std::to_string(i) + " ";
    l.resize(63, '.');
    block += l;
    block.push_back('\n');
  }
  write_all(fd, block);
}

}  // namespace

int main() {
  const char* m = std::getenv("TESK_CLIENT_HELPER");
  const std::string mode = m ? m : "";
  if (mode == "lines") {
    // Read first, as a worker does: a helper that ended before the client had sent the
    // request would fail the start with a broken pipe, as a deaf worker should.
    const std::string line = read_line() + "\n";
    if (const char* file = std::getenv("TESK_CLIENT_HELPER_REQUEST")) {
      if (FILE* f = std::fopen(file, "a")) {
        std::fwrite(line.data(), 1, line.size(), f);
        std::fclose(f);
      }
    }
    if (const char* folder = std::getenv("TESK_CLIENT_HELPER_PARTIAL")) {
      const std::string dir = std::string(folder) + "/.tesk-partial-" + std::to_string(::getpid()) + "-helper";
      ::mkdir(dir.c_str(), 0777);
      const std::string inside = dir + "/half.bin";
      if (FILE* f = std::fopen(inside.c_str(), "w")) std::fclose(f);
    }
    const char* lines = std::getenv("TESK_CLIENT_HELPER_LINES");
    write_all(2, lines ? lines : "");
    if (std::getenv("TESK_CLIENT_HELPER_HOLD")) sleep_forever();
    if (const char* sig = std::getenv("TESK_CLIENT_HELPER_SIGNAL")) {
      std::signal(std::atoi(sig), SIG_DFL);
      ::raise(std::atoi(sig));
    }
    const char* st = std::getenv("TESK_CLIENT_HELPER_STATUS");
    return st ? std::atoi(st) : 0;
  }
  if (mode == "script") {
    read_line();
    say(2, Wire{Wire::Hello{1, "0.12.0", {"q3"}, 2, 1024}});
    write_all(2, "a library's own message\n");
    say(2, Wire{Wire::JobDone{0, std::nullopt}});
    say(2, Wire{Wire::JobDone{1, Failure::panic("boom at here.cpp:3")}});
    say(2, Wire{Wire::JobDone{2, Failure::refused(tesk::Error("no such map"))}});
    say(2, Wire{Wire::Failed{Failure::refused(tesk::Error("no maps"))}});
    say(2, Wire{Wire::Bye{}});
    return 1;
  }
  if (mode == "env") {
    const char* t = std::getenv("TESK_BAKE_THREADS");
    const char* mem = std::getenv("TESK_BAKE_MEMORY");
    write_all(1, std::string("threads ") + (t ? t : "unset") + "\n");
    write_all(1, std::string("memory ") + (mem ? mem : "unset") + "\n");
    write_all(1, "request " + read_line() + "\n");
    return 0;
  }
  if (mode == "quiet") {
    char buf[4096];
    while (::read(0, buf, sizeof buf) > 0) {
    }
    return 2;
  }
  if (mode == "deaf") {
    ::close(0);
    sleep_forever();
  }
  if (mode == "flood") {
    read_line();
    write_all(2, "bad \xff\xfe bytes \xc3(\n");
    write_all(2, "{\"ev\":\"log\",\"level\":\"info\",\"message\":\"\xff\"}\n");
    say(2, Wire{Wire::Hello{}});
    megabyte(2, "err");
    megabyte(1, "out");
    const pid_t g = ::fork();
    if (g == 0) sleep_forever();
    write_all(2, "grandchild " + std::to_string(g) + "\n");
    if (std::getenv("TESK_CLIENT_HELPER_EXIT")) return 0;
    sleep_forever();
  }
  if (mode == "events") {
    read_line();
    const char* c = std::getenv("TESK_CLIENT_HELPER_COUNT");
    const long n = c ? std::atol(c) : 0;
    const tesk_bake::job::Event e{tesk_bake::job::Event::Progress{"sky", 0.25f, 12.5f}};
    const std::string line = Wire{Wire::Bake{3, e}}.to_line() + "\n";
    std::string block;
    for (long i = 0; i < n; ++i) {
      block += line;
      if (block.size() >= (1u << 16)) {
        write_all(2, block);
        block.clear();
      }
    }
    write_all(2, block);
    say(2, Wire{Wire::Bye{}});
    return 0;
  }
  std::fprintf(stderr, "unknown helper mode %s\n", mode.c_str());
  return 4;
}
