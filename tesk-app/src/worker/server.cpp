#include "worker/server.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "core/error.h"
#include "core/heap.h"
#include "core/pool.h"
#include "core/text.h"
#include "jobs/dispatch/frontend.h"
#include "jobs/job/mount.h"
#include "worker/bundle.h"  // the bundle request
#include "scene/report/budget.h"
#include "worker/krin.h"
#include "worker/probe.h"
#include "worker/scratch.h"
#include "worker/stills.h"

// An optimised build without sanitizers ends at once after "bye"; a checked build runs
// its exit as any program does, so leaks and late faults still show.
#if defined(NDEBUG) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#if defined(__has_feature)
#if !__has_feature(address_sanitizer) && !__has_feature(thread_sanitizer) && !__has_feature(memory_sanitizer)
#define TESK_WORKER_QUICK_EXIT 1
#endif
#else
#define TESK_WORKER_QUICK_EXIT 1
#endif
#endif

namespace tesk_app::worker::server {
namespace fs = std::filesystem;
namespace job = tesk_bake::job;
namespace bake = tesk_bake::bake;
using protocol::Failure;
using protocol::Request;
using protocol::Wire;

namespace {

std::recursive_mutex g_emit;
LineSink g_sink;  // under g_emit
std::atomic<bool> g_answered{false};

// Writes all of `bytes` to `fd`, over short writes and interrupts; gives up on an error.
void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

// Standard input, read by the main thread for the request and by the watcher after it,
// one line at a time under one lock.
class Stdin {
 public:
  // One line with its line feed, or what is left before the end; none at the end itself.
  // A read error throws, and so does a line longer than `cap` bytes before its line
  // feed, once `cap` bytes are held: what comes in is never held past the cap.
  std::optional<std::string> line(size_t cap) {
    std::lock_guard lock(mutex_);
    std::string out;
    const bool any = scan([&](std::string_view part) {
      if (part.size() > cap - out.size() + (part.ends_with('\n') ? 1 : 0))
        tesk::fail("the line is longer than {} MiB", cap >> 20);
      out.append(part);
    });
    if (!any) return std::nullopt;
    return out;
  }

  // Reads past one line keeping none of it; false at the end itself.
  bool skip_line() {
    std::lock_guard lock(mutex_);
    return scan([](std::string_view) {});
  }

 private:
  // Hands the line to `take` piece by piece, its line feed with the last piece; false
  // when the input ended before any byte. Under `mutex_`.
  template <typename Take>
  bool scan(Take&& take) {
    bool any = false;
    for (;;) {
      if (pos_ == buf_.size()) {
        buf_.resize(4096);
        pos_ = 0;
        ssize_t n;
        do n = ::read(0, buf_.data(), buf_.size());
        while (n < 0 && errno == EINTR);
        if (n < 0) {
          buf_.clear();
          tesk::fail_errno("read standard input", errno);
        }
        buf_.resize(static_cast<size_t>(n));
        if (n == 0) return any;
      }
      any = true;
      const size_t start = pos_;
      while (pos_ < buf_.size() && buf_[pos_] != '\n') ++pos_;
      const bool end = pos_ < buf_.size();
      if (end) ++pos_;
      take(std::string_view(buf_.data() + start, pos_ - start));
      if (end) return true;
    }
  }

