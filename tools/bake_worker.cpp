// The main job: lists the maps of an OpenArena game folder (or of a Source game's
// folders) through a bake worker, bakes one of them (the one named, else the first
// listed) through a second worker, printing every event as it arrives, and reads the
// level back strictly.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/text.h"
#include "level/blobs.h"
#include "level/build.h"
#include "worker/client.h"

namespace {
namespace fs = std::filesystem;
using namespace tesk_app::worker;
using protocol::Wire;

constexpr const char* USAGE =
    "usage: tesk-bake-worker [options] [<map>]\n"
    "  <map>            the map to bake (default: the first one listed)\n"
    "options:\n"
    "  --game DIR       the game folder (default /usr/share/games/openarena/baseoa)\n"
    "  --source DIR     a Source game folder (hl2, then cstrike or tf; repeatable): a Source\n"
    "                   game in place of the Quake III one\n"
    "  --out DIR        where the level goes (default build/release/levels)\n"
    "  --tesk PATH      the tesk program to run as the worker (default: the one built with this)\n"
    "  --threads N      bake threads (default: the worker's own budget)\n"
    "  --fast           the \"fast\" preset instead of the default one\n";

// An empty source selects the Quake III folder in game, an empty map selects the first one listed,
// and threads at 0 leaves the count to the worker.
struct Args {
  std::string game = "/usr/share/games/openarena/baseoa";
  std::vector<std::string> source;  // Source folders in mount order; none: --game
  std::string out = "build/release/levels";
  std::string tesk = TESK_EXE;
  std::string map;
  uint64_t threads = 0;
  bool fast = false;
};

[[noreturn]] void usage_error(const std::string& why) {
  std::fprintf(stderr, "tesk-bake-worker: %s\n%s", why.c_str(), USAGE);
  std::exit(1);
}

Args parse(int argc, char** argv) {
  Args a;
  bool have_map = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage_error(fmt::format("{} wants a value", arg));
      return argv[++i];
    };
    if (arg == "--game") {
      a.game = value();
    } else if (arg == "--source") {
      a.source.push_back(value());
    } else if (arg == "--out") {
      a.out = value();
    } else if (arg == "--tesk") {
      a.tesk = value();
    } else if (arg == "--threads") {
      // 0 is accepted and means the same as leaving the option out.
      const auto n = tesk::text::parse_u64(value());
      if (!n) usage_error("--threads wants a whole number");
      a.threads = *n;
    } else if (arg == "--fast") {
      a.fast = true;
    } else if (arg == "-h" || arg == "--help") {
      std::fputs(USAGE, stdout);
      std::exit(0);
    } else if (arg.starts_with("-") || have_map) {
      usage_error(fmt::format("unexpected argument {}", arg));
    } else {
      a.map = std::string(arg);
      have_map = true;
    }
  }
  return a;
}

// Sleeps the main thread until a reader has something: the tool's "repaint".
struct Wake {
  std::mutex m;
  std::condition_variable cv;
  uint64_t n = 0;
  // The count changes under the lock, so a thread in nap cannot miss the change between testing n
  // and going to sleep.
  void operator()() {
    std::lock_guard g(m);
    ++n;
    cv.notify_all();
  }
  // Returns at once if n has already moved past seen, otherwise at the next call or after 500 ms.
  // With seen at 4, a message that raised n to 5 during the poll means no sleep at all. The time
  // limit lets the caller look at ended() again even if no wake comes.
  void nap(uint64_t seen) {
    std::unique_lock g(m);
    cv.wait_for(g, std::chrono::milliseconds(500), [&] { return n != seen; });
  }
  uint64_t count() {
    std::lock_guard g(m);
    return n;
  }
};

// Kinds without a branch of their own, including the other bake events, fall through to the last
// line and print in their wire form.
void print_event(const Wire& w) {
  if (const auto* b = std::get_if<Wire::Bake>(&w.v)) {
    namespace job = tesk_bake::job;
    if (const auto* r = std::get_if<job::Event::Report>(&b->event.v)) {
      for (const auto& l : r->lines) fmt::print("{}\n", l);
      return;
    }
    if (const auto* s = std::get_if<job::Event::Stage>(&b->event.v)) {
      fmt::print("[{:7.2f}s] {}\n", s->at, s->name);
      return;
    }
    if (const auto* p = std::get_if<job::Event::Progress>(&b->event.v)) {
      // f is a fraction: 0.42 prints as 42%.
      fmt::print("[{:7.2f}s] {} {:.0f}%\n", p->at, p->name, p->f * 100.0f);
      return;
    }
  } else if (const auto* l = std::get_if<Wire::Log>(&w.v)) {
    fmt::print("{}: {}\n", l->level, l->message);
    return;
  } else if (const auto* list = std::get_if<Wire::List>(&w.v)) {
    fmt::print("list: {} maps\n", list->maps.size());
    for (const auto& m : list->maps) fmt::print("  {}\n", m);
    return;
  }
  fmt::print("{}\n", w.to_line());
}

