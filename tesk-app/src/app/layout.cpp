// The drawing pass: the shortcut pass, then the panels in their fixed order (menu bar,
// status bar, the slot under the side panels, Library, Properties, Queue, the central
// area) and the open dialog on top. Panels are laid out here, not by the toolkit: each
// is a fixed window whose edge handle resizes it within its range.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "app/app.h"
#include "app/menus/run.h"
#include "app/panels/queue/show.h"
#include "app/stage/stage.h"
#include "app/status.h"
#include "menus/command.h"
#include "menus/modal_size.h"
#include "shell/ui/helpers.h"

namespace tesk_app::app {

namespace {

struct Rect {
  float x0, y0, x1, y1;
  float w() const { return std::max(0.0f, x1 - x0); }
  float h() const { return std::max(0.0f, y1 - y0); }
};

constexpr ImGuiWindowFlags PANEL = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus;

// The side panels' fill: the panel colour with its alpha times 0.93, over the 3-D image.
ImVec4 side_fill() {
  ImVec4 c = ImGui::GetStyleColorVec4(ImGuiCol_WindowBg);
  c.w *= 0.93f;
  return c;
}

bool begin_panel(const char* name, const Rect& r, ImVec2 padding, const ImVec4& fill, ImGuiWindowFlags extra = 0) {
  ImGui::SetNextWindowPos(ImVec2(r.x0, r.y0));
  ImGui::SetNextWindowSize(ImVec2(r.w(), r.h()));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, padding);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, fill);
  bool open = ImGui::Begin(name, nullptr, PANEL | extra);
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(2);
  return open;
}

// A drag handle along one edge of a panel: changes `size` by the drag within [lo, hi].
void edge(const char* id, ImVec2 at, ImVec2 extent, float& size, float lo, float hi, float sign, bool vertical) {
  ImGui::SetCursorScreenPos(at);
  ImGui::InvisibleButton(id, extent);
  if (ImGui::IsItemHovered() || ImGui::IsItemActive())
    ImGui::SetMouseCursor(vertical ? ImGuiMouseCursor_ResizeNS : ImGuiMouseCursor_ResizeEW);
  if (ImGui::IsItemActive()) {
    const ImVec2 d = ImGui::GetIO().MouseDelta;
    size = std::clamp(size + sign * (vertical ? d.y : d.x), lo, hi);
  }
}

}  // namespace

void App::shortcuts(shell::Frame& f) {
  if (!ui::menu::drawn) return;
  // Plain keys act when no text field wants the keyboard (as of the last frame) or the
  // viewport's area has the focus.
  const ImGuiIO& io = ImGui::GetIO();
  const bool plain = !io.WantTextInput || (viewport.widget != 0 && viewport.focused);
  auto ids = ui::menu::shortcut_pass(f.input.presses, plain, modal.has_value(),
                                     [&](uint8_t id) { return ui::menu::enabled(*this, id); });
  for (uint8_t id : ids) ui::menu::run(*this, id, f);
}

