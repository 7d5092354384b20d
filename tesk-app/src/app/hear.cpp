// The frame cycle: every background result enters the application state here, in a fixed
// order, without waiting; then the view settings are saved a second after their last change.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "app/app.h"
#include "core/path.h"
#include "core/text.h"
#include "menus/modal_size.h"

namespace tesk_app::app {

namespace fs = std::filesystem;
using worker::client::Client;
using worker::client::Msg;
using worker::protocol::Wire;

namespace {

using tesk::same_path;

template <class T>
const T* as(const Msg& m) {
  const Wire* w = m.event();
  return w ? std::get_if<T>(&w->v) : nullptr;
}

// The exit of an ended worker: its code, or "unknown" after a signal or a failed wait.
std::string exit_text(Client& c) {
  c.close_stdin();
  auto code = c.wait();
  return code && *code >= 0 && *code <= 255 ? std::to_string(*code) : "unknown";
}

void append_unique(std::vector<std::string>& list, std::string t) {
  if (std::find(list.begin(), list.end(), t) == list.end()) list.push_back(std::move(t));
}

}  // namespace

void App::logic(shell::Frame& f) {
  now = f.now;
  hear(f);
  auto& saved = settings.ui.view;  // the copy the settings file keeps
  if (viewport.view != saved) {
    saved = viewport.view;
    changed_at = now;
  } else if (!changed_at) {
    return;
  }
  const float since = float(std::max(0.0, now - *changed_at));
  if (since > 1.0f) {
    changed_at.reset();
    save_settings();
    return;
  }
  f.requests.repaint(1.1);
}

void App::hear(shell::Frame& f) {
  now = f.now;
  // 1. The Steam scan.
  if (scan)
    if (auto libs = scan->try_recv()) {
      libraries = std::move(*libs);
      scan.reset();
      resolve();
    }

  // 2. File dialogs, until the channel is empty.
  while (auto p = picks->try_recv()) {
    std::visit(
        [&](auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, Picked::OutputDir>) {
            settings.output_dir = form.output = path_text(v.path);
            save_settings(), resolve();
          } else if constexpr (std::is_same_v<T, Picked::GameDir>) {
            auto& g = settings.game(v.game);
            g.mode = settings::Mode::Manual;
            g.path = path_text(v.path);
            save_settings(), resolve();
          } else if constexpr (std::is_same_v<T, Picked::GameExtra>) {
            append_unique(settings.game(v.game).extra, path_text(v.path));
            save_settings(), resolve();
          } else if constexpr (std::is_same_v<T, Picked::Open>) {
            open_level(v.path);
          } else if constexpr (std::is_same_v<T, Picked::Library>) {
            append_unique(settings.library, path_text(v.path));
            refresh_library();
            save_settings(), resolve();
          } else if constexpr (std::is_same_v<T, Picked::BundleDir>) {
            bundles.out = path_text(v.path);
          } else if constexpr (std::is_same_v<T, Picked::ToolFiles>) {
            tools.files = std::move(v.paths);
          } else if constexpr (std::is_same_v<T, Picked::ToolOutput>) {
            tools.cache = std::move(v.path);
          } else if constexpr (std::is_same_v<T, Picked::ToolMaps>) {
            auto& m = tools.folders;
            if (std::none_of(m.begin(), m.end(), [&](const fs::path& x) { return same_path(x, v.path); }))
              m.push_back(std::move(v.path));
          }
        },
        p->v);
  }

  // 3. The New bake form's map listing. A lister that ends without an answer crashed or
  // was killed: saying so keeps it from looking like a game without maps.
  if (form.lister) {
    for (const Msg& m : form.lister->poll()) {
      if (auto* l = as<Wire::List>(m)) {
        form.map_names = l->maps;
        form.list_answered = true;
      } else if (auto* e = as<Wire::Failed>(m)) {
        form.error = e->failure.message;
        form.list_answered = true;
      }
    }
    if (form.lister->ended()) {
      if (!form.list_answered) form.error = fmt::format("the worker stopped (exit {})", exit_text(*form.lister));
      form.lister.reset();
    }
  }

  // 4. The inspect reader.
  // An open thread that ended without a result says so, instead of "Reading…" for ever.
  if (inspect.reading) {
    if (auto r = inspect.reading->try_recv()) {
      inspect.reading.reset();
      if (auto* e = std::get_if<std::string>(&*r)) inspect.error = *e;
      else inspect.opened = std::move(std::get<ui::inspect::Opened>(*r));
    } else if (inspect.reading->drained()) {
      inspect.reading.reset();
      inspect.error = "the file could not be read";
    }
  }
  // A file that opened joins the recent list; one that failed, or was replaced by
  // another open or a close, does not.
  if (opening && !inspect.reading) {
    if (inspect.path && *inspect.path == *opening && inspect.opened) opened(*opening);
    opening.reset();
  }

