// Bake-timing memory and progress estimate. A bake reports named stages but not how
// long each will take, so the GUI remembers the seconds every stage took in earlier
// bakes, per engine and per map, in "progress.toml" in the per-user data folder, and a
// Tracker per job view turns them into a smooth fraction that never goes down.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "jobs/job/job.h"

namespace tesk_bake::job {
struct Timings;
}

namespace tesk_app::progress {

// Stage name to seconds.
using Stages = std::map<std::string, float>;

inline constexpr std::string_view FILE_NAME = "progress.toml";

// "{engine}/{map}/{preset}", the key of one map's entry.
std::string map_key(std::string_view engine, std::string_view map, tesk_bake::job::Preset preset);

// The 15 stage weights a job starts with when the memory knows neither its map nor its
// engine (they sum to 41 seconds).
const Stages& default_weights();

struct Memory {
  std::map<std::string, Stages> engines;  // by engine key ("q3", "source", ...)
  std::map<std::string, Stages> maps;     // by map_key
  bool operator==(const Memory&) const = default;

  // The weights a new job view starts with: a copy of the map's entry (even an empty
  // one), else of the engine's entry (even an empty one), else the defaults.
  Stages weights(std::string_view engine, std::string_view map, tesk_bake::job::Preset preset) const;

  // Takes in a job's timings: each phase's wall seconds by name (the last of a repeated
  // name wins) replace the map's entry, and move each of the engine's stages halfway
  // from its old seconds to the new ones (a new stage is taken as it is).
  void learn(std::string_view engine, std::string_view map, tesk_bake::job::Preset preset,
             const tesk_bake::job::Timings& timings);

  // The memory in a "progress.toml" text: tables `engines` and `maps` of stage tables
  // (other top-level keys ignored, a missing table empty; integers count as seconds).
  // Fails with a tesk::Error on a syntax error, a value of another kind or a key given
  // twice.
  static Memory read(std::string_view text);
  // The TOML text: `engines` then `maps`, each sub-table by key in byte order.
  std::string text() const;

  // `data_folder`/progress.toml; empty when there is no folder or the file cannot be
  // read or read as a memory. The file is never moved or rewritten.
  static Memory load(const std::optional<std::filesystem::path>& data_folder);
  // Writes the whole memory as `data_folder`/progress.toml (the folder made first), as
  // a whole file through a temporary beside it. Nothing happens without a folder; every
  // failure is silent, the file then keeps what it held.
  void save(const std::optional<std::filesystem::path>& data_folder) const;
};

// One job's progress estimate. Times are seconds since the worker began the job, the
// `at` of its stage and progress events.
struct Tracker {
  std::vector<std::string> done;                    // finished stages, in finishing order, each once
  std::vector<std::pair<std::string, float>> took;  // seconds measured per stage, first seen first
  std::optional<std::string> current;               // the running stage
  float since = 0;                                  // when `current` began
  float reported = 0;                               // the worker's fraction of `current`, 0 until reported
  Stages weights;                                   // expected seconds per stage
  float shown = 0;                                  // the last fraction returned

  // A tracker starting from `weights`, nothing done.
  static Tracker with(Stages weights);

  // The job entered stage `name` at `at`: the running stage is finished (its seconds
  // added to `took`), `name` is no longer done, gets weight 1 when it has none, and
  // runs from `at`.
  void stage(std::string_view name, float at);
  // A progress event: the fraction of the current stage when `name` is current, else
  // the start of stage `name`.
  void progress(std::string_view name, float fraction, float at);
  // The estimated fraction done at `at`, from 0 to 0.99 and never below the last
  // result: the finished stages' weights, plus the running stage's weight times its
  // reported fraction (when strictly between 0 and 1) or times 1 - e^(-t / max(w, 0.05)),
  // over the sum of all weights (at least 0.001). A NaN leaves the last result.
  float fraction(float at);
};

}  // namespace tesk_app::progress
