/*
 * Draws small ImGui widgets in immediate mode: a call draws for the current frame and reports a
 * click or change through its return value. The override widgets edit the caller's optional in
 * place, where an empty one means the default applies, so this code keeps no state of its own. The
 * text helpers change a colour or font around one piece of text and restore it before they return.
 */
#include "shell/ui/helpers.h"

#include <imgui.h>

#include <cmath>
#include <string>

#include "shell/window/frame.h"

namespace tesk_app::ui {

bool close_button() {
  // Read before the button is placed, because placing an item moves the cursor on and the cross
  // must be drawn over the button's own box.
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const bool clicked = ImGui::InvisibleButton("##close", ImVec2(16, 16));
  const bool hovered = ImGui::IsItemHovered();
  const ImU32 col = ImGui::GetColorU32(hovered ? ImGuiCol_ButtonActive : ImGuiCol_TextDisabled);
  const float s = 4;  // the cross is the box shrunk by 4 on every side
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddLine(ImVec2(at.x + s, at.y + s), ImVec2(at.x + 16 - s, at.y + 16 - s), col, 1.5f);
  dl->AddLine(ImVec2(at.x + 16 - s, at.y + s), ImVec2(at.x + s, at.y + 16 - s), col, 1.5f);
  if (hovered) ImGui::SetTooltip("Close");
  return clicked;
}

bool title_bar(std::string_view title) {
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(title.data(), title.data() + title.size());
  // After the title the cursor already stands at the start of the next row, so the maximum stops
  // the cross from going left of that start when the panel is very narrow.
  ImGui::SameLine(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - 16));
  const bool closed = close_button();
  ImGui::Separator();
  return closed;
}

void spinner(shell::Frame& f, float size) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(size, size));
  const float r = size * 0.4f;
  const ImVec2 c(at.x + size / 2, at.y + size / 2);
  // The angle is wrapped to one turn in double before it is narrowed, since a float would lose the
  // fine steps once the clock value grows large.
  const float start = float(std::fmod(f.now * 6.0, 2 * M_PI));
  ImDrawList* dl = ImGui::GetWindowDrawList();
  // The arc spans three quarters of a turn, leaving a gap that makes the rotation visible.
  dl->PathArcTo(c, r, start, start + float(M_PI) * 1.5f, 16);
  dl->PathStroke(ImGui::GetColorU32(ImGuiCol_Text), 0, 2);
  f.requests.repaint(1.0 / 30);
}

std::optional<bool> over_bool_value(bool state, bool default_value) {
  if (state == default_value) return std::nullopt;
  return state;
}

// With a default of true, the first click stores false and the next one empties the override
// again. An override that already equals the default stays stored until a click.
bool over_bool(const char* label, std::optional<bool>& value, bool default_value) {
  bool state = value.value_or(default_value);
  if (!ImGui::Checkbox(label, &state)) return false;
  value = over_bool_value(state, default_value);
  return true;
}

namespace {

template <class T>
bool over_number(const char* label, std::optional<T>& value, T def, T lo, T hi, ImGuiDataType type, const char* fmt) {
  // The checkbox below has the same "##set" id for every field, so the label is pushed to keep the
  // ids of several fields in one window apart.
  ImGui::PushID(label);
  bool ticked = value.has_value();
  bool changed = false;
  if (ImGui::Checkbox("##set", &ticked)) {
    // Unlike a switch, a number override that equals its default stays set, so the tick remains
    // while the user drags through the default.
    if (ticked) value = def;
    else value.reset();
    changed = true;
  }
  ImGui::SameLine();
  // Taken after the tick is handled, so a fresh tick or a cleared one shows the right number in
  // the same frame. The drag edits this copy, not the override.
  T shown = value.value_or(def);
  ImGui::BeginDisabled(!value.has_value());
  // AlwaysClamp holds typed numbers to lo..hi as well as dragged ones. The test of the override
  // keeps the drag from creating one where none is set.
  if (ImGui::DragScalar(label, type, &shown, 0.2f, &lo, &hi, fmt, ImGuiSliderFlags_AlwaysClamp) && value) {
    value = shown;
    changed = true;
  }
  ImGui::EndDisabled();
  ImGui::PopID();
  return changed;
}

}  // namespace

bool over(const char* label, std::optional<float>& value, float def, float lo, float hi) {
  return over_number(label, value, def, lo, hi, ImGuiDataType_Float, "%.3f");
}
bool over(const char* label, std::optional<uint64_t>& value, uint64_t def, uint64_t lo, uint64_t hi) {
  return over_number(label, value, def, lo, hi, ImGuiDataType_U64, "%llu");
}
bool over(const char* label, std::optional<uint32_t>& value, uint32_t def, uint32_t lo, uint32_t hi) {
  return over_number(label, value, def, lo, hi, ImGuiDataType_U32, "%u");
}

void weak(std::string_view text) {
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopStyleColor();
}

namespace {

// The shell's atlas holds the fonts in this order: sans, mono, small mono, heading.
ImFont* atlas_font(int i) {
  // Null when the atlas has too few fonts; the text is then drawn in whatever font is current.
  ImFontAtlas* a = ImGui::GetIO().Fonts;
  return a && a->Fonts.Size > i ? a->Fonts[i] : nullptr;
}

void text_in(ImFont* font, std::string_view text) {
  if (font) ImGui::PushFont(font);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  if (font) ImGui::PopFont();
}

}  // namespace

void mono(std::string_view text) { text_in(atlas_font(1), text); }
void heading(std::string_view text) { text_in(atlas_font(3), text); }

void coloured(const unsigned (&rgb)[3], std::string_view text) {
  ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(rgb[0], rgb[1], rgb[2], 255));
  // TextWrapped takes a format string, so the text goes in as an argument: a "%" in it prints as
  // is, and the view needs no terminating zero.
  ImGui::TextWrapped("%.*s", int(text.size()), text.data());
  ImGui::PopStyleColor();
}

}  // namespace tesk_app::ui
