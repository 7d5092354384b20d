// The worker client: against a stand-in child that misbehaves on purpose (bytes that
// are not UTF-8, floods, a grandchild holding the pipes, a closed input), and against
// the built `tesk --worker` with the installed OpenArena data.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>

#include "core/error.h"
#include "file/level_file.h"
#include "level/blobs.h"
#include "level/build.h"
#include "logfile/logfile.h"
#include "worker/client.h"

namespace {
namespace fs = std::filesystem;
using namespace tesk_app::worker;
using client::Client;
using client::Msg;
using protocol::Request;
using protocol::Wire;
using namespace std::chrono_literals;

const std::string BASEOA = "/usr/share/games/openarena/baseoa";
// Looks for the maps pack alone; the tests that read game data skip without it.
bool have_baseoa() { return fs::exists(BASEOA + "/pak1-maps.pk3"); }

// Counts wake calls and lets the test sleep until the next one.
struct Waker {
  // Guards `calls`, because a wake can come from a thread other than the test's.
  std::mutex m;
  std::condition_variable cv;
  uint64_t calls = 0;

  // `self` must be the pointer that owns this very object, as in w->fn(w). The callback holds a
  // share of it, so a late wake still finds a live Waker after the test has let go of its own.
  std::function<void()> fn(const std::shared_ptr<Waker>& self) {
    return [self] {
      std::lock_guard g(self->m);
      ++self->calls;
      self->cv.notify_all();
    };
  }
  uint64_t count() {
    std::lock_guard g(m);
    return calls;
  }
  // `seen` is a count taken earlier. A wake that came since then makes the predicate true at once,
  // so it is not slept through. The 200 ms cap lets the caller poll again even without a wake.
  void nap(uint64_t seen) {
    std::unique_lock g(m);
    cv.wait_for(g, 200ms, [&] { return calls != seen; });
  }
};

// Polls until `done` says so or the client ended; a generous bound only keeps a broken
// build from hanging the run.
std::vector<Msg> poll_until(Client& c, const std::shared_ptr<Waker>& w, const std::function<bool(const std::vector<Msg>&)>& done = {}) {
  std::vector<Msg> all;
  const auto give_up = std::chrono::steady_clock::now() + 300s;
  while (std::chrono::steady_clock::now() < give_up) {
    // The count must be read before the poll. Read afterwards, it would already include a wake for
    // a message that arrived in between, and the nap would wait out its full time on it.
    const uint64_t seen = w->count();
    for (auto& m : c.poll()) all.push_back(std::move(m));
    // Checked after the poll, so the messages of the last poll are part of the result. `done` sees
    // everything gathered so far, not just the newest batch.
    if (c.ended() || (done && done(all))) return all;
    w->nap(seen);
  }
  // Records a failure without throwing. The caller goes on with whatever had arrived.
  ADD_FAILURE() << "the client did not end";
  return all;
}

std::vector<std::string> names(const std::vector<Msg>& msgs) {
  std::vector<std::string> out;
  // A message that is not an event is taken to be a text line, and its text is read without a
  // further check. The "text: " prefix keeps a line reading "bye" apart from the event of that
  // name.
  for (const auto& m : msgs) out.push_back(m.event() ? std::string(m.event()->name()) : "text: " + *m.text());
  return out;
}

size_t count_in_tail(const std::string& text) {
  size_t n = 0;
  // The first nine characters of a log line are skipped and the rest must equal `text` in full.
  // The size check comes first because substr throws past the end. The log is shared by the whole
  // process, so callers put the worker's pid in the text.
  for (const auto& l : tesk_app::logfile::tail()) n += l.size() >= 9 && l.substr(9) == text;
  return n;
}

size_t threads_now() {
  size_t n = 0;
  // Linux lists one entry per thread here. A thread that ends during the walk adds 0.
  for (const auto& e : fs::directory_iterator("/proc/self/task")) n += e.exists();
  return n;
}

// Waits (bounded) until this process is back to `n` threads: the readers ended.
bool threads_back_to(size_t n) {
  // 3000 steps of 10 ms bound the wait at about 30 seconds.
  for (int i = 0; i < 3000 && threads_now() > n; ++i) std::this_thread::sleep_for(10ms);
  return threads_now() <= n;
}

// Gone, or a zombie of some other parent: not running any more.
bool dead(pid_t pid) {
  for (int i = 0; i < 3000; ++i) {
    // A stat file that cannot be read means that the process is gone.
    std::ifstream stat(fmt::format("/proc/{}/stat", pid));
    std::string line;
    if (!std::getline(stat, line)) return true;
    // The command name stands in parentheses and may contain one itself, so the last one is
    // searched for. The state letter follows two characters on: in "7 (sh) Z 1" the parenthesis is
    // at 5 and the Z at 7.
    const size_t close = line.rfind(')');
    if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// Stricter than dead(): a zombie keeps its /proc entry, so for a child of this process a true
// result means it was reaped too. It looks once and does not wait.
bool proc_gone(pid_t pid) { return !fs::exists(fmt::format("/proc/{}", pid)); }

Request list_of(std::vector<std::string> paths) {
  Request::List l;
  l.source.v = tesk_bake::job::Source::Pk3{std::move(paths)};
  return Request{l};
}

Client helper(const char* mode, const std::shared_ptr<Waker>& w, uint64_t threads = 0, uint64_t memory = 0,
              const Request& r = list_of({"/x"})) {
  ::setenv("TESK_CLIENT_HELPER", mode, 1);
  // The child inherits the mode set just above, so it has to be in the environment before the
  // start. Setting another mode later does not touch a helper already running.
  return Client::start_program(TESK_CLIENT_HELPER, threads, memory, r, w->fn(w));
}

TEST(WorkerClient, EventsAndTextLinesKeepTheirOrderAndFailuresAreLoggedOnce) {
  auto w = std::make_shared<Waker>();
  Client c = helper("script", w);
  // Kept from the start, as the log lines and the /proc check below are told apart by it.
  const pid_t pid = c.pid();
  EXPECT_EQ(c.op(), "list");
  EXPECT_EQ(count_in_tail(fmt::format("worker {} started: list", pid)), 1u);
  const auto msgs = poll_until(c, w);
  // The plain line must come between the events where the helper wrote it, neither dropped nor
  // moved to the end.
  EXPECT_EQ(names(msgs), (std::vector<std::string>{"hello", "text: a library's own message", "job_done", "job_done",
                                                   "job_done", "failed", "bye"}));
  // Polls after the end return nothing. They come before the log is counted, so a failure logged
  // again by a later poll would raise the counts below above 1.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(c.poll().empty());
  EXPECT_EQ(count_in_tail(fmt::format("worker {} job 0 failed", pid)), 0u);
  // A job's failure is logged with its job number and kind. The failure of the whole run, further
  // down, carries the operation's name instead.
  EXPECT_EQ(count_in_tail(fmt::format("worker {} job 1 failed (Panic): boom at here.cpp:3", pid)), 1u);
  EXPECT_EQ(count_in_tail(fmt::format("worker {} job 2 failed (Refused): no such map", pid)), 1u);
  EXPECT_EQ(count_in_tail(fmt::format("worker {} (list) failed: no maps", pid)), 1u);
  EXPECT_EQ(count_in_tail(fmt::format("worker {} (list) ended", pid)), 1u);
  EXPECT_GE(w->count(), 2u);  // at least once for the lines and once for the end
  // The starter's end of a run: close, wait, drop. Waiting twice reaps once.
  c.close_stdin();
  EXPECT_EQ(c.wait(), 1);
  EXPECT_EQ(c.wait(), 1);
  // The entry disappears only once the child has been reaped, so this checks more than that it
  // exited.
  EXPECT_TRUE(proc_gone(pid));
}

TEST(WorkerClient, BudgetVariablesOnlyWhenNotZero) {
  const struct {
    uint64_t threads, memory;
    const char* inherited;  // TESK_BAKE_THREADS in the starter's own environment
    const char* want_threads;
    const char* want_memory;
  } cases[] = {
      {0, 0, nullptr, "threads unset", "memory unset"},
      {3, 0, nullptr, "threads 3", "memory unset"},
      {0, 12, nullptr, "threads unset", "memory 12"},
      {5, 2, "9", "threads 5", "memory 2"},
      {0, 0, "9", "threads 9", "memory unset"},
  };
  // A space and a non-ASCII letter are in the paths because the helper echoes its request line,
  // which must come back exactly as serialized.
  const Request r = list_of({"/a b", "ü"});
  for (const auto& cs : cases) {
    ::unsetenv("TESK_BAKE_MEMORY");
    // The variable is set or cleared afresh for each case, since the child starts from this
    // process's environment and would otherwise see the previous case's value.
    if (cs.inherited)
      ::setenv("TESK_BAKE_THREADS", cs.inherited, 1);
    else
      ::unsetenv("TESK_BAKE_THREADS");
    auto w = std::make_shared<Waker>();
    Client c = helper("env", w, cs.threads, cs.memory, r);
    const auto msgs = poll_until(c, w);
    // A budget that is not zero replaces an inherited value: 5 wins over "9". Zero leaves the
    // environment alone, so the last case still prints 9.
    EXPECT_EQ(names(msgs), (std::vector<std::string>{std::string("text: ") + cs.want_threads,
                                                     std::string("text: ") + cs.want_memory,
                                                     "text: request " + r.serialize()}))
        << cs.threads << " " << cs.memory;
    EXPECT_EQ(c.wait(), 0);
  }
  ::unsetenv("TESK_BAKE_THREADS");
}

TEST(WorkerClient, QuietWorkerPollsEmptyUntilItsInputCloses) {
  auto w = std::make_shared<Waker>();
  Client c = helper("quiet", w);
  // With nothing to report, poll has to return at once with an empty list instead of blocking.
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(c.poll().empty());
  EXPECT_FALSE(c.ended());
  c.close_stdin();
  // Status 2 is what the helper returns on reaching the end of its input, so it shows that the
  // worker ended by itself and was not killed.
  EXPECT_EQ(c.wait(), 2);
  EXPECT_TRUE(poll_until(c, w).empty());
  EXPECT_TRUE(c.ended());
}

// A worker started later holds none of an earlier one's pipes: closing the first one's
// input ends it while the second lives on.
TEST(WorkerClient, NoWorkerHoldsAnothersInput) {
  auto w = std::make_shared<Waker>();
  Client first = helper("quiet", w);
  Client second = helper("quiet", w);
  first.close_stdin();
  ASSERT_TRUE(dead(first.pid()));  // bounded: a held input would keep it waiting for good
  // dead() accepts a zombie and does not reap, so the exit status is still there to be collected.
  EXPECT_EQ(first.wait(), 2);
  EXPECT_FALSE(proc_gone(second.pid()));
  second.close_stdin();
  EXPECT_EQ(second.wait(), 2);
}

// Every line arrives whatever its bytes; a grandchild holding the pipes does not keep
// the readers (or itself) alive past the drop, nor past the starter's wait.
TEST(WorkerClient, FloodWithBadBytesAndAGrandchildEndsWithTheClient) {
  for (const bool child_exits : {false, true}) {
    SCOPED_TRACE(child_exits ? "child exits, starter waits" : "child sleeps, client dropped");
    if (child_exits)
      ::setenv("TESK_CLIENT_HELPER_EXIT", "1", 1);
    else
      ::unsetenv("TESK_CLIENT_HELPER_EXIT");
    // Taken before the client exists, so that threads it leaves behind show up as a surplus at the
    // end.
    const size_t threads_before = threads_now();
    auto w = std::make_shared<Waker>();
    // Declared outside the inner block because they are checked after the client has been
    // destroyed.
    pid_t pid = -1, grandchild = -1;
    uint64_t wakes_at_drop = 0;
    {
      Client c = helper("flood", w);
      pid = c.pid();
      size_t err_lines = 0, out_lines = 0;
      auto tally = [&](const std::vector<Msg>& got) {
        // Starts again from zero on every call, as poll_until passes the whole list each time and
        // adding up would count lines twice.
        err_lines = out_lines = 0;
        grandchild = -1;
        for (const auto& m : got) {
          if (!m.text()) continue;
          // "grandchild " is 11 characters long, and the number after it is the process id.
          if (m.text()->starts_with("grandchild ")) grandchild = std::stoi(m.text()->substr(11));
          if (m.text()->starts_with("err ")) ++err_lines;
          if (m.text()->starts_with("out ")) ++out_lines;
        }
        // 16384 lines of 64 bytes make up the 1 MiB on each stream. The two streams are separate
        // pipes with no fixed order between them, so all three conditions are needed before
        // stopping.
        return err_lines == 16384 && out_lines == 16384 && grandchild > 0;
      };
      const auto all = poll_until(c, w, tally);
      // The grandchild still holds both pipes, so the client does not count as ended here, even in
      // the round where the child itself exits.
      EXPECT_FALSE(c.ended());
      ASSERT_GE(all.size(), 3u);
      ASSERT_TRUE(all[0].text());
      // Each byte that cannot start a character becomes one replacement mark, hence two for
      // \xff\xfe. The \xc3 lacks its second byte and becomes one mark, while the parenthesis after
      // it is kept.
      EXPECT_EQ(*all[0].text(), "bad \uFFFD\uFFFD bytes \uFFFD(");
      // An event's form around bytes that are not UTF-8 is still a text line.
      ASSERT_TRUE(all[1].text());
      EXPECT_EQ(*all[1].text(), R"({"ev":"log","level":"info","message":")" "\uFFFD" R"("})");
      // A valid event after the damaged lines is still recognized as one.
      EXPECT_TRUE(all[2].event() && std::holds_alternative<Wire::Hello>(all[2].event()->v));
      EXPECT_EQ(err_lines, 16384u);
      EXPECT_EQ(out_lines, 16384u);
      ASSERT_GT(grandchild, 0);
      if (child_exits) {
        // The wait must return although the grandchild keeps the pipes open, and the client must
        // then reach its end.
        EXPECT_EQ(c.wait(), 0);
        poll_until(c, w);
        EXPECT_TRUE(c.ended());
      }
      wakes_at_drop = w->count();
    }
    EXPECT_TRUE(proc_gone(pid));
    // The grandchild is not this process's child and cannot be reaped here, so a zombie has to
    // count as ended.
    EXPECT_TRUE(dead(grandchild));
    EXPECT_TRUE(threads_back_to(threads_before));
    if (!child_exits) {
      // Compared after the thread count is back to where it was, when no reader is left that could
      // still send a wake.
      EXPECT_EQ(w->count(), wakes_at_drop);  // no wake after the drop
    }
  }
  ::unsetenv("TESK_CLIENT_HELPER_EXIT");
}

TEST(WorkerClient, StartFailuresLeaveNoChild) {
  // More than a pipe holds, to a child that closed its input at once.
  std::vector<std::string> paths(1024, std::string(1024, 'p'));
  auto w = std::make_shared<Waker>();
  try {
    // 1024 paths of 1024 characters come to over 1 MiB. A short request could fit in the pipe's
    // buffer before the child closed its end, and the start would then succeed.
    helper("deaf", w, 0, 0, list_of(paths));
    ADD_FAILURE() << "start did not fail";
  } catch (const tesk::Error& e) {
    // The closed pipe has to arrive as an error from write. An unhandled SIGPIPE would end the
    // test process instead.
    EXPECT_EQ(e.message(), "send the request: write: Broken pipe");
  }
  // The start threw, so there is no client to ask for the pid. It is read from the newest log
  // line: seven characters after the start of "worker ", where stoi stops at the first non-digit.
  const std::string started = tesk_app::logfile::tail().back();
  const size_t at = started.find("worker ");
  ASSERT_NE(at, std::string::npos) << started;
  const pid_t pid = std::stoi(started.substr(at + 7));
  EXPECT_TRUE(started.ends_with(" started: list")) << started;
  // Checked without waiting: a failed start must have reaped its child before it throws.
  EXPECT_TRUE(proc_gone(pid));

  try {
    // Here no process comes into being at all, and the error names the program that could not be
    // run.
    Client::start_program("/nonexistent/tesk", 0, 0, list_of({"/x"}), {});
    ADD_FAILURE() << "start did not fail";
  } catch (const tesk::Error& e) {
    EXPECT_EQ(e.message(), "start the bake worker: spawn /nonexistent/tesk: No such file or directory");
  }
}

TEST(WorkerClient, ClearPartialRemovesOnlyThatWorkersScratch) {
  const fs::path root = fs::temp_directory_path() / fmt::format("tesk-client-partial-{}", ::getpid());
  // Clears what an aborted run under the same process id may have left.
  fs::remove_all(root);
  fs::create_directories(root / ".tesk-partial-41" / "deep");
  fs::create_directories(root / ".tesk-partial-42");
  fs::create_directories(root / "outside");
  std::ofstream(root / ".tesk-partial-41" / "deep" / "x.tesk") << "x";
  std::ofstream(root / "outside" / "keep") << "k";
  // A link that bears a worker's scratch name. Removing through it would delete "keep", so the
  // link alone may go.
  fs::create_directory_symlink(root / "outside", root / ".tesk-partial-43");
  client::clear_partial(root, 41);
  client::clear_partial(root, 43);
  // No folder belongs to worker 44, and the root of the next call does not exist. Neither call may
  // throw.
  client::clear_partial(root, 44);
  client::clear_partial(root / "missing", 41);
  EXPECT_FALSE(fs::exists(root / ".tesk-partial-41"));
  EXPECT_TRUE(fs::exists(root / ".tesk-partial-42"));
  // symlink_status looks at the link itself. Plain exists would follow it and report a dangling
  // link as absent.
  EXPECT_FALSE(fs::exists(fs::symlink_status(root / ".tesk-partial-43")));
  EXPECT_TRUE(fs::exists(root / "outside" / "keep"));

  // The unique form: the worker's own folders go, unless a live worker holds one; a
  // longer process id or another tail is someone else's.
  for (const char* n : {".tesk-partial-41-a1B2c3", ".tesk-partial-41-held00", ".tesk-partial-411-a1B2c3",
                        ".tesk-partial-41-abc", ".tesk-partial-4-a1B2c3"}) {
    // The tails that may be removed are six characters long. "abc" is shorter, and 411 and 4 only
    // share digits with 41.
    fs::create_directories(root / n / "deep");
    std::ofstream(root / n / "deep" / "x.tesk") << "x";
  }
  fs::create_directory_symlink(root / "outside", root / ".tesk-partial-41-linked");
  // Plays the part of a live worker. flock locks belong to the open file, so this one conflicts
  // with a lock tried through another open, even within the same process.
  const int held = ::open((root / ".tesk-partial-41-held00").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  client::clear_partial(root, 41);
  EXPECT_FALSE(fs::exists(root / ".tesk-partial-41-a1B2c3"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(root / ".tesk-partial-41-linked")));
  EXPECT_TRUE(fs::exists(root / ".tesk-partial-41-held00" / "deep" / "x.tesk"));
  EXPECT_TRUE(fs::exists(root / ".tesk-partial-411-a1B2c3"));
  EXPECT_TRUE(fs::exists(root / ".tesk-partial-41-abc"));
  EXPECT_TRUE(fs::exists(root / ".tesk-partial-4-a1B2c3"));
  EXPECT_TRUE(fs::exists(root / "outside" / "keep"));
  ::close(held);
  // Closing the descriptor released the lock, so the same call now removes the folder it had to
  // leave before.
  client::clear_partial(root, 41);
  EXPECT_FALSE(fs::exists(root / ".tesk-partial-41-held00"));
  fs::remove_all(root);
}

TEST(WorkerClient, LevelPathStaysInItsFolder) {
  // The expected name is what follows the last slash or backslash, less one ".bsp", plus ".tesk".
  // Names with nothing left or with a null byte are refused. The null byte case gives its length,
  // since a plain C string would stop at "a/" and repeat the empty name case.
  const struct {
    std::string map;
    const char* file;  // null: refused
  } cases[] = {
      {"oa_ctf2", "oa_ctf2.tesk"},
      {"maps/oa_ctf2.bsp", "oa_ctf2.tesk"},
      {"..\\..\\evil.bsp", "evil.tesk"},
      {"../../../etc/passwd", "passwd.tesk"},
      {"/abs/name", "name.tesk"},
      {"..", "...tesk"},
      {"x.bsp.bsp", "x.bsp.tesk"},
      {"", nullptr},
      {"maps/", nullptr},
      {"a\\.bsp", nullptr},
      {".bsp", nullptr},
      {std::string("a/\0b", 4), nullptr},
  };
  for (const auto& c : cases) {
    if (c.file) {
      // ".." has to become the ordinary file name "...tesk" and not lead to the parent folder.
      EXPECT_EQ(client::level_path("/out", c.map), fs::path("/out") / c.file) << c.map;
    } else {
      EXPECT_THROW(client::level_path("/out", c.map), tesk::Error) << c.map;
    }
  }
}

// ---- the built worker ----

Client worker(const Request& r, const std::shared_ptr<Waker>& w, uint64_t threads = 0, uint64_t memory = 0) {
  return Client::start_program(TESK_EXE, threads, memory, r, w->fn(w));
}

template <typename T>
std::vector<const T*> all_of(const std::vector<Msg>& msgs) {
  // The pointers lead into `msgs`, so they are valid only while that vector lives unchanged.
  std::vector<const T*> out;
  for (const auto& m : msgs)
    if (m.event())
      if (const auto* x = std::get_if<T>(&m.event()->v)) out.push_back(x);
  return out;
}

struct Folder {
  fs::path path;
  explicit Folder(const std::string& name)
      : path(fs::temp_directory_path() / fmt::format("tesk-client-{}-{}", name, ::getpid())) {
    // Leftovers under the same name go first, since a stale scratch folder or level would mislead
    // the checks.
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~Folder() { fs::remove_all(path); }
  // The scratch folder of worker `pid`, or a path that is not there.
  fs::path scratch(pid_t pid) const {
    // The dash at the end keeps worker 41 from matching a folder of worker 411.
    const std::string prefix = fmt::format(".tesk-partial-{}-", pid);
    for (const auto& e : fs::directory_iterator(path))
      if (e.path().filename().string().starts_with(prefix)) return e.path();
    // Callers test the result with exists or is_directory, so a path that is not there serves as
    // "no scratch folder".
    return path / (prefix + "none");
  }
};

Request bake_of(const std::string& map, const fs::path& out) {
  Request::Bake b;
  b.source.v = tesk_bake::job::Source::Pk3{{BASEOA}};
  protocol::BakeJob j;
  j.map = map;
  j.out = out.string();
  j.preset = tesk_bake::job::Preset::Fast;
  // Small images and probes: the test is about the client, not the bake's quality.
  auto& o = j.options;
  o.textures_max = 64;
  o.normal_max = o.orm_max = o.emissive_max = o.sky_max = 32;
  o.lightmap_max = 512;
  o.probe_size = 8;
  o.probe_samples = 4;
  o.minimap = 64;
  b.jobs.push_back(j);
  return Request{b};
}

bool has_stage(const std::vector<Msg>& msgs) {
  // A stage event shows that baking has begun, which makes this the stop condition for cancelling
  // halfway.
  for (const auto* b : all_of<Wire::Bake>(msgs))
    if (std::holds_alternative<tesk_bake::job::Event::Stage>(b->event.v)) return true;
  return false;
}

TEST(WorkerClientBuilt, HelloCarriesTheBudgetGiven) {
  const struct {
    uint64_t threads, memory;
  } cases[] = {{3, 2}, {1, 0}};
  for (const auto& cs : cases) {
    auto w = std::make_shared<Waker>();
    // The path does not exist, so the worker greets, fails and ends quickly, and no game data is
    // needed.
    Client c = worker(list_of({"/nonexistent/pk3s"}), w, cs.threads, cs.memory);
    const auto msgs = poll_until(c, w);
    EXPECT_EQ(names(msgs), (std::vector<std::string>{"hello", "failed", "bye"}));
    const auto hello = all_of<Wire::Hello>(msgs);
    ASSERT_EQ(hello.size(), 1u);
    EXPECT_EQ(hello[0]->threads, cs.threads);
    if (cs.memory) {
      // The budget is given in GiB and reported in bytes: 2 becomes 2 << 30, or 2147483648. With 0
      // there is no number to expect, so nothing is checked.
      EXPECT_EQ(hello[0]->memory, cs.memory << 30);
    }
    EXPECT_EQ(count_in_tail(fmt::format("worker {} (list) ended", c.pid())), 1u);
    EXPECT_EQ(c.wait(), 1);
  }
}

// A budget above the cores the worker may use: the thread library, which would start
// fewer workers and say so on standard error, must write nothing on the event stream.
// The worker inherits this process's affinity, narrowed to one core while it starts.
TEST(WorkerClientBuilt, ABudgetAboveTheCoresLeavesTheEventStreamClean) {
  cpu_set_t all;
  ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
  // Core 0 may be closed to this process, so the first core in its own mask is taken.
  int first = 0;
  while (first < CPU_SETSIZE && !CPU_ISSET(first, &all)) ++first;
  ASSERT_LT(first, CPU_SETSIZE);
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  for (uint64_t threads : {2, 5}) {
    SCOPED_TRACE(threads);
    auto w = std::make_shared<Waker>();
    // A child inherits the mask of the thread that starts it. It has to be narrow at the start and
    // can be widened again right after, without changing the worker's own.
    ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
    // Optional, so that the client can be built inside the try block and live on after it.
    std::optional<Client> c;
    try {
      c.emplace(worker(list_of({"/nonexistent/pk3s"}), w, threads));
    } catch (...) {
      ::sched_setaffinity(0, sizeof all, &all);
      // The full mask is put back before the error travels on, or later tests would run on one
      // core.
      throw;
    }
    ASSERT_EQ(::sched_setaffinity(0, sizeof all, &all), 0);
    const auto msgs = poll_until(*c, w);
    // No log filter here: a stray line from a library would show up as an extra "text: " entry and
    // fail the comparison.
    EXPECT_EQ(names(msgs), (std::vector<std::string>{"hello", "failed", "bye"}));
    const auto hello = all_of<Wire::Hello>(msgs);
    ASSERT_EQ(hello.size(), 1u);
    // The greeting repeats the budget asked for, 2 or 5, although the worker has a single core.
    EXPECT_EQ(hello[0]->threads, threads);
    EXPECT_EQ(c->wait(), 1);
  }
}

TEST(WorkerClientBuilt, ListsTheInstalledMaps) {
  if (!have_baseoa()) GTEST_SKIP() << "no OpenArena data at " << BASEOA;
  auto w = std::make_shared<Waker>();
  Client c = worker(list_of({BASEOA}), w);
  const auto msgs = poll_until(c, w);
  std::vector<std::string> seq;
  for (const auto& n : names(msgs))
    if (n != "log") seq.push_back(n);
  EXPECT_EQ(seq, (std::vector<std::string>{"hello", "mounted", "list", "bye"}));
  const auto list = all_of<Wire::List>(msgs);
  ASSERT_EQ(list.size(), 1u);
  const auto& maps = list[0]->maps;
  EXPECT_NE(std::find(maps.begin(), maps.end(), "oa_ctf2"), maps.end());
  // The count announced on mounting must agree with the list sent after it.
  EXPECT_EQ(all_of<Wire::Mounted>(msgs).at(0)->maps, maps.size());
  c.close_stdin();
  EXPECT_EQ(c.wait(), 0);
}

TEST(WorkerClientBuilt, TwoBakesSideBySide) {
  if (!have_baseoa()) GTEST_SKIP() << "no OpenArena data at " << BASEOA;
  Folder f("side");
  const std::string maps[2] = {"oa_ctf2", "q3dm6ish"};
  std::shared_ptr<Waker> w[2] = {std::make_shared<Waker>(), std::make_shared<Waker>()};
  std::vector<Client> clients;
  // Both workers are started before either is polled, so the bakes overlap. Each has a budget of
  // two threads and a Waker of its own.
  for (int i = 0; i < 2; ++i) clients.push_back(worker(bake_of(maps[i], f.path / (maps[i] + ".tesk")), w[i], 2));
  std::vector<Msg> got[2];
  const auto give_up = std::chrono::steady_clock::now() + 600s;
  while (!(clients[0].ended() && clients[1].ended()) && std::chrono::steady_clock::now() < give_up) {
    // The two counts are added up because a nap can wait on one Waker only. If the sum has not
    // moved after polling both, a short sleep takes its place.
    const uint64_t seen = w[0]->count() + w[1]->count();
    for (int i = 0; i < 2; ++i)
      for (auto& m : clients[i].poll()) got[i].push_back(std::move(m));
    if (w[0]->count() + w[1]->count() == seen) std::this_thread::sleep_for(20ms);
  }
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(maps[i]);
    // The loop also ends when its ten minutes are up, so the end is asserted before the messages
    // are looked at.
    ASSERT_TRUE(clients[i].ended());
    EXPECT_EQ(names(got[i]).front(), "hello");
    EXPECT_EQ(names(got[i]).back(), "bye");
    const auto done = all_of<Wire::JobDone>(got[i]);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_FALSE(done[0]->failure) << done[0]->failure->message;
    const fs::path out = f.path / (maps[i] + ".tesk");
    // Reading the level back shows that the output is complete, not merely present.
    EXPECT_NO_THROW(tesk::file::level(tesk::file::read_resolved(out.string())));
    // A bake that succeeds leaves no scratch folder, so the lookup falls back to its missing path.
    EXPECT_FALSE(fs::exists(f.scratch(clients[i].pid())));
    EXPECT_EQ(count_in_tail(fmt::format("worker {} (bake) ended", clients[i].pid())), 1u);
    clients[i].close_stdin();
    EXPECT_EQ(clients[i].wait(), 0);
  }
}

// Cancelling: dropping mid-bake kills and reaps the worker, whose scratch folder the
// starter then clears; closing the input alone ends it with status 2.
TEST(WorkerClientBuilt, CancelMidBake) {
  if (!have_baseoa()) GTEST_SKIP() << "no OpenArena data at " << BASEOA;
  for (const bool drop : {true, false}) {
    SCOPED_TRACE(drop ? "dropped" : "input closed");
    Folder f("cancel");
    auto w = std::make_shared<Waker>();
    pid_t pid = -1;
    {
      Client c = worker(bake_of("oa_ctf2", f.path / "cut.tesk"), w);
      pid = c.pid();
      // Returns at the first stage event, while the bake still has work ahead of it.
      const auto msgs = poll_until(c, w, has_stage);
      ASSERT_TRUE(has_stage(msgs));
      // Makes sure there is something to clean up; without it the checks after the block would
      // prove nothing.
      ASSERT_TRUE(fs::is_directory(f.scratch(pid)));
      if (!drop) {
        c.close_stdin();
        EXPECT_EQ(c.wait(), 2);
        const auto rest = poll_until(c, w);
        // A cancelled worker ends without "bye", which sets it apart from a run that finished.
        EXPECT_TRUE(all_of<Wire::Bye>(rest).empty());
        EXPECT_TRUE(c.ended());
      }
    }
    EXPECT_TRUE(proc_gone(pid));
    // Neither way of cancelling removes the scratch folder, so that is left to the starter.
    EXPECT_TRUE(fs::is_directory(f.scratch(pid)));
    // Comes after the worker is gone, because clear_partial spares a folder that a live worker has
    // locked.
    client::clear_partial(f.path, pid);
    EXPECT_FALSE(fs::exists(f.scratch(pid)));
    // The target path stays empty: a cancelled bake must not leave a half-written level under its
    // final name.
    EXPECT_FALSE(fs::exists(f.path / "cut.tesk"));
  }
}

}  // namespace
