// The records of the panels the shell's frame cycle and layout touch: the Inspect view
// and the Library (from their modules), the Outliner, the New bake form, the bake run
// with its job views, and the Bundles and Blob files windows.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/channel.h"
#include "core/json.h"
#include "panels/inspect/inspect.h"
#include "panels/library/library.h"
#include "panels/outliner/outliner.h"
#include "panels/receiver.h"
#include "shell/progress.h"
#include "worker/client.h"
#include "worker/protocol.h"

namespace tesk_app::ui {

namespace bake {

struct Form {
  std::string output_dir;
  std::string author;
  std::vector<std::string> stills;
  tesk_bake::job::Preset preset = tesk_bake::job::Preset::Default;
  std::optional<worker::client::Client> listing;
  std::vector<std::string> maps;
  std::optional<std::string> listing_error;
  std::map<std::string, std::vector<tesk::BakedCamera>> cameras;  // by map name, for its next bake
};

}  // namespace bake

namespace queue {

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

struct Run {
  std::optional<worker::client::Client> worker;
  std::vector<JobView> jobs;
  std::optional<std::string> warning;
  std::string summary;
  size_t selected = 0;
  std::vector<std::pair<std::string, std::string>> log;  // (level, message)
  std::optional<std::string> banner;
  std::optional<worker::protocol::Failure> failure;
  size_t running = 0;
  size_t first_job = 0;  // the current worker's first job
  std::string engine;
  std::optional<std::filesystem::path> open;  // a written map to open
};

// The mean over the views: 1 when done, the tracker's estimate at the worker's seconds
// for a running one, 0 otherwise; 0 without views.
float overall(std::vector<JobView>& jobs, double now);

}  // namespace queue

namespace bundles {
struct Bundles {
  std::optional<worker::client::Client> worker;
  std::string target;
  std::optional<std::string> error;
  std::optional<tesk::json::Value> report;
};
}  // namespace bundles

namespace tools {
struct Tools {
  std::optional<worker::client::Client> worker;
  std::vector<std::filesystem::path> files;
  std::optional<std::filesystem::path> output;
  std::vector<std::filesystem::path> maps;
  std::vector<std::string> lines;
  std::optional<std::string> error;
};
}  // namespace tools

}  // namespace tesk_app::ui