  std::mutex mutex_;
  std::string buf_;
  size_t pos_ = 0;
};

// Never destroyed: the watcher may still be blocked in it while the process exits.
Stdin& stdin_reader() {
  static Stdin* s = new Stdin;
  return *s;
}

// Ends the process when the GUI closes our input before the answer; no destructors run
// under a bake.
void watch() {
  for (;;) {
    bool ended = false;
    try {
      ended = !stdin_reader().skip_line();
    } catch (const std::exception&) {
      ended = true;
    }
    if (!ended) continue;
    if (g_answered.load()) return;
    ::_exit(2);
  }
}

}  // namespace

std::string read_request_line() {
  return tesk::with_context("read the request", [] {
    std::string line = stdin_reader().line(MAX_REQUEST).value_or("");
    if (!tesk::text::valid_utf8(line)) tesk::fail("stream did not contain valid UTF-8");
    return line;
  });
}

namespace {

// The text of whatever escaped as a panic: a Fault's own place, else what it says.
std::string panic_text(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const tesk::Fault& f) {
    return f.what();
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
  }
  return "the importer panicked";
}

float seconds_since(std::chrono::steady_clock::time_point from) {
  return job::secs_between(from, std::chrono::steady_clock::now());
}

std::string lossy(const fs::path& p) { return tesk::text::lossy_utf8(p.string()); }


bake::Frontend mount(const Services& s, const job::Source& source, bake::report::Options& options,
                     const job::Explicit& chosen) {
  return s.open(source, options, chosen);
}

void run_job(const Services& s, const job::Source& source, const bake::Frontend* shared, const protocol::BakeJob& j,
             uint64_t index) {
  bake::report::Options options;
  job::apply_preset(j.preset, options);
  j.options.apply(options);
  options.map = j.map;
  // Told by the job's own path, before anything is mounted or made.
  if (j.symbols) job::refuse_level_named_as_sidecar(j.out);

  std::optional<bake::Frontend> own;
  if (!shared) own.emplace(mount(s, source, options, j.options.explicit_choices()));
  const bake::Frontend& frontend = shared ? *shared : *own;

  const fs::path out(j.out);
  fs::path folder = out.parent_path();
  if (folder.empty()) folder = ".";
  const fs::path name = out.filename();
  if (name.empty() || name == "." || name == "..") tesk::fail("{} names no file", j.out);

  const scratch::Scratch scratch = scratch::make(folder);
  const fs::path& scratch_path = scratch.path();

  job::Outputs outputs;
  outputs.out = lossy(scratch_path / name);
  outputs.cameras = j.cameras;
  outputs.meta = j.meta;
  outputs.symbols = j.symbols;
  std::vector<std::string> moves{outputs.out};

  auto final_path = [&](const std::string& p) {
    const fs::path f = fs::path(p).filename();
    if (f.empty() || f == "." || f == "..") return p;
    return lossy(folder / f);
  };
  const job::Events events = [&](const job::Event& e) {
    Wire::Bake b{index, e};
    if (auto* sym = std::get_if<job::Event::Symbols>(&b.event.v)) {
      moves.push_back(sym->path);
      sym->path = final_path(sym->path);
    } else if (auto* w = std::get_if<job::Event::Wrote>(&b.event.v)) {
      w->path = final_path(w->path);
    }
    make_finite(b.event);
    emit(Wire{std::move(b)});
  };
  // The level still lies in the scratch folder; stores it shares lie beside its final place.
  const job::Stills shots = [&](const std::string& path, const tesk::BakedLevel& level, const tesk_bake::shots::Pose& pose,
                                const tesk_bake::shots::Options& o) {
    return stills::render(path, {folder}, level.name, pose, o);
  };
  s.run(frontend, options, outputs, events, shots);

  for (const auto& m : moves) {
    const fs::path f = fs::path(m).filename();
    if (f.empty() || f == "." || f == "..") continue;
    const fs::path to = folder / f;
    tesk::with_context(fmt::format("move {} into place", lossy(to)), [&] {
      if (::rename(m.c_str(), to.c_str()) != 0) tesk::fail_errno("rename", errno);
    });
  }
}

void handle_bake(Request::Bake& r, const Services& s) {
  std::optional<bake::Frontend> shared;
  if (!bake::engines::mounts_per_job(r.source)) {
    const auto t0 = std::chrono::steady_clock::now();
    bake::report::Options defaults;
    shared.emplace(mount(s, r.source, defaults, job::Explicit{}));
    const auto names = shared->map_names();
    emit(Wire{Wire::Mounted{names.size(), seconds_since(t0)}});
  }
  const uint64_t n = r.jobs.size();
  for (uint64_t i = 0; i < n; ++i) {
    const auto& j = r.jobs[i];
    emit(Wire{Wire::JobStart{i, n, j.map, j.out}});
    std::optional<Failure> failure;
    try {
      run_job(s, r.source, shared ? &*shared : nullptr, j, i);
    } catch (const tesk::Error& e) {
      failure = Failure::refused(e);
    } catch (...) {
      failure = Failure::panic(panic_text(std::current_exception()));
    }
    emit(Wire{Wire::JobDone{i, std::move(failure)}});
  }
}

float finite_or_zero(float x) { return std::isfinite(x) ? x : 0.0f; }

}  // namespace

void make_finite(job::Event& e) {
  std::visit(
      [](auto& ev) {
        using T = std::decay_t<decltype(ev)>;
        if constexpr (std::is_same_v<T, job::Event::Stage>) {
          ev.at = finite_or_zero(ev.at);
        } else if constexpr (std::is_same_v<T, job::Event::Progress>) {
          ev.f = std::isnan(ev.f) ? 0.0f : std::clamp(ev.f, 0.0f, 1.0f);
          ev.at = finite_or_zero(ev.at);
        } else if constexpr (std::is_same_v<T, job::Event::Shots>) {
          for (float& x : ev.pos) x = finite_or_zero(x);
          ev.yaw = finite_or_zero(ev.yaw);
          ev.pitch = finite_or_zero(ev.pitch);
          ev.fov_x = finite_or_zero(ev.fov_x);
        } else if constexpr (std::is_same_v<T, job::Timings>) {
          for (auto& p : ev.phases) {
            p.wall = finite_or_zero(p.wall);
            if (p.cpu) p.cpu = finite_or_zero(*p.cpu);
          }
          ev.total = finite_or_zero(ev.total);
        } else if constexpr (std::is_same_v<T, job::Event::Wrote>) {
          ev.secs = finite_or_zero(ev.secs);
        }
      },
      e.v);
}

