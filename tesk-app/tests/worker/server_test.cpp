// Request handling in process, with stand-ins for the mount and the bake: the job
// guard, panics outside it, the scratch folder and what the event sink sends.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>

#include "core/error.h"
#include "core/heap.h"
#include "jobs/dispatch/frontend.h"
#include "worker/server.h"

namespace {
using namespace tesk_app::worker;
using protocol::Request;
using protocol::Wire;
namespace job = tesk_bake::job;
namespace fs = std::filesystem;

// Captures emitted lines while it lives.
struct Lines {
  std::vector<std::string> lines;
  server::LineSink before;
  Lines() {
    before = server::set_line_sink([this](std::string_view l) { lines.emplace_back(l); });
  }
  ~Lines() { server::set_line_sink(before); }
  std::vector<Wire> events() const {
    std::vector<Wire> out;
    for (const auto& l : lines) {
      auto w = Wire::deserialize(l);
      EXPECT_TRUE(w) << l;
      if (w) out.push_back(std::move(*w));
    }
    return out;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& w : events()) out.emplace_back(w.name());
    return out;
  }
};

struct Folder {
  fs::path path = fs::temp_directory_path() / fmt::format("tesk-worker-test-{}", ::getpid());
  Folder() { fs::create_directories(path); }
  ~Folder() { fs::remove_all(path); }
};

// A mount that gives an empty Quake 3 file system and a bake that writes the level
// file, sends a progress event and throws what the map's name asks for.
server::Services stand_in() {
  server::Services s;
  s.open = [](const job::Source&, tesk_bake::bake::report::Options&, const job::Explicit&) {
    return tesk_bake::bake::Frontend{};
  };
  s.run = [](const tesk_bake::bake::Frontend&, const tesk_bake::bake::report::Options& o, const job::Outputs& out,
             const job::Events& ev, const job::Stills&) {
    if (o.map == "fault") throw tesk::Fault("broken invariant", "bake.cpp", 42);
    if (o.map == "error") tesk::fail("maps/error.bsp is not in the search path");
    ev(job::Event{job::Event::Progress{"light", std::numeric_limits<float>::quiet_NaN(), INFINITY}});
    std::ofstream(out.out) << "level";
    ev(job::Event{job::Event::Wrote{out.out, 5, 0.5f, 7}});
  };
  return s;
}

// The names in `dir` that a worker's scratch folder has.
std::vector<std::string> scratch_folders(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().starts_with(".tesk-partial-")) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

Request bake(const fs::path& dir, std::vector<std::string> maps) {
  Request::Bake b;
  for (auto& m : maps) {
    protocol::BakeJob j;
    j.map = m;
    j.out = (dir / (m + ".tesk")).string();
    b.jobs.push_back(j);
  }
  return Request{std::move(b)};
}

TEST(WorkerHandle, FaultInOneJobFailsOnlyThatJob) {
  Folder f;
  Lines lines;
  server::handle(bake(f.path, {"one", "fault", "three"}), stand_in());
  const auto ev = lines.events();
  std::vector<std::optional<protocol::Failure>> done;
  for (const auto& w : ev)
    if (auto* d = std::get_if<Wire::JobDone>(&w.v)) done.push_back(d->failure);
  ASSERT_EQ(done.size(), 3u);
  EXPECT_FALSE(done[0]);
  ASSERT_TRUE(done[1]);
  EXPECT_EQ(done[1]->kind, protocol::FailureKind::Panic);
  EXPECT_EQ(done[1]->message, "broken invariant at bake.cpp:42");
  EXPECT_EQ(done[1]->chain, std::vector<std::string>{done[1]->message});
  EXPECT_FALSE(done[2]);
  EXPECT_TRUE(fs::exists(f.path / "one.tesk"));
  EXPECT_TRUE(fs::exists(f.path / "three.tesk"));
  EXPECT_EQ(scratch_folders(f.path), std::vector<std::string>{});
  EXPECT_EQ(lines.names().front(), "mounted");

  // The sink made the NaN fraction a line that reads, and named the final path.
  bool progress = false, wrote = false;
  for (const auto& w : ev) {
    const auto* b = std::get_if<Wire::Bake>(&w.v);
    if (!b) continue;
    if (auto* p = std::get_if<job::Event::Progress>(&b->event.v)) {
      progress = true;
      EXPECT_EQ(p->f, 0.0f);
      EXPECT_EQ(p->at, 0.0f);
    }
    if (auto* wr = std::get_if<job::Event::Wrote>(&b->event.v)) {
      wrote = true;
      EXPECT_EQ(fs::path(wr->path).parent_path(), f.path);
    }
  }
  EXPECT_TRUE(progress && wrote);
}

