// The "Edit metadata" dialog's body: the form over the opened level's metadata and the
// request that writes a copy of the level with it.
#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include "panels/inspect/inspect.h"
#include "shell/ui/helpers.h"

namespace tesk_app::ui::inspect {

// Draws the dialog and edits `in.form` in place, so typed text lasts from frame to frame. The
// result is true in the frame "Close" or "Cancel" is clicked; this code then leaves the form and a
// running worker as they are.
bool edit(Inspect& in, const Starter& start, shell::Frame& f) {
  if (!in.has_level()) {
    ImGui::TextUnformatted("Open a level first.");
    return false;
  }
  // Drawn before the form is looked for, so a message can still be read when there is no form and
  // just "Close" is left. The "%s" keeps a "%" in the message from being taken as a format.
  if (in.edit_status) ImGui::TextWrapped("%s", in.edit_status->c_str());
  if (!in.form) return ImGui::Button("Close");
  EditForm& form = *in.form;
  if (ImGui::BeginTable("edit", 2)) {
    // The width set last applies to the next item alone, so each input must follow its `field`
    // call directly.
    auto field = [](const char* label) {
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      ImGui::TextUnformatted(label);
      ImGui::TableNextColumn();
      ImGui::SetNextItemWidth(360);
    };
    const float two_rows = ImGui::GetTextLineHeight() * 2 + ImGui::GetStyle().FramePadding.y * 2;
    field("Title");
    ImGui::InputText("##title", &form.title);
    field("Author");
    ImGui::InputText("##author", &form.author);
    field("Description");
    ImGui::InputTextMultiline("##description", &form.description, ImVec2(360, two_rows));
    field("Version");
    // The data type has to match the field: `version` is a uint32_t, and ImGui writes through the
    // pointer by this tag.
    ImGui::DragScalar("##version", ImGuiDataType_U32, &form.version, 1.0f);
    field("Tags");
    // A hint needs an empty field: the toolkit's multi-line field shows none.
    ImGui::InputTextMultiline("##tags", &form.tags, ImVec2(360, two_rows));
    if (form.tags.empty()) {
      // This is the corner of the tags field because that was the last item drawn. The hint is
      // painted over it and never enters `form.tags`.
      const ImVec2 at = ImGui::GetItemRectMin();
      const ImGuiStyle& st = ImGui::GetStyle();
      ImGui::GetWindowDrawList()->AddText(ImVec2(at.x + st.FramePadding.x, at.y + st.FramePadding.y),
                                          ImGui::GetColorU32(ImGuiCol_TextDisabled), "key = value, one a line");
    }
    field("Write to");
    ImGui::InputText("##out", &form.out);
    ImGui::EndTable();
  }
  ImGui::Checkbox("Record this level as the one the copy came from", &form.origin);
  coloured(WARNING_RGB,
           "The metadata is part of a map's identity: the copy is a different map, with a name of its own. This file "
           "stays as it is.");
  ImGui::Dummy(ImVec2(0, 6));
  // Read once, before `send_edit` can set `in.edit`, so the button, the spinner and the guard
  // below agree within a frame.
  const bool running = in.edit.has_value();
  bool write = false, close = false;
  ImGui::BeginDisabled(running);
  write = ImGui::Button("Write the copy");
  ImGui::EndDisabled();
  ImGui::SameLine();
  close = ImGui::Button("Cancel");
  if (running) {
    ImGui::SameLine();
    spinner(f, 14);
  }
  if (write && !running) in.send_edit(start);
  return close;
}

}  // namespace tesk_app::ui::inspect
