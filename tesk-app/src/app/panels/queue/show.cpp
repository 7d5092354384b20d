/*
 * Draws the Queue panel for the run held in `a.run`: a bar with buttons on top, then job list,
 * details and log side by side. The list stores the picked index in the run, and the details pane
 * reads it in the same frame. A job's pane shows live progress while it bakes, and whatever
 * results, timings and report lines it has gathered. Skip, Cancel and Bake again are noted while
 * drawing and acted on at the end, after the jobs and log have been read.
 */
#include "app/panels/queue/show.h"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "app/app.h"
#include "menus/modal_size.h"
#include "panels/look.h"
#include "panels/sections.h"
#include "shell/pickers.h"
#include "shell/ui/helpers.h"
#include "shell/window/frame.h"

namespace tesk_app::ui::queue {

namespace {

// What the user asked for in this frame, done after the panel is drawn.
struct Asked {
  bool again = false, skip = false, cancel = false;
};

// ImGui takes a negative width as a distance from the right edge and zero as its default, so the
// width is held to at least 1. A panel 150 wide passes 150 - 190 = -40 and gets a bar of 1. A
// height of 0 is left to ImGui's default.
void queue_bar(float fraction, float width, float height) {
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 2);
  const std::string pct = fmt::format("{:.0f}%", double(std::clamp(fraction, 0.0f, 1.0f)) * 100);
  ImGui::ProgressBar(std::clamp(fraction, 0.0f, 1.0f), ImVec2(std::max(1.0f, width), height), pct.c_str());
  ImGui::PopStyleVar();
}

// Keeps a scrolled list at its end while the user has not scrolled away from it.
void queue_stick(bool was_at_end) {
  if (was_at_end) ImGui::SetScrollHereY(1.0f);
}

// The clipper submits only the rows in view, so a long run costs no more per frame than a short
// one.
void job_list(Run& r) {
  ImGuiListClipper clip;
  clip.Begin(int(r.jobs.size()));
  while (clip.Step())
    for (int i = clip.DisplayStart; i < clip.DisplayEnd; ++i) {
      const JobView& v = r.jobs[size_t(i)];
      // The part after ## is not shown but counts toward the item's ID, so two jobs with the same
      // map name stay separate.
      const std::string label = fmt::format("{} {}##job{}", mark(v.state.kind), v.map, i);
      if (ImGui::Selectable(label.c_str(), r.selected == size_t(i))) r.selected = size_t(i);
    }
}

void log_lines(const Run& r) {
  // Measured before this frame's lines are submitted, so the maximum is still that of the previous
  // content. Taken afterwards, or after scrolling, it could not tell whether the user had been at
  // the end when new lines came.
  const bool at_end = ImGui::GetScrollY() >= ImGui::GetScrollMaxY();
  const look::Mono mono;
  ImGuiListClipper clip;
  clip.Begin(int(r.log.size()), ImGui::GetTextLineHeightWithSpacing());
  while (clip.Step())
    for (int i = clip.DisplayStart; i < clip.DisplayEnd; ++i) {
      const auto& [level, message] = r.log[size_t(i)];
      if (level == "error") look::coloured(ERROR_RGB, message);
      else if (level == "warn") look::coloured(WARNING_RGB, message);
      else weak(message);
    }
  queue_stick(at_end);
}

// Draws two bars: the whole job's, estimated by the tracker, and below it the current phase's
// reported share. Times are on the worker's clock, which `worker_seconds` derives from the app's
// `now`.
void running(JobView& v, double now) {
  const float at = v.worker_seconds(now);
  queue_bar(v.tracker.fraction(at), ImGui::GetContentRegionAvail().x, 0);
  // No phase has been named yet. Everything below dereferences `current`, so this return must stay
  // ahead of it.
  if (!v.tracker.current) {
    ImGui::TextUnformatted("Opening the game's files…");
    return;
  }
  ImGui::TextUnformatted(v.tracker.current->c_str());
  ImGui::SameLine();
  const float share = v.tracker.reported;
  queue_bar(share, 160, 0);
  ImGui::SameLine();
  weak(fmt::format("about {} left", duration(seconds_left(v.tracker, share))));
  if (ImGui::BeginTable("live", 2)) {
    auto row = [](const std::string& name, double secs) {
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      ImGui::TextUnformatted(name.c_str());
      ImGui::TableNextColumn();
      ImGui::TextUnformatted(duration(secs).c_str());
    };
    // The current phase shows its running time instead of the stored one. With `since` at 10 and
    // `at` at 13.5 its row reads 3.5 seconds, and a `since` later than `at` reads zero. If the
    // list lacks the phase, it gets a row of its own at the end.
    bool current_listed = false;
    for (const auto& [name, secs] : v.tracker.took) {
      if (name == *v.tracker.current) {
        current_listed = true;
        row(name, std::max(0.0, double(at - v.tracker.since)));
      } else {
        row(name, secs);
      }
    }
    if (!current_listed) row(*v.tracker.current, std::max(0.0, double(at - v.tracker.since)));
    ImGui::EndTable();
  }
}

void timings(const tesk_bake::job::Timings& t) {
  look::strong("Where the time went");
  ImGui::SameLine();
  if (t.peak_bytes)
    weak(fmt::format("{} in all, {:.2f} GB at peak", duration(t.total), double(*t.peak_bytes) / double(1ull << 30)));
  else
    weak(fmt::format("{} in all", duration(t.total)));
  // Bars are relative to the first phase, not to the total: with 20 s first, a phase of 5 s fills
  // a quarter. A longer later phase is capped at a full bar, and the floor of 0.001 prevents a
  // division by zero.
  const double scale = t.phases.empty() ? 1.0 : std::max(0.001, double(t.phases.front().wall));
  if (!ImGui::BeginTable("timings", 4)) return;
  for (size_t i = 0; i < t.phases.size(); ++i) {
    const auto& p = t.phases[i];
    // Phases under a twentieth of a second get no row, though they still use up an index, which
    // only serves as the row's ID.
    if (p.wall < 0.05f) continue;
    ImGui::PushID(int(i));
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    ImGui::TextUnformatted(p.name.c_str());
    ImGui::TableNextColumn();
    ImGui::TextUnformatted(duration(p.wall).c_str());
    ImGui::TableNextColumn();
    queue_bar(float(std::clamp(double(p.wall) / scale, 0.0, 1.0)), 160, ImGui::GetTextLineHeight());
    ImGui::TableNextColumn();
    // A missing CPU time is passed on as missing, so `parallel` can tell it from a measured zero.
    std::optional<double> cpu;
    if (p.cpu) cpu = double(*p.cpu);
    const Parallel par = parallel(p.wall, cpu);
    if (par.warn) look::coloured(WARNING_RGB, par.text);
    else ImGui::TextUnformatted(par.text.c_str());
    look::hover(par.hover.c_str());
    ImGui::PopID();
  }
  ImGui::EndTable();
}

// `i` must be a valid index, as it is not checked here. The switch gives one message per state;
// the blocks after it depend on what data the job holds, not on its state.
void details(app::App& a, Run& r, size_t i) {
  JobView& v = r.jobs[i];
  look::strong(v.map);
  switch (v.state.kind) {
    case State::Waiting: ImGui::TextUnformatted("Waiting its turn."); break;
    case State::Running: running(v, a.now); break;
    case State::Failed:
      if (v.state.failure) {
        look::error(v.state.failure->kind == worker::protocol::FailureKind::Panic
                        ? "The importer broke on this map. That is a bug worth reporting, with the map."
                        : "This map did not bake.");
        for (const auto& line : failure_lines(*v.state.failure)) look::error(line);
      }
      break;
    case State::Cancelled: ImGui::TextUnformatted("Cancelled. Nothing was written."); break;
    case State::Skipped: ImGui::TextUnformatted("Skipped. Nothing was written."); break;
    // Nothing to say here: the result is drawn from `v.wrote` below.
    case State::Written: break;
  }
  if (v.wrote) {
    const auto& w = *v.wrote;
    ImGui::TextUnformatted(fmt::format("{:.1f} MB in {}", double(w.bytes) / 1048576.0, duration(w.secs)).c_str());
    ImGui::SameLine();
    // Padded to 16 hex digits, so an identity of 255 reads 00000000000000ff.
    weak(fmt::format("identity {:016x}", w.identity));
    // Only records the path in the run; nothing is opened while the panel is being drawn.
    if (ImGui::Button("Inspect")) r.open = std::filesystem::path(w.path);
    ImGui::SameLine();
    if (ImGui::Button("Copy path")) ImGui::SetClipboardText(w.path.c_str());
    ImGui::SameLine();
    ui::mono(w.path);
  }
  if (!v.shots.empty()) {
    std::string rows;
    for (const auto& s : v.shots) {
      if (!rows.empty()) rows += ", ";
      rows += fmt::format("{} {}×{} ({} KiB)", s.preset, s.width, s.height, s.bytes / 1024);
    }
    ImGui::TextUnformatted(fmt::format("Stills: {}", rows).c_str());
  }
  if (v.timings) timings(*v.timings);
  if (!v.sections.empty() && ImGui::CollapsingHeader("Sections")) sections(v.sections);
  if (!v.report.empty() && ImGui::CollapsingHeader("Report", ImGuiTreeNodeFlags_DefaultOpen)) {
    const look::Mono mono;
    ImGuiListClipper clip;
    clip.Begin(int(v.report.size()));
    while (clip.Step())
      for (int k = clip.DisplayStart; k < clip.DisplayEnd; ++k) {
        const std::string& line = v.report[size_t(k)];
        if (report_warns(line)) look::coloured(WARNING_RGB, line);
        else ImGui::TextUnformatted(line.c_str());
      }
  }
  look::gap(8);
  // The request is built on the click, not on every frame.
  if (ImGui::Button("Copy worker request")) ImGui::SetClipboardText(worker_request(r, i).c_str());
  look::hover("The worker request that bakes this map the same way, for a bug report: tesk --worker reads it on its "
              "standard input");
}

}  // namespace

