// One job from an opened frontend to a written level file, its sidecar and stills,
// with the events the GUI follows it by; and the metadata edit of a finished level.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/progress.h"
#include "jobs/job/event.h"
#include "jobs/job/job.h"
#include "scene/report/report.h"
#include "scene/report/shots.h"

namespace tesk {
struct BakedLevel;
struct BakedCamera;
struct BakedShot;
}  // namespace tesk
namespace tesk_bake::bake {
struct Frontend;
struct Baked;
}  // namespace tesk_bake::bake

namespace tesk_bake::job {

using Instant = std::chrono::steady_clock::time_point;

// The clock and CPU meter a job reads; tests give their own.
struct Meters {
  std::function<Instant()> now;                  // monotonic
  std::function<std::optional<float>()> cpu;     // the process's CPU seconds
  static Meters system();
};

// Seconds from `from` to `to` as f32; 0 when the clock went backwards.
float secs_between(Instant from, Instant to);

// The phase timer of one job.
struct Clock {
  std::vector<Phase> phases;  // in the order each name was first charged
  std::optional<float> cpu;
  Instant mark;
  Meters meters;

  explicit Clock(Meters m);
  // Adds the time since the last mark to the phase `name`.
  void charge(std::string_view name);
};

// What one job writes.
struct Outputs {
  std::string out;
  std::optional<std::string> minimap_out;
  std::optional<std::string> cameras_file;
  std::optional<std::vector<tesk::BakedCamera>> cameras;
  MetaPatch meta;
  bool symbols = true;
};

struct Outcome {
  bake::report::Report report;
  Timings timings;
  uint64_t identity = 0;
  uint64_t bytes = 0;  // 0 when the size did not read
};

using Stills = std::function<std::pair<std::vector<tesk::BakedShot>, std::vector<shots::Stats>>(
    const std::string& level_path, const tesk::BakedLevel& level, const shots::Pose& pose,
    const shots::Options& options)>;
using Events = std::function<void(const Event&)>;

// Bakes the options' `map` and writes it to `outputs.out`, sending each event as it is
// built. Refuses before baking options past their caps (`bake::report::check`) and, with
// symbols on, a level named as its own sidecar would be ("x.quib"). `stills` draws the stills the options ask for (the worker's GPU, or the external
// renderer of tools/shots); without one the report notes "no shots: no still renderer was
// given".
Outcome run_one(const bake::Frontend& frontend, const bake::report::Options& options, const Outputs& outputs,
                const Events& events, const Stills& stills, const Meters& meters = Meters::system());

// Refuses a level path that its symbols sidecar would share ("x.quib"), naming it.
void refuse_level_named_as_sidecar(const std::string& out);

// Writes the level to a temporary file beside `target`, syncs it and moves it into place.
void save_via_temp(const std::string& target, const tesk::BakedLevel& level);

// The section table of a written level, in table order.
std::vector<SectionRow> sections_of(const std::string& path);

// A copy of the level at `path` with `meta` applied (and, with `origin`, the source named
// as its origin), written to `out`, a different file, with its sidecar carried over (so
// an `out` named as that sidecar would be is refused when there is one).
Edited edit_meta(const std::string& path, const std::string& out, const MetaPatch& meta, bool origin);

namespace detail {
// `run_one` over any bake, so the driver can be tried without a game.
using Bake = std::function<bake::Baked(const tesk::Progress&)>;
Outcome run_baked(const Bake& bake, const bake::report::Options& options, const Outputs& outputs,
                  const Events& events, const Stills& stills, const Meters& meters);
}  // namespace detail

}  // namespace tesk_bake::job
