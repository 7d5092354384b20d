// Text styles the bake, queue, bundle and blob-file panels share: strong, error and
// warning text and a hover text for the last item.
#pragma once

#include <imgui.h>

#include <string_view>

#include "shell/ui/helpers.h"

namespace tesk_app::ui::look {

inline ImVec4 rgb(const unsigned (&c)[3]) { return ImVec4(float(c[0]) / 255, float(c[1]) / 255, float(c[2]) / 255, 1); }

// A heading: the text in the full text colour (the body font has no bold face).
inline void strong(std::string_view t) { ImGui::TextUnformatted(t.data(), t.data() + t.size()); }
inline void coloured(const unsigned (&c)[3], std::string_view t) {
  ImGui::PushStyleColor(ImGuiCol_Text, rgb(c));
  ImGui::TextUnformatted(t.data(), t.data() + t.size());
  ImGui::PopStyleColor();
}
inline void error(std::string_view t) {
  ImGui::PushStyleColor(ImGuiCol_Text, rgb(ERROR_RGB));
  ImGui::PushTextWrapPos(0);
  ImGui::TextUnformatted(t.data(), t.data() + t.size());
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
}
inline void hover(const char* t) {
  if (*t && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", t);
}
inline void gap(float h) { ImGui::Dummy(ImVec2(0, h)); }

// The monospace font (the atlas's second, as `mono` draws with) for a scope, so a
// clipped list measures its rows in the font it draws them in; the body font stays when
// the atlas has no second one.
struct Mono {
  ImFont* font = nullptr;
  Mono() {
    ImFontAtlas* a = ImGui::GetIO().Fonts;
    if (a && a->Fonts.Size > 1) font = a->Fonts[1];
    if (font) ImGui::PushFont(font);
  }
  ~Mono() {
    if (font) ImGui::PopFont();
  }
  Mono(const Mono&) = delete;
  Mono& operator=(const Mono&) = delete;
};

}  // namespace tesk_app::ui::look