// `a.run` must hold a run, since it is dereferenced unchecked.
void show(app::App& a, shell::Frame&, float overall_fraction) {
  Run& r = *a.run;
  Asked asked;
  // The 190 leaves room for the buttons on the same line.
  queue_bar(overall_fraction, ImGui::GetContentRegionAvail().x - 190, 0);
  ImGui::SameLine();
  // The worker decides which buttons exist: without one the run can be opened or repeated, with
  // one it can be stopped. Skip needs a second job, as it would otherwise leave nothing to go on
  // with.
  if (!r.worker) {
    if (ImGui::Button("Open folder")) pickers::open_folder(std::filesystem::path(r.out));
    ImGui::SameLine();
    if (ImGui::Button("Bake again")) asked.again = true;
    look::hover("Every map of this run, set up as it was");
  } else {
    if (r.jobs.size() > 1) {
      if (ImGui::Button("Skip")) asked.skip = true;
      look::hover("Stop this map and go on with the rest");
      ImGui::SameLine();
    }
    if (ImGui::Button("Cancel")) asked.cancel = true;
  }
  if (r.failure) look::error(r.failure->message);
  if (r.banner) weak(*r.banner);

  const ImVec2 avail = ImGui::GetContentRegionAvail();
  // The list takes a quarter of the width up to 220. At 1000 wide with a spacing of 8, the list
  // gets 220, `rest` is 1000 - 220 - 16 = 764, the details get 55% of it, about 420, and the log
  // fills what remains.
  const float list_w = std::min(220.0f, avail.x / 4);
  const float rest = std::max(0.0f, avail.x - list_w - 2 * ImGui::GetStyle().ItemSpacing.x);
  if (ImGui::BeginChild("jobs", ImVec2(list_w, 0), true)) job_list(r);
  ImGui::EndChild();
  ImGui::SameLine();
  // The empty test comes first because `size() - 1` would wrap around on an empty list. The
  // minimum keeps an index beyond the end on the last job without changing `selected`.
  if (ImGui::BeginChild("details", ImVec2(rest * 0.55f, 0), true))
    if (!r.jobs.empty()) details(a, r, std::min(r.selected, r.jobs.size() - 1));
  ImGui::EndChild();
  ImGui::SameLine();
  if (ImGui::BeginChild("log", ImVec2(0, 0), true)) log_lines(r);
  ImGui::EndChild();

  if (asked.again) {
    r.wants_again = true;
  }
  if (asked.skip) r.skip(a.run_starter());
  // The same question as Bake › Cancel: the map being baked is lost.
  if (asked.cancel) a.modal = modal::CANCEL_BAKE;
  // The flag lives in the run, so a request set outside this function is honoured too. It is
  // cleared before the call so that one request starts one run, and it comes last because `again`
  // may change the run that the code above reads.
  if (r.wants_again) {
    r.wants_again = false;
    r.again(a.run_starter(), a.memory);
  }
}

}  // namespace tesk_app::ui::queue