LineSink set_line_sink(LineSink sink) {
  std::lock_guard lock(g_emit);
  std::swap(sink, g_sink);
  return sink;
}

void emit(const Wire& event) {
  std::string line;
  line.reserve(128);
  try {
    event.serialize(line);
  } catch (...) {
    return;
  }
  line.push_back('\n');
  std::lock_guard lock(g_emit);
  if (g_sink)
    g_sink(std::string_view(line).substr(0, line.size() - 1));
  else
    write_all(2, line);
}

bool forwards(tesk::log::Level level, std::string_view target) {
  using tesk::log::Level;
  if (level == Level::Error || level == Level::Warn) return true;
  return level == Level::Info && target.starts_with("tesk");
}

void WireLog::log(const tesk::log::Record& r) const {
  if (!enabled(r.level, r.target)) return;
  std::string level(tesk::log::level_name(r.level));
  for (char& c : level) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  emit(Wire{Wire::Log{std::move(level), std::string(r.message)}});
}

Services Services::real() {
  Services s;
  s.open = [](const job::Source& src, bake::report::Options& o, const job::Explicit& e) {
    return job::open_frontend(src, o, e);
  };
  s.run = [](const bake::Frontend& f, const bake::report::Options& o, const job::Outputs& out, const job::Events& ev,
             const job::Stills& st) { job::run_one(f, o, out, ev, st); };
  return s;
}

void handle(Request request, const Services& s) {
  std::visit(
      [&](auto& r) {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, Request::List>) {
          const auto t0 = std::chrono::steady_clock::now();
          bake::report::Options defaults;
          const bake::Frontend f = mount(s, r.source, defaults, job::Explicit{});
          auto names = f.map_names();
          emit(Wire{Wire::Mounted{names.size(), seconds_since(t0)}});
          emit(Wire{Wire::List{std::move(names)}});
        } else if constexpr (std::is_same_v<T, Request::Bake>) {
          handle_bake(r, s);
        } else if constexpr (std::is_same_v<T, Request::Probe>) {
          probe::handle(r);
        } else if constexpr (std::is_same_v<T, Request::Shots>) {
          job::OptionsPatch patch;
          patch.shots = r.shots;
          patch.shots_pose = r.pose;
          bake::report::Options o;
          patch.apply(o);
          if (o.shots.presets.empty()) tesk::fail("no stills were asked for");
          stills::answer(r.path, o);
        } else if constexpr (std::is_same_v<T, Request::Krin>) {
          krin::run(r);
        } else if constexpr (std::is_same_v<T, Request::Edit>) {
          emit(Wire{Wire::Edited{job::edit_meta(r.path, r.out, r.meta, r.origin)}});
        } else if constexpr (std::is_same_v<T, Request::Bundle>) {
          bundle::serve(r);
        } else {
          tesk::fail("this build has no {} tool yet", request.op());
        }
      },
      request.v);
}

int answer(const std::function<std::string()>& read_line, const Services& s, const std::function<void()>& parsed) {
  std::optional<Failure> failure;
  try {
    const std::string line = read_line();
    Request r = tesk::with_context("parse the request", [&] {
      std::string_view text = line;
      if (text.ends_with('\n')) text.remove_suffix(1);
      return Request::deserialize(text);
    });
    parsed();
    handle(std::move(r), s);
  } catch (const tesk::Error& e) {
    failure = Failure::refused(e);
  } catch (...) {
    failure = Failure::panic(panic_text(std::current_exception()));
  }
  int status = 0;
  if (failure) {
    emit(Wire{Wire::Failed{std::move(*failure)}});
    status = 1;
  }
  g_answered.exchange(true);
  emit(Wire{Wire::Bye{}});
  return status;
}

int serve() {
  tesk::heap::prepare();
  tesk::log::set_sink([](const tesk::log::Record& r) { WireLog{}.log(r); });
  tesk::log::set_max_level(tesk::log::Level::Info);

  // The thread library starts beside the greeting, the request and the first reads of
  // its files, which need no pool; a pool already there is kept.
  const bake::Budget& budget = bake::BUDGET.get();
  tesk::pool::start(budget.threads);

  Wire::Hello hello;
  hello.version = std::string(VERSION);
  for (auto e : job::engines()) hello.engines.emplace_back(e);
  hello.threads = budget.threads;
  hello.memory = budget.memory;
  emit(Wire{std::move(hello)});

  const int status = answer(read_request_line, Services::real(), [] { std::thread(watch).detach(); });
#if TESK_WORKER_QUICK_EXIT
  // Everything is told and every file written; tearing down the heaps, the pool and the
  // statics would only keep the client waiting for the end of our standard error.
  std::fflush(nullptr);
  ::_exit(status);
#else
  return status;
#endif
}

}  // namespace tesk_app::worker::server
