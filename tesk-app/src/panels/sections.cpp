/*
 * Draws section rows as a five-column table in the current ImGui window, under a header row of
 * weak text.
 */
#include "panels/sections.h"

#include <fmt/format.h>
#include <imgui.h>

#include "shell/ui/helpers.h"

namespace tesk_app::ui::queue {

void sections(const std::vector<tesk_bake::job::SectionRow>& rows) {
  // EndTable may only follow a BeginTable that returned true, hence the early return.
  if (!ImGui::BeginTable("sections", 5, ImGuiTableFlags_RowBg)) return;
  ImGui::TableNextRow();
  // The cells below must keep this order.
  for (const char* h : {"section", "version", "packed", "raw", "digest"}) {
    ImGui::TableNextColumn();
    weak(h);
  }
  for (const auto& r : rows) {
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    ImGui::TextUnformatted(r.name.c_str());
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip("%s", r.in_identity ? "part of the map's identity" : "outside the map's identity");
    ImGui::TableNextColumn();
    ImGui::TextUnformatted(fmt::format("v{}", r.version).c_str());
    ImGui::TableNextColumn();
    // 1572864 bytes read as "1.5 MB".
    ImGui::TextUnformatted(fmt::format("{:.1f} MB", double(r.packed) / 1048576.0).c_str());
    ImGui::TableNextColumn();
    ImGui::TextUnformatted(fmt::format("{:.1f} MB", double(r.raw) / 1048576.0).c_str());
    ImGui::TableNextColumn();
    // A digest shorter than 16 characters is shown whole.
    mono(r.digest.substr(0, 16));
  }
  ImGui::EndTable();
}

}  // namespace tesk_app::ui::queue