TEST(WorkerHandle, JobFailuresOfEachKind) {
  Folder f;
  Lines lines;
  Request r = bake(f.path, {"error", "a"});
  auto& jobs = std::get<Request::Bake>(r.v).jobs;
  protocol::BakeJob bad_patch;
  bad_patch.options.game = "nogame";
  bad_patch.out = (f.path / "x.tesk").string();
  jobs.push_back(bad_patch);
  protocol::BakeJob no_file;
  no_file.out = (f.path / "..").string();
  jobs.push_back(no_file);
  server::handle(std::move(r), stand_in());
  std::vector<std::string> msgs;
  for (const auto& w : lines.events())
    if (auto* d = std::get_if<Wire::JobDone>(&w.v)) msgs.push_back(d->failure ? d->failure->message : "");
  ASSERT_EQ(msgs.size(), 4u);
  EXPECT_EQ(msgs[0], "maps/error.bsp is not in the search path");
  EXPECT_EQ(msgs[1], "");
  EXPECT_NE(msgs[2].find("no game called nogame"), std::string::npos) << msgs[2];
  EXPECT_EQ(msgs[3], no_file.out + " names no file");
}

// Whatever lies under the names a scratch folder had or may have is passed over: the
// job makes a fresh folder of its own, writes nothing through a planted link, leaves the
// planted things as they were and removes only its own folder.
TEST(WorkerHandle, ScratchIsMadeAnew) {
  Folder f;
  const std::string old = fmt::format(".tesk-partial-{}", ::getpid());
  const fs::path elsewhere = f.path / "elsewhere";
  fs::create_directories(elsewhere);
  for (const std::string_view what : {"folder", "link", "file"}) {
    for (const std::string& name : {old, old + "-AAAAAA"}) {
      const fs::path planted = f.path / name;
      if (what == "folder") {
        fs::create_directories(planted);
        std::ofstream(planted / "stale") << "x";
      } else if (what == "link") {
        fs::create_directory_symlink(elsewhere, planted);
      } else {
        std::ofstream(planted) << "x";
      }
    }
    const std::vector<std::string> before = scratch_folders(f.path);
    Lines lines;
    server::handle(bake(f.path, {"a"}), stand_in());
    std::optional<protocol::Failure> failure;
    size_t done = 0;
    for (const auto& w : lines.events())
      if (auto* d = std::get_if<Wire::JobDone>(&w.v)) failure = d->failure, ++done;
    EXPECT_EQ(done, 1u) << what;
    EXPECT_FALSE(failure) << what << ": " << failure->message;
    EXPECT_TRUE(fs::exists(f.path / "a.tesk")) << what;
    EXPECT_TRUE(fs::is_empty(elsewhere)) << what;
    EXPECT_EQ(scratch_folders(f.path), before) << what;
    if (what == "folder") {
      EXPECT_TRUE(fs::exists(f.path / old / "stale"));
    }
    for (const std::string& name : before) fs::remove_all(f.path / name);
  }
}

