#include "app/app.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/error.h"
#include "logfile/logfile.h"
#include "core/text.h"
#include "menus/modal_size.h"
#include "shell/diagnostics.h"
#include "shell/pickers.h"
#include "tools/blobs/blobs.h"

namespace tesk_app::app {

namespace fs = std::filesystem;
using worker::client::Client;
using worker::client::Msg;
using worker::protocol::Wire;

std::string path_text(const fs::path& p) { return tesk::text::lossy_utf8(p.native()); }

Folders Folders::lookup() { return {logfile::config_folder(), logfile::data_folder()}; }

namespace {
// Every thread `spawn` made that has not been joined, with whether its body has ended.
// Held by a pointer that is never freed: a thread still running at exit (a file dialog
// left open) must not be destroyed joinable.
struct Spawned {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> done;
};
std::mutex spawned_mutex;
std::condition_variable spawned_done;
auto* spawned = new std::vector<Spawned>();

// Joins the threads whose bodies have ended; the caller holds the mutex.
void join_ended() {
  auto& v = *spawned;
  for (auto it = v.begin(); it != v.end();) {
    if (it->done->load()) {
      it->thread.join();
      it = v.erase(it);
    } else {
      ++it;
    }
  }
}
}  // namespace

bool settle(std::chrono::milliseconds within) {
  std::unique_lock<std::mutex> l(spawned_mutex);
  const bool all = spawned_done.wait_for(l, within, [] {
    for (const Spawned& s : *spawned)
      if (!s.done->load()) return false;
    return true;
  });
  join_ended();
  return all;
}

std::optional<std::string> spawn(std::function<void()> f) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard<std::mutex> l(spawned_mutex);
  join_ended();
  try {
    std::thread t([f = std::move(f), done] {
      try {
        f();
      } catch (const tesk::Fault& e) {
        logfile::line(fmt::format("PANIC {}:{}:0\n{}", e.file(), e.line(), e.message()));
      } catch (const std::exception& e) {
        logfile::line(fmt::format("ERROR tesk_app::app: {}", e.what()));
      } catch (...) {
        logfile::line("ERROR tesk_app::app: unknown failure");
      }
      {
        std::lock_guard<std::mutex> ended(spawned_mutex);
        done->store(true);
      }
      spawned_done.notify_all();
    });
    spawned->push_back(Spawned{std::move(t), done});
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
  return std::nullopt;
}

std::unique_ptr<App> App::create(Creation c) {
  auto app = std::make_unique<App>();
  App& a = *app;
  a.now = c.now;
  a.wake = c.wake ? std::move(c.wake) : std::function<void()>([] {});
  a.folders = Folders::lookup();
  // 1. settings; 2. the New bake form; 3. the memory.
  settings::Load load = settings::load_from(a.folders.config);
  a.settings = std::move(load.settings);
  const std::optional<std::string> unread = settings::unread_note(load);
  a.form.output = a.settings.output_dir;
  a.form.author = a.settings.author;
  a.form.stills = a.settings.stills;
  a.form.preset = a.settings.preset;
  a.memory = progress::Memory::load(a.folders.data);
  // 4, 5. The level GPU is the window's device when it has one; the viewport gets it or
  // the note.
  a.viewport = view::Viewport::create(std::move(c.gpu), a.settings.ui.view, c.now);
  a.viewport.spawn = [](std::function<void()> body) { return !spawn(std::move(body)); };
  // 6.
  a.picks = std::make_shared<tesk::Unbounded<Picked>>();
  // 7. First start: no regular settings.toml after the load (a moved-aside file counts).
  if (settings::first_start(a.folders.config)) {
    a.modal = ui::modal::SETTINGS;
    a.note = "Welcome. Check where levels go and which games were found; a game Steam does not know needs its folder.";
    // A setup that could not be read is said, not replaced unseen by a welcome.
    if (unread) a.note = *unread;
    a.save_settings();
  } else if (unread) {
    a.note = *unread;  // the file could not be moved aside
  }
  if (unread) logfile::line("WARN tesk_app::settings: " + *unread);
  // 8.
  a.rescan();
  return app;
}

void App::save_settings() {
  ++saves;
  if (auto n = settings::save_note(settings, folders.config)) note = *n;
}

void App::rescan() {
  // A new channel: a slower earlier scan sends into the dropped one and is discarded.
  auto ch = std::make_shared<tesk::Unbounded<std::vector<tesk_bake::steam::Library>>>();
  scan = ch;
  if (auto why = spawn([ch] { ch->send(games::scan_libraries()); })) {
    scan.reset();
    note = "failed to spawn thread: " + *why;
  }
}

void App::resolve() { detections = games::resolve(settings, libraries); }

void App::open_level(const fs::path& path) {
  // A blob store is only inspected; anything else (even unreadable) is a level.
  if (tesk_bake::blobs::is_krin(path)) viewport.close();
  else viewport.open(path, wake);
  // The Inspect view reads the file again, also when it is the level shown.
  inspect.open(path, wake, spawn);
  opening = path;
  settings.ui.properties = true;
  save_settings();
}

void App::opened(const fs::path& path) {
  // The recent list compares texts.
  std::string t = path_text(path);
  auto& r = settings.recent;
  r.erase(std::remove(r.begin(), r.end(), t), r.end());
  r.insert(r.begin(), t);
  if (r.size() > 10) r.resize(10);
  save_settings();
}

void App::close_level() {
  viewport.close();
  // The empty Inspect state: its worker clients go, so their children end.
  inspect.open(fs::path(), wake, spawn);
  inspect.path.reset();
}

namespace {
void dialog(App& a, pickers::Dialog d, std::function<std::optional<Picked>(std::vector<fs::path>)> make) {
  auto picks = a.picks;
  auto wake = a.wake;
  auto why = spawn([picks, wake, d = std::move(d), make = std::move(make)] {
    auto paths = pickers::show(d);
    if (paths.empty()) return;
    if (auto p = make(std::move(paths))) {
      picks->send(std::move(*p));
      wake();
    }
  });
  if (why) a.note = "failed to spawn thread: " + *why;
}
}  // namespace

void App::pick_folder(std::function<Picked(fs::path)> make) {
  dialog(*this, {pickers::Dialog::Folder, "Choose a folder", "", {}},
         [make = std::move(make)](std::vector<fs::path> p) { return std::optional<Picked>(make(std::move(p[0]))); });
}

void App::pick_file() {
  dialog(*this, {pickers::Dialog::File, "Open", "Levels and blob files", {"tesk", "krin"}},
         [](std::vector<fs::path> p) { return std::optional<Picked>(Picked{Picked::Open{std::move(p[0])}}); });
}

void App::pick_files(std::string extension) {
  dialog(*this, {pickers::Dialog::Files, "Choose files", "Blob files", {std::move(extension)}},
         [](std::vector<fs::path> p) { return std::optional<Picked>(Picked{Picked::ToolFiles{std::move(p)}}); });
}

void App::pick_cache() {
  dialog(*this, {pickers::Dialog::Files, "Choose files", "Blob files", {"krin"}},
         [](std::vector<fs::path> p) { return std::optional<Picked>(Picked{Picked::ToolOutput{std::move(p[0])}}); });
}

void App::open_folder(const fs::path& folder, bool make) {
  if (make) {
    std::error_code ec;
    fs::create_directories(folder, ec);
  }
  pickers::open_folder(folder);
}

void App::refresh_library() { library.refresh(ui::library::folders(settings), wake, spawn); }

void App::level_written() {
  // Scans of a run's quick writes are not stacked: one runs, the next follows it.
  if (library.scan) library_due_ = true;
  else refresh_library();
}

ui::inspect::Starter App::starter() {
  return [this](const worker::protocol::Request& r) { return start_worker(r); };
}

Client App::start_worker(const worker::protocol::Request& request) {
  return start_worker(request, settings.jobs, settings.memory_gib);
}

Client App::start_worker(const worker::protocol::Request& request, uint64_t threads, uint64_t memory) {
  auto w = wake;
  if (worker_program) return Client::start_program(*worker_program, threads, memory, request, w);
  return Client::start(threads, memory, request, w);
}

ui::queue::Starter App::run_starter() {
  return [this](const worker::protocol::Request& r, uint64_t threads, uint64_t memory) {
    return start_worker(r, threads, memory);
  };
}

std::string App::diagnostics() const {
  std::optional<std::string_view> gpu;
  if (viewport.adapter) gpu = *viewport.adapter;
  return diagnostics::text(gpu, libraries, detections, logfile::tail());
}

}  // namespace tesk_app::app
