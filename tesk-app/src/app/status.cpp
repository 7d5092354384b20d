/*
 * Draws one line from both ends: a note, figures or hint on the left, and the current run on the
 * right. The note hides the figures until it is closed. The right part is measured before it is
 * drawn, so its width sum has to match the widgets that follow.
 */
#include "app/status.h"

#include <imgui.h>

#include <algorithm>

#include "app/app.h"
#include "shell/status_text.h"
#include "shell/ui/helpers.h"
#include "viewport/inspector/inspector.h"

namespace tesk_app::ui::status {

// Takes the first running job in list order and counts the done ones. With three jobs, one done
// and two running, it passes on 1 of 3 and the map of the earlier running one. The pointer avoids
// a copy and is valid only while the run's jobs stay put.
std::string summary(const queue::Run& r) {
  uint64_t done = 0;
  const std::string* running = nullptr;
  for (const auto& j : r.jobs) {
    done += j.state.done();
    if (!running && j.state.kind == queue::State::Running) running = &j.map;
  }
  return run_summary(r.worker.has_value(), r.failure.has_value(), running ? *running : std::string(), done, r.jobs.size());
}

// The camera's values are always filled in, the counts only with a loaded level, and the title
// only when there is both data and an item under the pointer.
Figures figures_of(const view::Viewport& v) {
  Figures fig;
  fig.x = v.camera.position[0], fig.y = v.camera.position[1], fig.z = v.camera.position[2];
  fig.yaw = v.camera.yaw, fig.pitch = v.camera.pitch, fig.speed = v.camera.speed, fig.frame_time = v.frame_time;
  if (v.loaded) fig.draws = v.loaded->renderer.counts.draws, fig.triangles = v.loaded->renderer.counts.triangles;
  if (v.data && v.hover) fig.under_pointer = view::inspector::title(*v.data, v.findings.get(), v.hover->item);
  return fig;
}

void show(app::App& a, shell::Frame& f) {
  // Left side.
  if (a.note) {
    std::string text = *a.note;  // drawn in the frame of the click as well
    if (close_button()) a.note.reset();
    ImGui::SameLine();
    ImGui::TextColored(ImVec4(WARNING_RGB[0] / 255.f, WARNING_RGB[1] / 255.f, WARNING_RGB[2] / 255.f, 1), "%s",
                       text.c_str());
  } else if (a.viewport.loaded) {
    ImGui::TextUnformatted(figures(figures_of(a.viewport)).c_str());
  } else {
    weak("Open a level to look at it: File, Open, or drop one on the window.");
  }

  // Right side, laid out from the right end.
  if (!a.run) return;
  auto& r = *a.run;
  const float fraction = std::clamp(queue::overall(r.jobs, f.now), 0.0f, 1.0f);
  const std::string text = summary(r);
  const ImGuiStyle& st = ImGui::GetStyle();
  float width = ImGui::CalcTextSize(text.c_str()).x + st.FramePadding.x * 2;
  // Room for the spinner (14), the bar (120) and a gap after each: with a spacing of 8 that adds
  // 150. Change these together with the sizes drawn below.
  if (r.worker) width += st.ItemSpacing.x + 120 + st.ItemSpacing.x + 14;
  // The start is the right edge less the width, so an edge at 1000 and a width of 250 start it at
  // 750.
  ImGui::SameLine(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - width));
  if (r.worker) {
    spinner(f, 14);
    ImGui::SameLine();
    ImGui::ProgressBar(fraction, ImVec2(120, 10), "");
    ImGui::SameLine();
  }
  // Only ever shows the queue, never hides it, and saves so that the choice is kept.
  if (ImGui::SmallButton(text.c_str())) {
    a.settings.ui.queue = true;
    a.save_settings();
  }
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Show the queue");
}

}  // namespace tesk_app::ui::status