// A job whose level would be its own sidecar is refused by its own path before it is
// baked; with symbols off the same name bakes.
TEST(WorkerHandle, LevelNamedAsItsSidecarIsRefused) {
  Folder f;
  for (const bool symbols : {true, false}) {
    Lines lines;
    Request r = bake(f.path, {"a"});
    auto& j = std::get<Request::Bake>(r.v).jobs[0];
    j.out = (f.path / "a.quib").string();
    j.symbols = symbols;
    server::handle(std::move(r), stand_in());
    std::optional<protocol::Failure> failure;
    for (const auto& w : lines.events())
      if (auto* d = std::get_if<Wire::JobDone>(&w.v)) failure = d->failure;
    if (symbols) {
      ASSERT_TRUE(failure);
      EXPECT_EQ(failure->message, (f.path / "a.quib").string() +
                                      " would be both the level and its symbols sidecar: give the level a name that "
                                      "does not end in .quib");
      EXPECT_FALSE(fs::exists(f.path / "a.quib"));
    } else {
      EXPECT_FALSE(failure) << failure->message;
      EXPECT_TRUE(fs::exists(f.path / "a.quib"));
    }
    EXPECT_EQ(scratch_folders(f.path), std::vector<std::string>{});
  }
}

// A scratch folder that cannot be made names the step that failed, under "make {}".
TEST(WorkerHandle, ScratchThatCannotBeMadeSaysWhy) {
  Folder f;
  std::ofstream(f.path / "plain") << "x";
  struct Case {
    fs::path folder;      // the output's folder
    std::string failing;  // the step's message
  };
  std::vector<Case> cases{
      {f.path / "plain" / "sub", "mkdir " + (f.path / "plain").string() + ": File exists"},
      {f.path / "plain", "mkdir " + (f.path / "plain").string() + ": File exists"},
  };
  if (::geteuid() != 0) {
    // Root writes into any folder; a folder it may not write shows the system's reason.
    fs::create_directories(f.path / "shut");
    fs::permissions(f.path / "shut", fs::perms::owner_read | fs::perms::owner_exec);
    cases.push_back({f.path / "shut" / "sub" / "deeper", "mkdir " + (f.path / "shut" / "sub").string() + ": Permission denied"});
  }
  for (const Case& c : cases) {
    Lines lines;
    Request r = bake(f.path, {"a"});
    std::get<Request::Bake>(r.v).jobs[0].out = (c.folder / "a.tesk").string();
    server::handle(std::move(r), stand_in());
    std::optional<protocol::Failure> failure;
    for (const auto& w : lines.events())
      if (auto* d = std::get_if<Wire::JobDone>(&w.v)) failure = d->failure;
    ASSERT_TRUE(failure) << c.folder;
    const std::string context = fmt::format("make {}", (c.folder / fmt::format(".tesk-partial-{}-XXXXXX", ::getpid())).string());
    EXPECT_EQ(failure->message, context + ": " + c.failing) << c.folder;
  }
  if (fs::exists(f.path / "shut")) fs::permissions(f.path / "shut", fs::perms::owner_all, fs::perm_options::replace);
}

