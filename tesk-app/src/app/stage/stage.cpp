/*
 * Draws the start page and carries out requests about the open level. The page changes no
 * application state: it returns a command or a path, and the caller acts on it. Requests go the
 * other way, straight into the application's form, inspector and panel settings.
 */
#include "app/stage/stage.h"

#include <fmt/format.h>
#include <imgui.h>
#include <sys/stat.h>

#include "app/app.h"
#include "core/error.h"
#include "core/text.h"
#include "menus/command.h"
#include "shell/ui/helpers.h"

namespace tesk_app::ui::stage {

namespace fs = std::filesystem;

// The limit is tested before the file is looked up, so the scan stops once eight are kept. With
// ten entries and only the third missing, entries 1, 2 and 4 to 9 are returned and the tenth is
// not looked at.
std::vector<Recent> recent_files(const std::vector<std::string>& recent) {
  std::vector<Recent> out;
  for (const auto& e : recent) {
    if (out.size() == 8) break;
    struct stat st;
    if (::stat(e.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    fs::path p(e);
    // A plain last component: not ".", "..", or empty (an entry ending in "/").
    std::string leaf = p.filename().native();
    bool plain = !leaf.empty() && leaf != "." && leaf != "..";
    out.push_back({e, plain ? tesk::text::lossy_utf8(leaf) : e});
  }
  return out;
}

Choice welcome(const std::vector<std::string>& recent, bool library_shown) {
  Choice c;
  ImGui::PushItemWidth(360);
  ImGui::BeginGroup();
  // The scale stays with the window until it is set again, so it goes back to 1 right after the
  // heading.
  ImGui::SetWindowFontScale(1.6f);
  ImGui::TextUnformatted("tesk");
  ImGui::SetWindowFontScale(1.0f);
  weak("Bake maps into levels, and look inside them.");
  ImGui::Dummy(ImVec2(0, 12));
  if (ImGui::Button("Open a level…")) c.command = menu::OPEN;
  ImGui::SameLine();
  if (ImGui::Button("New bake…")) c.command = menu::NEW_BAKE;
  if (!library_shown) {
    ImGui::SameLine();
    if (ImGui::Button("Library")) c.command = menu::LIBRARY;
  }
  // Looked up anew each time the page is drawn, so a file deleted meanwhile drops out of the list.
  auto files = recent_files(recent);
  if (!files.empty()) {
    ImGui::Dummy(ImVec2(0, 12));
    weak("Recent");
    int i = 0;
    for (const auto& f : files) {
      // Files in different folders can share a label; the pushed number keeps their buttons apart,
      // and the tooltip shows the full entry.
      ImGui::PushID(i++);
      if (ImGui::Button(f.label.c_str())) c.open = fs::path(f.entry);
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", f.entry.c_str());
      ImGui::PopID();
    }
  }
  ImGui::Dummy(ImVec2(0, 12));
  weak("Or drop a .tesk or .krin file on the window.");
  ImGui::EndGroup();
  ImGui::PopItemWidth();
  return c;
}

void ask(app::App& a, const Request& r) {
  switch (r.kind) {
    case Request::AddCamera: {
      std::string map;
      if (a.inspect.has_level()) map = a.inspect.level()->name();
      // Filed under the key the New bake form looks cameras up by.
      auto& list = a.form.cameras[bake::camera_key(map)];
      // Counted before the new camera is added: the first is "camera 0" and becomes the thumbnail
      // while the note says 1 camera, the second is "camera 1" with the purpose Other and the note
      // says 2 cameras.
      const size_t n = list.size();
      tesk::BakedCamera cam;
      cam.name = fmt::format("camera {}", n);
      cam.purpose = n == 0 ? tesk::CameraPurpose::Thumbnail : tesk::CameraPurpose::Other;
      cam.pos = {r.pose[0], r.pose[1], r.pose[2]};
      cam.yaw = r.pose[3], cam.pitch = r.pose[4], cam.roll = r.pose[5], cam.fov_x = r.pose[6];
      list.push_back(cam);
      a.note = fmt::format("{} has {} camera{} for its next bake.", map, n + 1, n + 1 > 1 ? "s" : "");
      break;
    }
    case Request::Stills: {
      const auto& p = r.pose;
      a.inspect.stills_from(a.starter(), {p[0], p[1], p[2], p[3], p[4], p[5], p[6]}, a.settings.stills);
      a.settings.ui.properties = true;
      break;
    }
    case Request::Select:
      // These two tabs stay in front when something is selected; any other tab gives way to the
      // selection.
      if (a.inspect.tab != inspect::Tab::Problems && a.inspect.tab != inspect::Tab::Outliner)
        a.inspect.tab = inspect::Tab::Selection;
      break;
  }
}

}  // namespace tesk_app::ui::stage
