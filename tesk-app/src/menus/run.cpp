/*
 * Carries out menu commands and hosts the modal dialog. Some commands change the application
 * directly, some leave a request in the frame for the shell, and the dialog commands only store a
 * kind in a.modal. When show next runs it finds that kind, opens a popup for it, and lets body
 * pick the panel to draw. Closing runs the other way: the popup is closed first, then a.modal is
 * cleared.
 */
#include "menus/run.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <string>

#include "menus/command.h"
#include "menus/modal_size.h"
#include "panels/bake/show.h"
#include "panels/bundles/show.h"
#include "panels/tools/show.h"
#include "shell/app/app.h"
#include "shell/settings_window.h"
#include "shell/ui/helpers.h"

namespace tesk_app::ui::menu {

// An id with no case here counts as enabled, so a new command that depends on a level, a loaded
// viewport or a selection has to be given a case.
bool enabled(const app::App& a, uint8_t id) {
  switch (id) {
    case CLOSE_LEVEL:
    case PROBLEMS:
      return a.inspect.has_level();
    case RESET_CAMERA:
    case COPY_POSE:
    case XRAY:
    case COLLISION:
    case FRAME_TIME:
      return a.viewport.loaded != nullptr;
    case FRAME_SELECTION:
    case CLEAR_SELECTION:
      return !a.viewport.selection.empty();
    default:
      return true;
  }
}

void run(app::App& a, uint8_t id, shell::Frame& f) {
  if (!a.modal && !enabled(a, id)) return;
  // Takes the flag by reference and saves straight after the change, so a panel switch is stored
  // without waiting for exit.
  auto flip = [&](bool& flag) {
    flag = !flag;
    a.save_settings();
  };
  switch (id) {
    case OPEN: a.pick_file(); break;
    case QUIT: f.requests.close = true; break;
    case FULL_SCREEN: f.requests.fullscreen = !f.fullscreen; break;
    case SETTINGS: a.modal = modal::SETTINGS; break;
    case DIAGNOSTICS: a.modal = modal::DIAGNOSTICS; break;
    case QUEUE: flip(a.settings.ui.queue); break;
    case LIBRARY: flip(a.settings.ui.library); break;
    case PROPERTIES: flip(a.settings.ui.properties); break;
    case STATUS_BAR: flip(a.settings.ui.status); break;
    default: break;
  }
}

void bar(app::App&, shell::Frame&) {}

}  // namespace tesk_app::ui::menu

namespace tesk_app::ui::modal {

void body(app::App& a, uint8_t kind, float width, float height, bool& close, shell::Frame& f) {
  if (kind == NEW_BAKE) {
    bake::show(a, f);
  } else if (kind == BUNDLES) {
    bundles::show(a, f, close);
  } else if (kind == BLOB_FILES) {
    tools::show(a, f);
  } else if (kind == SETTINGS) {
    settings::show(a, f);
  } else if (kind == EDIT_METADATA) {
    if (inspect::edit(a.inspect, a.starter(), f)) close = true;
  } else if (kind == DIAGNOSTICS) {
    std::string text = a.diagnostics();
    // The size passed counts the terminating zero, hence the + 1. The text is rebuilt for each
    // drawing, and the read-only flag means no edit is lost when it goes out of scope.
    ImGui::InputTextMultiline("##diagnostics", text.data(), text.size() + 1, ImVec2(width, height - 8),
                              ImGuiInputTextFlags_ReadOnly);
  }
}

void show(app::App& a, shell::Frame& f) {
  if (!a.modal) return;
  // Copied because the body may change a.modal while it draws; the title, the size and the final
  // check must all refer to the kind this frame began with.
  const uint8_t kind = *a.modal;
  // The toolkit displays only what precedes "##" but hashes the whole string, so the kind number
  // keeps two dialogs with equal titles apart.
  const std::string id = std::string(title(kind)) + "##modal" + std::to_string(kind);
  if (!ImGui::IsPopupOpen(id.c_str())) ImGui::OpenPopup(id.c_str());
  const ImVec2 size(f.size[0], f.size[1]);
  ImGui::SetNextWindowPos(ImVec2(size.x / 2, size.y / 2), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  bool close = false;
  if (ImGui::BeginPopupModal(id.c_str(), nullptr,
                             ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoMove)) {
    if (title_bar(title(kind))) close = true;
    const Size b = body_size(kind, size.x, size.y);
    if (b.height) {
      ImGui::BeginChild("##body", ImVec2(b.width, *b.height));
      body(a, kind, b.width, *b.height, close, f);
      ImGui::EndChild();
    } else {
      ImGui::BeginGroup();
      // An empty item of the full width holds the auto-sized window open to b.width even when the
      // body draws something narrower.
      ImGui::Dummy(ImVec2(b.width, 0));
      body(a, kind, b.width, 0, close, f);
      ImGui::EndGroup();
    }
    // The toolkit's own reasons: Escape while this is the topmost popup (no combo box or
    // other popup open above it) and without Ctrl, or a click on the backdrop.
    ImGuiContext& g = *GImGui;
    const bool topmost = !g.OpenPopupStack.empty() && g.OpenPopupStack.back().Window == ImGui::GetCurrentWindow();
    const ImGuiIO& io = ImGui::GetIO();
    if (topmost && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false) && !io.KeyCtrl && !io.KeySuper)
      close = true;
    if (topmost && ImGui::IsMouseClicked(0) &&
        !ImGui::IsMouseHoveringRect(ImGui::GetWindowPos(),
                                    ImVec2(ImGui::GetWindowPos().x + ImGui::GetWindowSize().x,
                                           ImGui::GetWindowPos().y + ImGui::GetWindowSize().y),
                                    false))
      close = true;
    if (close) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
  }
  // An empty a.modal never equals kind, and a different kind set by the body survives, so that
  // dialog opens on the next call.
  if (close && a.modal == kind) a.modal.reset();
}

}  // namespace tesk_app::ui::modal