TEST(WorkerAnswer, RefusalsAndPanicsEndInFailedAndBye) {
  struct Case {
    std::string line;
    std::string message;  // part of the failure's message
    protocol::FailureKind kind;
  };
  const Case cases[] = {
      {"", "parse the request: ", protocol::FailureKind::Refused},
      {R"({"op":"list","source":{"kind":"pk3","paths":[]}} 1)", "trailing characters", protocol::FailureKind::Refused},
      {R"({"op":"probe","path":"a","problems":true})", "open a: ", protocol::FailureKind::Refused},
      {R"({"op":"krin","verb":"gc","paths":[],"maps":[],"dry_run":false})", "krin gc with 0 files is not something it does",
       protocol::FailureKind::Refused},
      {R"({"op":"bundle","levels":[],"options":{}})", "a bundle needs at least one level", protocol::FailureKind::Refused},
      {R"({"op":"shots","path":"a","shots":[]})", "no stills were asked for", protocol::FailureKind::Refused},
      {R"({"op":"shots","path":"a","shots":["thumb"]})", "open a: ", protocol::FailureKind::Refused},
      {R"({"op":"list","source":{"kind":"pk3","paths":[]}})", "mount broke at mount.cpp:9", protocol::FailureKind::Panic},
  };
  server::Services s = stand_in();
  s.open = [](const job::Source&, tesk_bake::bake::report::Options&, const job::Explicit&) -> tesk_bake::bake::Frontend {
    throw tesk::Fault("mount broke", "mount.cpp", 9);
  };
  for (const auto& c : cases) {
    Lines lines;
    int parsed = 0;
    const int status = server::answer([&] { return c.line + "\r\n"; }, s, [&] { ++parsed; });
    EXPECT_EQ(status, 1) << c.line;
    EXPECT_EQ(lines.names(), (std::vector<std::string>{"failed", "bye"})) << c.line;
    const auto ev = lines.events();
    ASSERT_EQ(ev.size(), 2u);
    const auto& f = std::get<Wire::Failed>(ev[0].v).failure;
    EXPECT_EQ(f.kind, c.kind) << c.line;
    EXPECT_NE(f.message.find(c.message), std::string::npos) << c.line << "\n  gave: " << f.message;
    EXPECT_EQ(parsed, c.line.empty() || c.line.ends_with(" 1") ? 0 : 1) << c.line;
  }
}

TEST(WorkerLog, ForwardsByLevelAndTarget) {
  using tesk::log::Level;
  struct Case {
    Level level;
    std::string_view target;
    bool forwarded;
  };
  for (const Case c : {Case{Level::Info, "tesk_bake::q3", true}, Case{Level::Info, "wgpu", false},
                       Case{Level::Warn, "wgpu", true}, Case{Level::Error, "", true}, Case{Level::Info, "tes", false},
                       Case{Level::Debug, "tesk_bake", false}, Case{Level::Trace, "tesk", false}})
    EXPECT_EQ(server::forwards(c.level, c.target), c.forwarded) << c.target;
}

TEST(WorkerSink, MakesFloatsFinite) {
  job::Event p{job::Event::Progress{"a", 2.0f, -INFINITY}};
  server::make_finite(p);
  EXPECT_EQ(std::get<job::Event::Progress>(p.v).f, 1.0f);
  EXPECT_EQ(std::get<job::Event::Progress>(p.v).at, 0.0f);
  job::Event t{job::Timings{{job::Phase{"x", NAN, INFINITY}}, NAN, std::nullopt}};
  server::make_finite(t);
  const Wire w{Wire::Bake{0, t}};
  EXPECT_TRUE(Wire::deserialize(w.to_line())) << w.to_line();
}

}  // namespace

namespace {
TEST(WorkerLog, SinkEmitsLowerCaseLevels) {
  Lines lines;
  const server::WireLog log;
  log.log(tesk::log::Record{tesk::log::Level::Warn, "wgpu", "adapter\nlost"});
  log.log(tesk::log::Record{tesk::log::Level::Info, "wgpu", "hidden"});
  log.log(tesk::log::Record{tesk::log::Level::Info, "tesk_bake::q3", "shown"});
  const auto ev = lines.events();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(std::get<Wire::Log>(ev[0].v), (Wire::Log{"warn", "adapter\nlost"}));
  EXPECT_EQ(std::get<Wire::Log>(ev[1].v), (Wire::Log{"info", "shown"}));
}
}  // namespace

