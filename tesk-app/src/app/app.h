// The application object: every piece of GUI state for the life of the window, its
// creation at start-up, the frame cycle that drains the background channels (`logic`,
// `hear`) and the drawing pass (`ui`: shortcuts, panels, the open dialog).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "panels/panels.h"
#include "panels/properties/properties.h"
#include "readers/steam/steam.h"
#include "shell/games.h"
#include "shell/progress.h"
#include "shell/settings.h"
#include "shell/window/frame.h"
#include "viewport/core/viewport.h"

namespace tesk_app::app {

// The outcome of one file or folder dialog, applied by the frame cycle.
struct Picked {
  struct OutputDir { std::filesystem::path path; };
  struct GameDir { std::string game; std::filesystem::path path; };
  struct GameExtra { std::string game; std::filesystem::path path; };
  struct Open { std::filesystem::path path; };
  struct Library { std::filesystem::path path; };
  struct BundleDir { std::filesystem::path path; };
  struct ToolFiles { std::vector<std::filesystem::path> paths; };
  struct ToolOutput { std::filesystem::path path; };
  struct ToolMaps { std::filesystem::path path; };
  std::variant<OutputDir, GameDir, GameExtra, Open, Library, BundleDir, ToolFiles, ToolOutput, ToolMaps> v;
};

// The per-user folders of `tesk`: config (settings.toml) and data (progress.toml, the log).
struct Folders {
  std::optional<std::filesystem::path> config, data;
  static Folders lookup();  // by XDG, from the environment now
};

// What the window shell hands the creation step.
struct Creation {
  std::optional<tesk_render::gpu::Gpu> gpu;  // the window's device; none on OpenGL
  double now = 0;                            // the monotonic clock
  std::function<void()> wake;                // asks the window for a frame; any thread
};

struct App {
  settings::Settings settings;
  progress::Memory memory;
  std::vector<tesk_bake::steam::Library> libraries;
  games::Detections detections;
  ui::Receiver<std::vector<tesk_bake::steam::Library>> scan;
  ui::bake::Form form;
  std::optional<ui::queue::Run> run;
  ui::inspect::Inspect inspect;
  ui::library::Library library;
  view::Viewport viewport;
  ui::bundles::Bundles bundles;
  ui::tools::Tools tools;
  std::shared_ptr<tesk::Unbounded<Picked>> picks;
  ui::properties::ProblemsState problems;
  ui::outliner::Outliner outliner;
  std::optional<std::string> note;
  std::optional<double> changed_at;
  bool close_anyway = false;
  std::optional<uint8_t> modal;
  std::optional<std::filesystem::path> opening;  // joins the recent list once the Inspect view read it

  // What the shell gives every part of the frame.
  Folders folders;
  std::function<void()> wake;
  double now = 0;          // this frame's monotonic clock
  uint64_t saves = 0;         // settings saves so far (tests count them)
  uint64_t memory_saves = 0;  // "progress.toml" writes so far

  // The start-up: settings, memory, the level GPU, the viewport, the first start, the
  // first Steam scan. Never fails.
  static std::unique_ptr<App> create(Creation c);

  // The frame cycle: `hear`, then the debounced save of the view settings.
  void logic(shell::Frame& f);
  void hear(shell::Frame& f);
  // The drawing pass: the shortcut pass (call before the toolkit's frame, see `shortcuts`),
  // the panels, the central area, the open dialog.
  void ui(shell::Frame& f);
  // Runs this frame's shortcuts; consumed presses are marked in `f.input`.
  void shortcuts(shell::Frame& f);

  // Shows a folder (or file) dialog on a thread of its own; the chosen path comes back on
  // `picks` as what `make` turns it into. Cancelling sends nothing.
  void pick_folder(std::function<Picked(std::filesystem::path)> make);
  // Levels and blob files for Open.
  void pick_file();
  // Several blob files (`extension`, e.g. "krin") as one `ToolFiles`.
  void pick_files(std::string extension);
  // The Blob files window's cache: the blob-file picker, the first file taken.
  void pick_cache();
  // Opens a folder with the desktop's handler (`make` first creates it).
  void open_folder(const std::filesystem::path& folder, bool make);

  // Writes the settings now; a failure becomes the status note.
  void save_settings();
  // Starts a Steam scan whose result replaces any pending one.
  void rescan();
  // Detects every game again from the settings and the last scanned libraries.
  void resolve();
  // Everything that opens a file ends here. The file joins the recent list once it has
  // opened (see `opening`).
  void open_level(const std::filesystem::path& path);
  // Empties the viewport and the Inspect view; the recent list and switches stay.
  void close_level();
  // Starts a worker for `request` with the settings' budget and this window's wake.
  // Throws `tesk::Error` when it cannot start. Tests point `worker_program` elsewhere.
  worker::client::Client start_worker(const worker::protocol::Request& request);
  // The same with the given budgets (a bake run keeps those of its start).
  worker::client::Client start_worker(const worker::protocol::Request& request, uint64_t threads, uint64_t memory);
  // `start_worker` as the run's actions take it.
  ui::queue::Starter run_starter();
  // `start_worker` as the panels take it.
  ui::inspect::Starter starter();
  // A Library scan over the settings' folders.
  void refresh_library();
  // A worker wrote a level: a Library scan now, or once the running one has ended.
  void level_written();
  std::optional<std::string> worker_program;
  // The diagnostics text.
  std::string diagnostics() const;
  // Whether levels can be drawn in this window.
  bool level_gpu() const { return viewport.gpu.has_value(); }
  // The overall fraction the Queue showed last.
  float queue_fraction() const { return last_overall_; }

 private:
  void hear_run();
  // Puts a file that opened first in the recent list (at most 10) and saves.
  void opened(const std::filesystem::path& path);
  void apply(ui::queue::Run& run, ui::queue::JobView& view, const tesk_bake::job::Event& event);
  // Panel sizes the user dragged: in memory only.
  struct Layout {
    float library = 300, properties = 400, queue = 280;
  } layout_;
  float last_overall_ = 0;
  bool stills_answered_ = false;  // the current stills worker sent its answer
  bool library_due_ = false;      // a write came while a scan ran
};

// Starts a thread that runs `f`, catching every error it throws (logged, a fault with
// "PANIC"); nobody waits for it but `settle`. The reason when the thread could not be made.
std::optional<std::string> spawn(std::function<void()> f);
// Waits up to `within` until no thread of `spawn` runs and joins those that ended; false
// when one still runs. The process ends through its static destructors, which a scan
// still running (or still exiting) would race.
bool settle(std::chrono::milliseconds within);

// A path as UTF-8 text for settings and messages, invalid bytes replaced.
std::string path_text(const std::filesystem::path& p);

}  // namespace tesk_app::app
