// The modal host and the bodies of its kinds.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <string>

#include "app/app.h"
#include "app/menus/run.h"
#include "app/panels/bake/show.h"
#include "app/panels/bundles/show.h"
#include "app/panels/tools/show.h"
#include "app/settings_window.h"
#include "menus/command.h"
#include "menus/log.h"
#include "menus/modal_size.h"
#include "shell/pickers.h"
#include "shell/ui/helpers.h"
#include "worker/server.h"

namespace tesk_app::ui::modal {

namespace {

using menu::Logged;

// Logs the item ImGui drew last, since the rectangle comes from GetItemRectMin and GetItemRectMax.
// Call it straight after the widget, before another item is submitted, or the entry gets the wrong
// place. Entries are logged as enabled, unchecked and belonging to no menu.
void note(Logged::Kind kind, std::string_view label, std::string shortcut = {}) {
  const ImVec2 p0 = ImGui::GetItemRectMin(), p1 = ImGui::GetItemRectMax();
  menu::item_log().push_back({kind, std::string(label), true, false, std::move(shortcut), "", {p0.x, p0.y, p1.x, p1.y}});
}

// The click is kept in a local so that the button is logged on every frame it is drawn, clicked or
// not.
bool button(const char* label) {
  const bool clicked = ImGui::Button(label);
  note(Logged::Button, label);
  return clicked;
}

// Wrapped text within the body's width.
void text(std::string_view t, float width) {
  // The wrap position is an x within the window, not a width, so the cursor's x is added; this
  // keeps the width right when the text starts indented.
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
  ImGui::TextUnformatted(t.data(), t.data() + t.size());
  ImGui::PopTextWrapPos();
  note(Logged::Label, t);
}

// A link: the label in the link colour, underlined under the pointer; a click hands the
// address to the desktop's opener.
void link(std::string_view label, std::string_view address) {
  const ImVec4 colour(0.45f, 0.65f, 1.0f, 1.0f);
  // The precision bounds the view, which need not end in a null, and the label is an argument
  // rather than the format, so a percent sign in it prints as it is.
  ImGui::TextColored(colour, "%.*s", int(label.size()), label.data());
  note(Logged::Link, label);
  if (ImGui::IsItemHovered()) {
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    const ImVec2 p0 = ImGui::GetItemRectMin(), p1 = ImGui::GetItemRectMax();
    // A draw list line is not an item, so the label stays the last item. It runs along the bottom
    // edge of the label's rectangle.
    ImGui::GetWindowDrawList()->AddLine(ImVec2(p0.x, p1.y), p1, ImGui::GetColorU32(colour));
    if (ImGui::IsMouseClicked(0)) pickers::open_folder(std::filesystem::path(std::string(address)));
  }
}

void shortcuts() {
  const ImGuiTableFlags flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingStretchProp;
  // EndTable may be called only when BeginTable returned true, hence the early return.
  if (!ImGui::BeginTable("shortcuts", 2, flags)) return;
  auto row = [&](std::string_view action, std::string_view input) {
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    ImGui::TextUnformatted(action.data(), action.data() + action.size());
    // Logged before the next column starts, while the action's text is still the last item; the
    // input goes into the entry as its shortcut.
    note(Logged::Label, action, std::string(input));
    ImGui::TableNextColumn();
    ui::mono(input);
  };
  for (const auto& c : menu::COMMANDS) {
    if (!c.shortcut) continue;
    std::string_view label = c.label;
    constexpr std::string_view ELLIPSIS = "…";
    // Sizes count bytes, and the ellipsis takes three in UTF-8, so a label "Open…" is listed as
    // "Open".
    if (label.ends_with(ELLIPSIS)) label.remove_suffix(ELLIPSIS.size());
    row(label, menu::shortcut_text(*c.shortcut));
  }
  for (const auto& h : menu::HELP_ROWS) row(h.action, h.input);
  ImGui::EndTable();
}

void diagnostics(app::App& a, shell::Frame& f, float width) {
  // Made anew each frame, so it follows the log; "Copy" takes the text shown.
  const std::string t = a.diagnostics();
  // The sentence wraps before the button, which stays in view at the smallest width.
  const ImGuiStyle& style = ImGui::GetStyle();
  // A button is as wide as its text plus the frame padding on both sides. With a width of 300, a
  // button of 40 and spacing of 8, the sentence gets 300 - 40 - 16 = 244.
  const float copy = ImGui::CalcTextSize("Copy").x + 2 * style.FramePadding.x;
  ImGui::BeginGroup();
  ImGui::AlignTextToFramePadding();
  text("The version, the GPU, where the games are and the end of the log, for a bug report.",
       std::max(1.0f, width - copy - 2 * style.ItemSpacing.x));
  ImGui::EndGroup();
  ImGui::SameLine();
  if (button("Copy")) f.requests.clipboard = t;
  ImGui::Dummy(ImVec2(0, 4));
  // A size of zero fills what is left of the body. EndChild must follow whatever BeginChild
  // returns, unlike EndTable above.
  if (ImGui::BeginChild("##diagnostics-text", ImVec2(0, 0), true, ImGuiWindowFlags_HorizontalScrollbar)) {
    ui::mono(t);
    note(Logged::Label, t);
  }
  ImGui::EndChild();
}

}  // namespace

// Draws one kind's content into the window the host has already begun. The branches written here
// only ever set close to true, so the caller must start it at false; an unknown kind draws
// nothing.
void body(app::App& a, uint8_t kind, float width, float height, bool& close, shell::Frame& f) {
  (void)height;
  switch (kind) {
    case NEW_BAKE: bake::show(a, f); break;
    case SETTINGS: settings::show(a, f); break;
    case BUNDLES: bundles::show(a, f, close); break;
    case BLOB_FILES: tools::show(a, f); break;
    case EDIT_METADATA:
      if (inspect::edit(a.inspect, a.starter(), f)) close = true;
      break;
    case DIAGNOSTICS: diagnostics(a, f, width); break;
    case SHORTCUTS: shortcuts(); break;
    case ABOUT:
      ui::heading(std::string("tesk ") + std::string(worker::server::VERSION));
      note(Logged::Label, std::string("tesk ") + std::string(worker::server::VERSION));
      text("Bakes maps from a dozen games into one level format, and looks inside the levels it makes.", width);
      ImGui::Dummy(ImVec2(0, 6));
      link(menu::SITE_DOMAIN, menu::SITE);
      break;
    case BAKE_RUNNING:
      text("Quitting stops the bake; the map it is on is not written.", width);
      ImGui::Dummy(ImVec2(0, 8));
      if (button("Quit anyway")) {
        // The Quit command asks again while a worker runs unless this flag is set, so it is set
        // along with the close request.
        a.close_anyway = true;
        if (a.run) a.run->cancel();
        f.requests.close = true;
        close = true;
      }
      ImGui::SameLine();
      if (button("Keep baking")) close = true;
      break;
    case CANCEL_BAKE:
      text("The map being baked is not written; the ones already done stay.", width);
      ImGui::Dummy(ImVec2(0, 8));
      if (button("Cancel the bake")) {
        // A run that ended while the dialog was open keeps its views.
        if (a.run && a.run->worker) a.run->cancel();
        close = true;
      }
      ImGui::SameLine();
      if (button("Keep baking")) close = true;
      break;
    default: break;
  }
}

// Opens the popup for the wanted kind, draws it, gathers every reason to close into one flag and
// acts on that flag at the end, so the body is always drawn whole.
void show(app::App& a, shell::Frame& f) {
  if (!a.modal) return;
  // A copy, because the body may switch or clear a.modal while it draws; the rest of the frame
  // must go on with the kind that was opened.
  const uint8_t kind = *a.modal;
  // ImGui shows only what precedes the ## but hashes the whole string, so kinds with equal titles
  // still get separate popups.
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
      // An item without height that holds the window at the body's width, since the window sizes
      // itself to its content.
      ImGui::Dummy(ImVec2(b.width, 0));
      body(a, kind, b.width, 0, close, f);
      ImGui::EndGroup();
    }
    // The toolkit's own reasons: Escape while this is the topmost popup (no combo box or
    // other popup open above it) and without Ctrl, or a click on the backdrop.
    ImGuiContext& g = *GImGui;
    // Tested after the child or group has ended, so that the current window is the popup itself
    // and not the body's child.
    const bool topmost = !g.OpenPopupStack.empty() && g.OpenPopupStack.back().Window == ImGui::GetCurrentWindow();
    const ImGuiIO& io = ImGui::GetIO();
    // Without key repeat, a held Escape counts once and does not go on to close a dialog opened
    // after this one.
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
  // If the body moved on to another kind, or already cleared the optional, the comparison is false
  // and that choice stands.
  if (close && a.modal == kind) a.modal.reset();
}

}  // namespace tesk_app::ui::modal