void App::ui(shell::Frame& f) {
  const ImGuiStyle& style = ImGui::GetStyle();
  Rect free{0, 0, f.size[0], f.size[1]};
  const float bar_h = std::max(20.0f, ImGui::GetFrameHeight() + 6);
  const ImVec4 window_fill = style.Colors[ImGuiCol_WindowBg];

  // 1. Menu bar.
  // The toolkit's menu bar fills the panel: its row starts 3 points down, on the panel's
  // own colour.
  GImGui->NextWindowData.MenuBarOffsetMinVal = ImVec2(0, 3);
  ImGui::PushStyleColor(ImGuiCol_MenuBarBg, window_fill);
  if (begin_panel("menu", {free.x0, free.y0, free.x1, free.y0 + bar_h}, ImVec2(8, 3), window_fill,
                  ImGuiWindowFlags_MenuBar))
    ui::menu::bar(*this, f);
  ImGui::End();
  ImGui::PopStyleColor();
  GImGui->NextWindowData.MenuBarOffsetMinVal = ImVec2(0, 0);
  free.y0 += bar_h;

  // 2. Status bar.
  if (settings.ui.status) {
    if (begin_panel("status", {free.x0, free.y1 - bar_h, free.x1, free.y1}, ImVec2(8, 3), window_fill))
      ui::status::show(*this, f);
    ImGui::End();
    free.y1 -= bar_h;
  }

  // 3. The slot under the side panels: the background list, drawn before every window.
  const Rect under = free;
  ImDrawList* slot = ImGui::GetBackgroundDrawList();
  const ImVec4 fill = side_fill();

  // 4. Library.
  if (settings.ui.library) {
    layout_.library = std::clamp(layout_.library, 220.0f, std::max(220.0f, std::min(640.0f, free.w())));
    Rect r{free.x0, free.y0, free.x0 + layout_.library, free.y1};
    if (begin_panel("library", r, ImVec2(8, 8), fill)) {
      if (ui::title_bar("Library")) {
        settings.ui.library = false;
        save_settings();
      } else {
        if (!library.started) refresh_library();
        const auto dirs = ui::library::folders(settings);
        ui::library::Context ctx{dirs, &inspect.path, [this](const std::filesystem::path& p) { open_folder(p, false); }};
        auto asks = ui::library::show(library, ctx, f);
        if (asks.refresh) refresh_library();
        if (asks.bundles) modal = ui::modal::BUNDLES;
        if (asks.open) open_level(*asks.open);
      }
      edge("##library-edge", ImVec2(r.x1 - 4, r.y0), ImVec2(8, r.h()), layout_.library, 220, 640, 1, false);
    }
    ImGui::End();
    free.x0 = r.x1;
  } else {
    library.hidden();
  }

  // 5. Properties, only while the Inspect view has a path.
  if (settings.ui.properties && inspect.path) {
    layout_.properties = std::clamp(layout_.properties, 280.0f, 900.0f);
    Rect r{free.x1 - layout_.properties, free.y0, free.x1, free.y1};
    if (begin_panel("properties", r, ImVec2(8, 8), fill)) {
      ui::properties::Context ctx{inspect, viewport, problems, outliner, starter(), wake};
      if (ui::properties::show(ctx, f)) {
        settings.ui.properties = false;
        save_settings();
      }
      edge("##properties-edge", ImVec2(r.x0 - 4, r.y0), ImVec2(8, r.h()), layout_.properties, 280, 900, -1, false);
    }
    ImGui::End();
    // In a narrow window the side panels overlap: the central area keeps no width rather
    // than a negative one (a mirrored projection).
    free.x1 = std::max(free.x0, r.x0);
  }

  // 6. Queue, between the side panels and above the status bar.
  if (settings.ui.queue) {
    layout_.queue = std::clamp(layout_.queue, 120.0f, 900.0f);
    Rect r{free.x0, free.y1 - layout_.queue, free.x1, free.y1};
    if (begin_panel("queue", r, ImVec2(8, 8), fill)) {
      if (ui::title_bar("Queue")) {
        settings.ui.queue = false;
        save_settings();
      } else if (!run) {
        ImGui::TextWrapped("Nothing has been baked yet. Bake, New bake… sets one up.");
      } else {
        if (run->worker) f.requests.repaint(0.1);
        last_overall_ = ui::queue::overall(run->jobs, now);
        if (run->warning) ImGui::TextColored(ImVec4(0.9f, 0.7f, 0.24f, 1), "%s", run->warning->c_str());
        ui::queue::show(*this, f, last_overall_);
      }
      edge("##queue-edge", ImVec2(r.x0, r.y0 - 4), ImVec2(r.w(), 8), layout_.queue, 120, 900, -1, true);
    }
    ImGui::End();
    free.y1 = std::max(free.y0, r.y0);
  }

  // 7. The central area: the viewport once a level is loaded, loading or failed; else
  // the welcome page, painted under the side panels.
  if (!viewport.shown()) {
    slot->AddRectFilled(ImVec2(under.x0, under.y0), ImVec2(under.x1, under.y1), IM_COL32(12, 13, 16, 255));
    const float gap = std::max(0.0f, free.h() * 0.32f);
    ImGui::SetNextWindowPos(ImVec2(free.x0 + std::max(0.0f, (free.w() - 392) / 2), free.y0 + gap));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(16, 16));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, style.PopupRounding);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, style.Colors[ImGuiCol_PopupBg]);
    if (ImGui::Begin("##welcome", nullptr, PANEL | ImGuiWindowFlags_AlwaysAutoResize)) {
      auto c = ui::stage::welcome(settings.recent, settings.ui.library);
      if (c.command) ui::menu::run(*this, *c.command, f);
      if (c.open) open_level(*c.open);
    }
    ImGui::End();
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(2);
  } else {
    slot->AddRectFilled(ImVec2(under.x0, under.y0), ImVec2(under.x1, under.y1), IM_COL32(12, 13, 16, 255));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, IM_COL32(0, 0, 0, 0));
    const bool open = begin_panel("##viewport-panel", free, ImVec2(0, 0), ImVec4(0, 0, 0, 0));
    ImGui::PopStyleColor();
    if (open) {
      const view::Rect r{free.x0, free.y0, free.x1, free.y1};
      if (auto ask = viewport.show(f, f.render, r, wake)) {
        const auto& p = ask->pose;
        ui::stage::ask(*this, {ui::stage::Request::Kind(ask->kind), {p.x, p.y, p.z, p.yaw, p.pitch, p.roll, p.fov}});
      }
    }
    ImGui::End();
  }

  // 8. The open dialog.
  ui::modal::show(*this, f);
}

}  // namespace tesk_app::app
