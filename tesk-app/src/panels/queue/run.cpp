/*
 * Drives a bake run through one worker at a time and formats what the Queue shows of it. A start
 * hands the worker the jobs from a given index to the end. Skip and cancel both end the worker
 * through stop, and skip then starts another for the views after the skipped one. `jobs` and
 * `bakes` run in parallel, so an index names the same job in both.
 */
#include "panels/queue/run.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "core/error.h"

namespace tesk_app::ui::queue {

namespace fs = std::filesystem;
using worker::protocol::Request;

JobView JobView::fresh(const worker::protocol::BakeJob& job, std::string_view engine, const progress::Memory& memory) {
  JobView v;
  v.map = job.map;
  v.preset = job.preset;
  v.tracker = progress::Tracker::with(memory.weights(engine, job.map, job.preset));
  return v;
}

float JobView::worker_seconds(double now) const {
  if (!started || !offset) return 0;
  double t = now - *started - double(*offset);
  return t > 0 ? float(t) : 0.0f;
}

float overall(std::vector<JobView>& jobs, double now) {
  double sum = 0;
  for (auto& j : jobs) {
    // Failed and skipped views count in full, cancelled ones as 0: one written and one cancelled
    // view give 0.5.
    if (j.state.done()) sum += 1;
    else if (j.state.kind == State::Running) sum += double(j.tracker.fraction(j.worker_seconds(now)));
  }
  return float(sum / double(std::max<size_t>(jobs.size(), 1)));
}

void Run::start(const Starter& starter, size_t first) {
  Request::Bake b;
  b.source = source;
  for (size_t i = first; i < bakes.size(); ++i) b.jobs.push_back(bakes[i].clone());
  try {
    // The new client is made before the old one is dropped, so a throw here leaves the current
    // worker and `first_job` untouched.
    auto c = starter(Request{std::move(b)}, threads, memory);
    worker.reset();
    worker.emplace(std::move(c));
    first_job = first;
    failure.reset();
  } catch (const tesk::Error& e) {
    failure = worker::protocol::Failure::refused(e);
  }
}

void Run::again(const Starter& starter, const progress::Memory& mem) {
  for (size_t i = 0; i < jobs.size() && i < bakes.size(); ++i) jobs[i] = JobView::fresh(bakes[i], engine, mem);
  log.clear();
  selected = 0;
  start(starter, 0);
}

// Leaves the view states alone; callers change them afterwards, because the folder is found
// through the view still marked Running.
void Run::stop() {
  if (!worker) return;
  std::optional<fs::path> folder;
  for (size_t i = 0; i < jobs.size(); ++i)
    if (jobs[i].state.kind == State::Running && i < bakes.size()) folder = fs::path(bakes[i].out).parent_path();
  // Read before the reset destroys the client; the clean-up needs it to name the worker.
  const pid_t pid = worker->pid();
  // Dropping the client kills the worker's group unless it was reaped, closes its
  // standard input and waits for it.
  worker.reset();
  if (folder && pid > 0) worker::client::clear_partial(*folder, pid);
}

void Run::skip(const Starter& starter) {
  auto it = std::find_if(jobs.begin(), jobs.end(), [](const JobView& v) { return v.state.kind == State::Running; });
  if (it == jobs.end()) return;
  const size_t at = size_t(it - jobs.begin());
  // Must come before the state changes, or stop would find no running view and leave the partial
  // output behind.
  stop();
  jobs[at].state = {State::Skipped, std::nullopt};
  bool rest = false;
  // Without a waiting view no worker is started, which avoids a request with no jobs.
  for (size_t i = at + 1; i < jobs.size(); ++i) rest = rest || jobs[i].state.kind == State::Waiting;
  if (rest) start(starter, at + 1);
}

void Run::cancel() {
  stop();
  for (auto& v : jobs)
    if (v.state.kind == State::Waiting || v.state.kind == State::Running) v.state = {State::Cancelled, std::nullopt};
}

std::string duration(double secs) {
  // Written as a negation so that NaN becomes 0 as well as negative values.
  if (!(secs >= 0)) secs = 0;
  if (secs < 90) return fmt::format("{:.1f}s", secs);
  // For example, 125.9 gives "2m 05s".
  const uint64_t whole = uint64_t(std::floor(secs));
  return fmt::format("{}m {:02}s", whole / 60, whole % 60);
}

std::string_view mark(State::Kind k) {
  switch (k) {
    case State::Waiting: return "\u00b7";
    case State::Running: return "\u25b6";
    case State::Written: return "\u2714";
    case State::Failed: return "\u2716";
    case State::Cancelled: return "\u2013";
    case State::Skipped: return "\u00bb";
  }
  return "";
}

Parallel parallel(double wall, std::optional<double> cpu) {
  if (!cpu) return {};
  const double r = *cpu / std::max(wall, 0.001);
  // 15 CPU seconds over a wall time of 10 give "×1.5 serial" and a warning; under 2 seconds of
  // wall time nothing warns.
  if (wall >= 2 && r < 2) return {fmt::format("\u00d7{:.1f} serial", r), true, "Long, and barely using a second core"};
  return {fmt::format("\u00d7{:.1f}", r), false, "CPU seconds per second of waiting"};
}

bool report_warns(std::string_view line) {
  std::string_view t = line;
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
  return t.starts_with("note:") || line.find("unresolved") != std::string_view::npos ||
         line.find("skipped") != std::string_view::npos;
}

std::string_view short_digest(std::string_view digest) { return digest.substr(0, std::min<size_t>(16, digest.size())); }

std::vector<std::string> failure_lines(const worker::protocol::Failure& f) {
  std::vector<std::string> out;
  if (f.chain.empty()) {
    out.push_back(f.message);
    return out;
  }
  for (size_t i = 0; i < f.chain.size(); ++i) out.push_back(std::string(2 * i, ' ') + f.chain[i]);
  return out;
}

// With a finished stage of weight 4, a current one of 10 at share 0.25 and a pending one of 6, the
// result is 7.5 + 6 = 13.5.
double seconds_left(const progress::Tracker& t, float share) {
  double left = 0;
  for (const auto& [name, w] : t.weights) {
    if (t.current && *t.current == name) continue;
    if (std::find(t.done.begin(), t.done.end(), name) != t.done.end()) continue;
    left += double(w);
  }
  if (t.current) {
    auto it = t.weights.find(*t.current);
    const double w = it == t.weights.end() ? 1.0 : double(it->second);
    left += (1.0 - double(std::clamp(share, 0.0f, 1.0f))) * w;
  }
  return left;
}

std::string worker_request(const Run& r, size_t i) {
  Request::Bake b;
  b.source = r.source;
  // An index past the end gives a request without jobs.
  if (i < r.bakes.size()) b.jobs.push_back(r.bakes[i].clone());
  return Request{std::move(b)}.serialize();
}

}  // namespace tesk_app::ui::queue