  // 5. The probe worker.
  if (inspect.probe) {
    for (const Msg& m : inspect.probe->poll()) {
      if (auto* t = m.text()) inspect.probe_lines.push_back(*t);
      else if (auto* l = as<Wire::Log>(m)) inspect.probe_lines.push_back(l->message);
      else if (auto* e = as<Wire::Failed>(m)) inspect.probe_lines.push_back("failed: " + e->failure.message);
      else if (auto* p = as<Wire::Probed>(m)) inspect.probe_failed = p->failed;
    }
    if (inspect.probe->ended()) inspect.probe.reset();
  }

  // 6. The metadata-edit worker.
  if (inspect.edit) {
    for (const Msg& m : inspect.edit->poll()) {
      if (auto* e = as<Wire::Failed>(m)) {
        inspect.edit_status = "Not written: " + e->failure.message;
      } else if (auto* d = as<Wire::Edited>(m)) {
        inspect.edit_status = fmt::format("Wrote {}, identity {:016x}.", d->edited.out, d->edited.identity);
        inspect.form.reset();
        level_written();  // the copy is a level of its own
      }
    }
    if (inspect.edit->ended()) inspect.edit.reset();
  }

  // 7. The stills worker. One that ends without an answer says so: the note would
  // otherwise say "Rendering stills…" for ever.
  if (inspect.stills) {
    bool answered = false;
    for (const Msg& m : inspect.stills->poll()) {
      if (auto* e = as<Wire::Failed>(m)) {
        inspect.status = "No stills: " + e->failure.message;
        answered = true;
      } else if (auto* r = as<Wire::Rendered>(m)) {
        std::string rows;
        for (const auto& s : r->shots) {
          if (!rows.empty()) rows += ", ";
          rows += fmt::format("{} {}×{}", s.preset, s.width, s.height);
        }
        inspect.status = fmt::format("Rendered {}.", rows);
        answered = true;
        level_written();  // the level's card shows the new still
      }
    }
    if (answered) stills_answered_ = true;
    if (inspect.stills->ended()) {
      if (!stills_answered_) inspect.status = fmt::format("No stills: the worker stopped (exit {})", exit_text(*inspect.stills));
      inspect.stills.reset();
      stills_answered_ = false;
      inspect.reopen = true;
    }
  }

  // 8. The library scan, and the one a write asked for while it ran.
  library.hear();
  if (library_due_ && !library.scan) {
    library_due_ = false;
    refresh_library();
  }

  // 9. The bundles worker; one that ends without a report or a failure says so.
  if (bundles.worker) {
    for (const Msg& m : bundles.worker->poll()) {
      if (auto* e = as<Wire::Failed>(m)) {
        bundles.status = e->failure.message;
        bundles.answered = true;
      } else if (auto* b = as<Wire::Bundled>(m)) {
        bundles.report = b->report;
        bundles.answered = true;
      }
    }
    if (bundles.worker->ended()) {
      if (!bundles.answered) bundles.status = fmt::format("the worker stopped (exit {})", exit_text(*bundles.worker));
      bundles.worker.reset();
    }
  }

  // 10. The blob files worker: "done" only for a worker that exited with status 0.
  if (tools.worker) {
    for (const Msg& m : tools.worker->poll()) {
      if (auto* t = m.text()) tools.output.push_back(*t);
      else if (auto* l = as<Wire::Log>(m)) tools.output.push_back(l->message);
      else if (auto* e = as<Wire::Failed>(m)) tools.error = e->failure.message;
    }
    if (tools.worker->ended()) {
      std::string code = exit_text(*tools.worker);
      if (!tools.error) {
        if (code == "0") tools.output.push_back("done");
        else tools.error = fmt::format("the worker stopped (exit {})", code);
      }
      tools.worker.reset();
    }
  }

  // 11. The bake run's worker.
  if (run && run->worker) hear_run();

  // 12. Files dropped on the window, in the order dropped.
  for (const auto& d : f.input.dropped)
    if (!d.empty()) open_level(d);

  // 13. The run's pending open.
  if (run && run->open) {
    fs::path p = std::move(*run->open);
    run->open.reset();
    open_level(p);
  }

