// The bake run the Queue follows: one view per map with its state and what the worker
// said about it, the run's worker, and the actions on it (start, bake again, skip,
// cancel). The frame cycle's drain fills the views from the worker's events; the
// formatting the Queue panel shows is here too, so it can be checked without a window.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "jobs/job/event.h"
#include "jobs/job/job.h"
#include "shell/progress.h"
#include "worker/client.h"
#include "worker/protocol.h"

namespace tesk_app::ui::queue {

struct State {
  enum Kind : uint8_t { Waiting, Running, Written, Failed, Cancelled, Skipped } kind = Waiting;
  std::optional<worker::protocol::Failure> failure;  // with Failed
  bool done() const { return kind == Written || kind == Failed || kind == Skipped; }
};

struct WrittenFile {
  std::string path;
  uint64_t bytes = 0;
  uint64_t identity = 0;
  float secs = 0;
};

struct JobView {
  State state;
  progress::Tracker tracker;
  std::optional<double> started;  // monotonic seconds of the app's clock
  std::optional<float> offset;    // worker seconds = seconds since `started` - offset
  std::string map;
  tesk_bake::job::Preset preset = tesk_bake::job::Preset::Default;
  std::optional<std::string> symbols;
  std::vector<tesk_bake::job::ShotRow> shots;
  std::vector<std::string> report;
  std::vector<tesk_bake::job::SectionRow> sections;
  std::optional<tesk_bake::job::Timings> timings;
  std::optional<WrittenFile> wrote;

  // A waiting view whose tracker starts from the memory's weights for the job.
  static JobView fresh(const worker::protocol::BakeJob& job, std::string_view engine, const progress::Memory& memory);
  // The worker's seconds into this job at `now`: 0 without a start or an offset.
  float worker_seconds(double now) const;
};

// Starts a worker for a request with the given thread and memory budgets (0 leaves the
// worker's own); throws tesk::Error when it cannot.
using Starter = std::function<worker::client::Client(const worker::protocol::Request&, uint64_t threads,
                                                     uint64_t memory)>;

struct Run {
  std::optional<worker::client::Client> worker;
  std::vector<JobView> jobs;                      // one view per map, in bake order
  tesk_bake::job::Source source;                  // what every job mounts
  std::vector<worker::protocol::BakeJob> bakes;   // the job of each view
  uint64_t threads = 0, memory = 0;               // the budgets at the run's start
  std::optional<std::string> warning;
  std::string summary;
  size_t selected = 0;
  std::vector<std::pair<std::string, std::string>> log;  // (level, message)
  std::optional<std::string> banner;
  std::optional<worker::protocol::Failure> failure;
  size_t running = 0;
  size_t first_job = 0;  // the current worker's first job
  std::string engine;
  std::string out;  // the output folder
  std::optional<std::filesystem::path> open;  // a written map to open ("Inspect")
  bool wants_again = false;                   // "Bake again" asked this frame

  // Starts one worker for the jobs from `first` on (a copy of the source and those
  // jobs). Success drops a worker still held, takes the new one, sets `first_job` and
  // clears `failure`; failure sets `failure` to the refusal and keeps the rest.
  void start(const Starter& starter, size_t first);
  // Every view fresh again from its own job (with the memory's weights), the log
  // emptied, `selected` 0, then a start of every job.
  void again(const Starter& starter, const progress::Memory& memory);
  // Stops the running map: its worker is ended and waited for and its scratch folder
  // removed, the view becomes Skipped, and a new worker starts with the waiting views
  // after it. Nothing without a running view.
  void skip(const Starter& starter);
  // Stops the worker the same way; running and waiting views become Cancelled.
  void cancel();

 private:
  // Ends the worker and clears the scratch folder the running view's worker left.
  void stop();
};

// The mean over the views: 1 when done, the tracker's estimate at the worker's seconds
// for a running one, 0 otherwise; 0 without views.
float overall(std::vector<JobView>& jobs, double now);

// ---- what the panel shows ----------------------------------------------------------

// "{:.1}s" below 90 s, else "{}m {:02}s" (whole minutes, seconds rounded down).
std::string duration(double secs);
// The mark of a view in the job list: "·", "▶", "✔", "✖", "–" or "»".
std::string_view mark(State::Kind k);
// The parallelism cell of a timings row: the text, whether it warns, and its hover text;
// an empty text without cpu seconds.
struct Parallel {
  std::string text;
  bool warn = false;
  std::string hover;
};
Parallel parallel(double wall, std::optional<double> cpu);
// Whether a report line is drawn in the warning colour: after its leading white space it
// begins with "note:", or it names "unresolved" or "skipped".
bool report_warns(std::string_view line);
// A digest as the sections table shows it: its first 16 characters.
std::string_view short_digest(std::string_view digest);
// The lines of a failed view's explanation: the causes indented by 2 × depth spaces, or
// the message when the chain is empty.
std::vector<std::string> failure_lines(const worker::protocol::Failure& f);
// "about {} left" for a running view: the weights of the stages neither done nor
// current, plus (1 − share) × the current stage's weight (1 when it has none).
double seconds_left(const progress::Tracker& t, float share);
// The one-line worker request that bakes job `i` alone, as the client sends it.
std::string worker_request(const Run& r, size_t i);

}  // namespace tesk_app::ui::queue