// Runs one request to its end, printing what arrives; returns every event and the
// worker's exit status.
std::pair<std::vector<Wire>, std::optional<int>> run(const Args& a, const protocol::Request& r) {
  // The callback holds its own share of the Wake, so a late call from the client still finds it
  // alive.
  auto wake = std::make_shared<Wake>();
  client::Client c = client::Client::start_program(a.tesk, a.threads, 0, r, [wake] { (*wake)(); });
  std::vector<Wire> events;
  while (!c.ended()) {
    // Read before poll: a message that arrives while the loop is printing makes the count differ
    // from seen, and nap returns at once. Read afterwards, that message would wait for the time
    // limit.
    const uint64_t seen = wake->count();
    for (auto& m : c.poll()) {
      if (const Wire* w = m.event()) {
        print_event(*w);
        events.push_back(*w);
      } else {
        fmt::print("worker: {}\n", *m.text());
      }
    }
    std::fflush(stdout);
    // The poll may have taken the last message, in which case there is nothing left to sleep for.
    if (!c.ended()) wake->nap(seen);
  }
  // Closed before the wait, so that a worker still reading its input sees the end of it while this
  // side blocks.
  c.close_stdin();
  const auto status = c.wait();
  fmt::print("worker {} ({}) exit status: {}\n", c.pid(), c.op(), status ? std::to_string(*status) : "unknown");
  return {std::move(events), status};
}

// Gives the first failure in order of arrival, from either a failed request or a job that finished
// with one. A JobDone without a failure is passed over.
std::optional<protocol::Failure> failure_of(const std::vector<Wire>& events) {
  for (const auto& w : events) {
    if (const auto* f = std::get_if<Wire::Failed>(&w.v)) return f->failure;
    if (const auto* d = std::get_if<Wire::JobDone>(&w.v); d && d->failure) return d->failure;
  }
  return std::nullopt;
}

// Each step throws on failure and main prints the message. Listing runs even when a map was named,
// so a folder that cannot be read stops the job before any bake starts.
int main_job(const Args& a) {
  tesk_bake::job::Source source;
  if (a.source.empty()) source.v = tesk_bake::job::Source::Pk3{{a.game}};
  else source.v = tesk_bake::job::Source::Source1{a.source};
  // Used only in messages.
  const std::string from = a.source.empty() ? a.game : fmt::format("{}", fmt::join(a.source, ", "));

  std::string map = a.map;
  {
    const auto [events, status] = run(a, protocol::Request{protocol::Request::List{source}});
    // Tested before the exit status, so the worker's own message is shown in preference to the
    // general one below.
    if (const auto f = failure_of(events)) tesk::fail("list the maps of {}: {}", from, f->message);
    // An empty status also differs from 0, so an unknown exit counts as a failure.
    if (status != 0) tesk::fail("the list worker ended without its answer");
    const Wire::List* list = nullptr;
    // If several lists arrive, the last one is used. The pointer refers into events and is valid
    // only within this block, so the name is copied out to map.
    for (const auto& w : events)
      if (const auto* l = std::get_if<Wire::List>(&w.v)) list = l;
    // An empty list is an error even for a named map, but a named map is not looked up in the
    // list.
    if (!list || list->maps.empty()) tesk::fail("{} holds no maps", from);
    if (map.empty()) map = list->maps.front();
  }

  const fs::path out = client::level_path(a.out, map);
  std::error_code ec;
  // A folder that already exists sets no error, which is why ec is tested and not the return
  // value.
  fs::create_directories(a.out, ec);
  if (ec) tesk::fail("make {}: {}", a.out, ec.message());

  protocol::BakeJob job;
  job.map = map;
  job.out = out.string();
  job.symbols = true;
  job.preset = a.fast ? tesk_bake::job::Preset::Fast : tesk_bake::job::Preset::Default;
  fmt::print("baking {} into {}\n", map, job.out);
  const auto [events, status] = run(a, protocol::Request{protocol::Request::Bake{source, {job}}});
  if (const auto f = failure_of(events)) tesk::fail("bake {}: {}", map, f->message);
  if (status != 0) tesk::fail("the bake worker ended without finishing {}", map);

  // The decoding is the point: a level that cannot be read or decoded throws here, with the path
  // added to the message, and the result itself is not needed.
  const tesk::BakedLevel level = tesk::with_context(fmt::format("read back {}", job.out), [&] {
    return tesk::file::level(tesk::file::read_resolved(job.out));
  });
  (void)level;
  fmt::print("read back {}: {} bytes, every section decoded, the model valid\n", job.out, fs::file_size(out));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const Args a = parse(argc, argv);
  try {
    return main_job(a);
  } catch (const std::exception& e) {
    // Flushes the events printed so far, so that they come before the error when both streams go
    // to one place.
    std::fflush(stdout);
    std::fprintf(stderr, "tesk-bake-worker: %s\n", tesk::describe_exception(std::current_exception()).c_str());
    return 1;
  }
}