namespace {
// The process's private writable memory, as the data limit counts it.
uint64_t data_bytes() {
  std::ifstream in("/proc/self/status");
  std::string key;
  uint64_t kib = 0;
  while (in >> key)
    if (key == "VmData:" && in >> kib) break;
  return kib * 1024;
}

// Blocks of each size, written and read back, in a forked child after the heap was
// prepared: with room to grow, and under a data limit that leaves no room for the
// reserve, where the allocator must carry on as it was.
TEST(WorkerHeap, AllocatorServesAfterPrepareWithAndWithoutRoom) {
  constexpr size_t MIB = size_t(1) << 20;
  struct Case {
    const char* name;
    bool limited;
    std::vector<size_t> sizes;
  };
  for (const Case& c : {Case{"room", false, {64, 4096, MIB, 16 * MIB, 40 * MIB}},
                        Case{"no room", true, {64, 4096, 256 * 1024, MIB}}}) {
    const uint64_t limit = data_bytes() + 24 * MIB;
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (c.limited) {
        const rlimit r{limit, limit};
        if (::setrlimit(RLIMIT_DATA, &r) != 0) ::_exit(3);
      }
      tesk::heap::prepare();
      for (size_t round = 0; round < 2; ++round)
        for (size_t n : c.sizes) {
          auto* p = static_cast<unsigned char*>(std::malloc(n));
          if (!p) ::_exit(4);
          std::memset(p, int(n + round) & 0xff, n);
          for (size_t i = 0; i < n; i += 4093)
            if (p[i] != ((n + round) & 0xff)) ::_exit(5);
          std::free(p);
        }
      ::_exit(0);
    }
    int st = 0;
    ASSERT_EQ(::waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << c.name << ": status " << st;
  }
}
}  // namespace

namespace {

// Standard input of a child: a file of `bytes` zero bytes (sparse, so nothing is
// written), then `tail`.
int input_file(uint64_t bytes, std::string_view tail) {
  char name[] = "/tmp/tesk-request-XXXXXX";
  const int fd = ::mkstemp(name);
  if (fd < 0) return -1;
  ::unlink(name);
  if (::ftruncate(fd, static_cast<off_t>(bytes)) != 0 ||
      ::pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(bytes)) != static_cast<ssize_t>(tail.size())) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

// The request line is read up to its cap and no further: a 4 GiB line is refused under
// "read the request" by a child whose data may grow by 128 MiB only, while a line of
// exactly the cap reads whole.
TEST(WorkerRequestLine, RefusedPastItsCapWithMemoryBounded) {
  constexpr uint64_t MIB = uint64_t(1) << 20;
  struct Case {
    const char* name;
    uint64_t bytes;
    std::string message;  // the error; empty when the line reads
  };
  const Case cases[] = {
      {"4 GiB", 4096 * MIB, "read the request: the line is longer than 16 MiB"},
      {"one past the cap", server::MAX_REQUEST + 1, "read the request: the line is longer than 16 MiB"},
      {"the cap", server::MAX_REQUEST, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int in = input_file(c.bytes, "\n{}");
    ASSERT_GE(in, 0);
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const uint64_t limit = data_bytes() + 128 * MIB;
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(out[0]);
      const rlimit r{limit, limit};
      if (::dup2(in, 0) != 0 || ::setrlimit(RLIMIT_DATA, &r) != 0) ::_exit(3);
      ::alarm(60);
      std::string said;
      try {
        const std::string line = server::read_request_line();
        if (line.size() != c.bytes + 1 || !line.ends_with('\n')) said = fmt::format("read {} bytes", line.size());
      } catch (const tesk::Error& e) {
        said = e.message();
      } catch (const std::exception& e) {
        said = std::string("threw ") + e.what();
      }
      if (::write(out[1], said.data(), said.size()) != static_cast<ssize_t>(said.size())) ::_exit(4);
      ::_exit(0);
    }
    ::close(out[1]);
    ::close(in);
    std::string said;
    char buf[256];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) said.append(buf, static_cast<size_t>(n));
    ::close(out[0]);
    int st = 0;
    ASSERT_EQ(::waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    EXPECT_EQ(said, c.message);
  }
}
