/*
 * Draws controls through ImGui and records them in one log shared by the whole file. A wrapper
 * submits its item, shows any hover text and calls `note`, which takes the rectangle from the
 * toolkit's last item, so no other control may be submitted in between. The log starts afresh with
 * the first note of a new frame.
 */
#include "viewport/toolbar/widgets.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <string>

namespace tesk_app::view::widgets {

namespace {

std::vector<Drawn> g_log;
int g_frame = -1;  // the toolkit frame the log holds

// Reads the flags in force now, not those stored with the last item, so it must run before the
// enclosing EndDisabled.
bool item_enabled() { return (GImGui->CurrentItemFlags & ImGuiItemFlags_Disabled) == 0; }

void note(std::string_view label, Kind kind, bool tooltip = false) {
  // Only the current frame is kept, so a window drawing these every frame holds one
  // frame's entries, not all of them since it started.
  if (ImGui::GetFrameCount() != g_frame) {
    // Clearing waits for a frame's first note: until then `log` still returns the entries of the
    // last frame that noted something.
    g_log.clear();
    g_frame = ImGui::GetFrameCount();
  }
  const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
  const ImVec4 c = ImGui::GetStyleColorVec4(ImGuiCol_Text);
  g_log.push_back(Drawn{std::string(label), kind, {a.x, a.y, b.x, b.y}, item_enabled(), tooltip, {c.x, c.y, c.z, c.w}});
}

// Whether the toolkit shows `text` as the hover text of the last item.
bool hover_text(std::string_view text, bool allow_disabled) {
  if (text.empty()) return false;
  const bool hovered = ImGui::IsItemHovered(allow_disabled ? ImGuiHoveredFlags_AllowWhenDisabled : 0);
  if (!hovered) return false;
  ImGui::BeginTooltip();
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::EndTooltip();
  return true;
}

// The toolkit's label without its "##id" part.
std::string_view shown(const char* label) {
  // "Wall##3" gives "Wall" and "##filter" gives an empty label; without "##", find returns npos
  // and the whole text stays.
  const std::string_view s(label);
  return s.substr(0, s.find("##"));
}

int resize_text(ImGuiInputTextCallbackData* data) {
  if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
    auto* s = static_cast<std::string*>(data->UserData);
    // Resizing may move the characters, so the toolkit must be handed the new address or it would
    // go on using the old buffer.
    s->resize(size_t(data->BufTextLen));
    data->Buf = s->data();
  }
  return 0;
}

}  // namespace

std::vector<Drawn>& log() { return g_log; }
void noted(std::string_view label, Kind kind, bool tooltip) { note(label, kind, tooltip); }
void clear() { g_log.clear(); }

bool checkbox(const char* label, bool& v, std::string_view hover, bool hover_only_disabled) {
  const bool clicked = ImGui::Checkbox(label, &v);
  const bool enabled = item_enabled();
  const bool tip = hover_only_disabled ? (!enabled && hover_text(hover, true)) : hover_text(hover, false);
  note(shown(label), Kind::Checkbox, tip);
  return clicked;
}

bool selectable(const char* label, bool current, bool fit) {
  const ImVec2 size = fit ? ImVec2(ImGui::CalcTextSize(label, nullptr, true).x, 0) : ImVec2(0, 0);
  const bool clicked = ImGui::Selectable(label, current, 0, size);
  note(shown(label), Kind::Selectable);
  return clicked;
}

bool combo(const char* id, std::span<const std::string_view> labels, size_t& current) {
  // An index past the end gives an empty preview. The copy is made before the list runs, so a
  // choice made now shows in the preview from the next frame.
  const std::string preview = current < labels.size() ? std::string(labels[current]) : std::string();
  bool changed = false;
  const bool open = ImGui::BeginCombo(id, preview.c_str());
  note(preview, Kind::Combo);
  if (open) {
    for (size_t i = 0; i < labels.size(); ++i) {
      // The index keeps ids apart when two labels are equal: "None" twice becomes "None##0" and
      // "None##1".
      const std::string item = std::string(labels[i]) + "##" + std::to_string(i);
      if (selectable(item.c_str(), i == current) && i != current) {
        current = i;
        changed = true;
      }
    }
    ImGui::EndCombo();
  }
  return changed;
}

bool slider_log(const char* label, float& v, float lo, float hi) {
  const bool changed =
      ImGui::SliderFloat(label, &v, lo, hi, "%.2f", ImGuiSliderFlags_Logarithmic | ImGuiSliderFlags_AlwaysClamp);
  note(shown(label), Kind::Slider);
  return changed;
}

bool field(const char* id, std::string& text, const char* hint, float width, std::string_view hover) {
  ImGui::SetNextItemWidth(width);
  // The size passed counts the closing NUL, which a string's capacity leaves out: a capacity of 15
  // is passed as 16.
  const bool changed = ImGui::InputTextWithHint(id, hint, text.data(), text.capacity() + 1,
                                                ImGuiInputTextFlags_CallbackResize, resize_text, &text);
  const bool tip = hover_text(hover, false);
  note(shown(id), Kind::Field, tip);
  return changed;
}

bool button(const char* label, std::string_view hover) {
  const bool clicked = ImGui::Button(label);
  note(shown(label), Kind::Button, hover_text(hover, false));
  return clicked;
}

void label(std::string_view text) {
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  note(text, Kind::Label);
}

void weak(std::string_view text) {
  // The precision bounds a view that need not end in NUL, and the fixed format keeps a '%' in the
  // text from being read as a directive.
  ImGui::TextDisabled("%.*s", int(text.size()), text.data());
  note(text, Kind::Weak);
}

void strong(std::string_view text) {
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  note(text, Kind::Strong);
}

void separator() {
  ImGui::Separator();
  note("", Kind::Separator);
}

}  // namespace tesk_app::view::widgets