  // 14. Reopen after stills, keeping the status and the tab (also "Probe").
  if (inspect.reopen && inspect.path) {
    auto keep = std::move(inspect.status);
    const auto tab = inspect.tab;
    const auto p = *inspect.path;
    inspect.open(p, wake, spawn);
    inspect.status = std::move(keep);
    inspect.tab = tab;
  }

  // 15. A close request while a bake runs.
  if (f.input.close_requested && run && run->worker && !close_anyway) {
    f.requests.cancel_close = true;
    modal = ui::modal::BAKE_RUNNING;
  }
}

void App::hear_run() {
  ui::queue::Run& r = *run;
  auto msgs = r.worker->poll();
  const bool ended = r.worker->ended();
  auto view_of = [&](uint64_t index) -> ui::queue::JobView* {
    uint64_t i = uint64_t(r.first_job) + index;
    return i < r.jobs.size() ? &r.jobs[size_t(i)] : nullptr;
  };
  for (const Msg& m : msgs) {
    if (auto* t = m.text()) {
      r.log.emplace_back("text", *t);
      continue;
    }
    const Wire& w = *m.event();
    std::visit(
        [&](const auto& e) {
          using T = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<T, Wire::Hello>) {
            r.banner = fmt::format("tesk {}, {} threads, {:.0f} GiB to plan with", e.version, e.threads,
                                   double(e.memory) / double(1ull << 30));
          } else if constexpr (std::is_same_v<T, Wire::Log>) {
            r.log.emplace_back(e.level, e.message);
          } else if constexpr (std::is_same_v<T, Wire::Mounted>) {
            r.log.emplace_back("info", fmt::format("opened {} maps in {:.1f}s", e.maps, double(e.secs)));
          } else if constexpr (std::is_same_v<T, Wire::JobStart>) {
            if (auto* v = view_of(e.index)) {
              v->state = {ui::queue::State::Running, std::nullopt};
              v->started = now;
              r.running = r.first_job + size_t(e.index);
              // The details follow the map being baked.
              r.selected = r.running;
            }
          } else if constexpr (std::is_same_v<T, Wire::JobDone>) {
            if (auto* v = view_of(e.index)) {
              if (e.failure) v->state = {ui::queue::State::Failed, e.failure};
              else v->state = {ui::queue::State::Written, std::nullopt};
            }
          } else if constexpr (std::is_same_v<T, Wire::Failed>) {
            r.failure = e.failure;
          } else if constexpr (std::is_same_v<T, Wire::Bake>) {
            if (auto* v = view_of(e.index)) apply(r, *v, e.event);
          }
        },
        w.v);
  }
  if (!ended) return;
  // The end of the run's worker: seen once, since the client leaves the run here.
  std::string code = exit_text(*r.worker);
  r.worker.reset();
  for (auto& v : r.jobs)
    if (v.state.kind == ui::queue::State::Running) {
      worker::protocol::Failure fail;
      fail.kind = worker::protocol::FailureKind::Panic;
      fail.message = fmt::format("the worker stopped without finishing this map (exit {})", code);
      v.state = {ui::queue::State::Failed, fail};
    }
  memory.save(folders.data);
  ++memory_saves;
  refresh_library();
}

void App::apply(ui::queue::Run& r, ui::queue::JobView& v, const tesk_bake::job::Event& ev) {
  using E = tesk_bake::job::Event;
  std::visit(
      [&](const auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, E::Stage>) {
          if (!v.offset && v.started) v.offset = float(now - *v.started) - e.at;
          v.tracker.stage(e.name, e.at);
        } else if constexpr (std::is_same_v<T, E::Progress>) {
          if (v.tracker.current && *v.tracker.current == e.name) v.tracker.reported = e.f;
          else v.tracker.stage(e.name, e.at);
        } else if constexpr (std::is_same_v<T, E::Symbols>) {
          v.symbols = e.path;
        } else if constexpr (std::is_same_v<T, E::Shots>) {
          v.shots = e.shots;
        } else if constexpr (std::is_same_v<T, E::Report>) {
          v.report = e.lines;
        } else if constexpr (std::is_same_v<T, E::Sections>) {
          v.sections = e.sections;
        } else if constexpr (std::is_same_v<T, tesk_bake::job::Timings>) {
          memory.learn(r.engine, v.map, v.preset, e);
          v.timings = e;
        } else if constexpr (std::is_same_v<T, E::Wrote>) {
          v.wrote = ui::queue::WrittenFile{e.path, e.bytes, e.identity, e.secs};
          level_written();  // each level as it is written, also in a run cancelled later
        }
      },
      ev.v);
}

}  // namespace tesk_app::app
