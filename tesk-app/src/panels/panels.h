// The records of the panels the shell's frame cycle and layout touch: the Inspect view,
// the Library, the Outliner, the New bake form, the bake run with its job views, and the
// Bundles and Blob files windows. Their panels fill them in; here they hold what the
// frame cycle reads and writes.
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
#include "shell/progress.h"
#include "worker/client.h"
#include "worker/protocol.h"

namespace tesk_app::ui {

// A receiver of one background result: a channel whose sender belongs to a thread.
template <typename T>
using Receiver = std::shared_ptr<tesk::Unbounded<T>>;

namespace inspect {

// The Properties panel's tabs in their order.
enum class Tab : uint8_t { Level, Selection, Problems, Outliner, Probe };

// What the reader opened: a level (its map name stands for the level report until the
// inspection panels bring it) or a blob-store file.
struct Opened {
  struct Level {
    std::string name;  // the level report's map name
  };
  struct Store {};
  std::variant<Level, Store> v;
};

struct EditForm {};

struct Inspect {
  Receiver<std::variant<Opened, std::string>> reader;  // a report or an error text
  std::optional<Opened> opened;
  std::optional<std::string> error;
  std::optional<worker::client::Client> probe, stills, edit;
  std::vector<std::string> probe_lines;
  std::optional<bool> probe_failed;
  std::optional<EditForm> edit_form;
  std::optional<std::string> edit_note;
  std::optional<std::string> stills_note;
  std::optional<std::filesystem::path> path;
  bool reopen = false;  // open `path` again once the stills worker has ended
  Tab tab = Tab::Level;

  bool has_level() const { return opened && std::holds_alternative<Opened::Level>(opened->v); }
  // A fresh state for `path` (the old one and its workers dropped), keeping the tab. The
  // reader thread comes with the inspection panels; until then nothing is read.
  void open(const std::filesystem::path& path);
};

}  // namespace inspect

namespace library {

struct Card {
  std::filesystem::path path;
};

struct Library {
  bool scanned = false;                // ever scanned
  Receiver<std::vector<Card>> scan;    // a scan is pending while set
  std::vector<Card> cards;
  std::string filter;
  std::set<std::filesystem::path> bundle;  // level paths chosen for bundles
  uint64_t refreshes = 0;              // scans asked for (the scan itself comes with the Library)

  // Asks for a scan over the output folder and the library folders.
  void refresh();
  // Takes the scanned cards when they arrived: drops the receiver, keeps in `bundle` only
  // paths equal, component by component, to a new card's, replaces the cards.
  void hear();
};

}  // namespace library

namespace outliner {
struct Outliner {};
}  // namespace outliner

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
