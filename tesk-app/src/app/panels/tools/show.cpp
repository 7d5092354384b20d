/*
 * Draws the Tools panel: checking blob files, trimming a cache against folders of levels, and the
 * worker's output. What may be pressed is worked out once per frame from `a.tools`. A button only
 * fills in a request or names a picker. Both are carried out after the last widget, so the panel's
 * state does not change through them halfway through a frame.
 */
#include "app/panels/tools/show.h"

#include <imgui.h>

#include <optional>

#include "app/app.h"
#include "core/text.h"
#include "panels/look.h"
#include "panels/tools/tools.h"
#include "shell/ui/helpers.h"

namespace tesk_app::ui::tools {

namespace fs = std::filesystem;
using worker::protocol::Request;

namespace {
// Which picker to open at the end of the frame.
enum class Pick { None, Files, Cache, Folder };

// For display only: bytes that are not valid UTF-8 are replaced, so the text may not lead back to
// the file.
void tools_path(const fs::path& p) { mono(tesk::text::lossy_utf8(p.native())); }
}  // namespace

void show(app::App& a, shell::Frame& f) {
  Tools& t = a.tools;
  const Enabled on = enabled(t);
  Pick pick = Pick::None;
  // One slot is enough for four buttons, since ImGui reports at most one click per frame.
  std::optional<Request> send;

  look::gap(6);
  look::strong("Check blob files");
  ImGui::TextWrapped("Read every blob in a .krin file and check it matches its key: a part, a level's shared.krin, a cache.");
  for (const auto& p : t.files) tools_path(p);
  if (ImGui::Button("Choose files…")) pick = Pick::Files;
  ImGui::SameLine();
  ImGui::BeginDisabled(!on.verify);
  // A disabled button never reports a click, so `verify` is called only while `on.verify` holds.
  // The cache buttons below rely on the same rule.
  if (ImGui::Button("Verify")) send = verify(t);
  ImGui::EndDisabled();

  look::gap(12);
  look::strong("Keep a cache small");
  ImGui::TextWrapped(
      "A cache such as cache.krin keeps every image it was ever sent; let go of those no level in the folders "
      "below names, then compact it.");
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted("Cache");
  ImGui::SameLine();
  if (t.cache) tools_path(*t.cache);
  else weak("none chosen");
  ImGui::SameLine();
  if (ImGui::Button("Choose…")) pick = Pick::Cache;
  // The index is kept until the loop ends; erasing inside it would shift the folders still to be
  // drawn.
  std::optional<size_t> removed;
  for (size_t i = 0; i < t.folders.size(); ++i) {
    ImGui::PushID(int(i));
    ImGui::TextUnformatted("Levels in");
    ImGui::SameLine();
    tools_path(t.folders[i]);
    ImGui::SameLine();
    if (ImGui::SmallButton("Remove") && !removed) removed = i;
    ImGui::PopID();
  }
  if (removed) remove_folder(t, *removed);
  if (ImGui::Button("Add a folder of levels…")) pick = Pick::Folder;
  ImGui::BeginDisabled(!on.preview);
  if (ImGui::Button("Preview")) send = preview(t);
  ImGui::EndDisabled();
  look::hover("Say what would go, touching nothing");
  ImGui::SameLine();
  ImGui::BeginDisabled(!on.let_go);
  if (ImGui::Button("Let unused images go")) send = let_go(t);
  ImGui::EndDisabled();
  look::hover("Images that arrived in the last hour are kept whatever names them");
  ImGui::SameLine();
  ImGui::BeginDisabled(!on.compact);
  if (ImGui::Button("Compact")) send = compact(t);
  ImGui::EndDisabled();
  look::hover("Rewrite the cache without the space let-go images left");

  look::gap(12);
  look::strong("Output");
  if (t.worker) {
    ImGui::SameLine();
    spinner(f, ImGui::GetTextLineHeight());
  }
  if (t.error) look::error(*t.error);
  if (ImGui::BeginChild("##tools-output", ImVec2(0, 0), true)) {
    // Read before the lines are added, so new output is followed only if the view was already at
    // the end.
    const bool at_end = ImGui::GetScrollY() >= ImGui::GetScrollMaxY();
    const look::Mono mono;
    ImGuiListClipper clip;
    clip.Begin(int(t.output.size()), ImGui::GetTextLineHeightWithSpacing());
    while (clip.Step())
      for (int i = clip.DisplayStart; i < clip.DisplayEnd; ++i) ImGui::TextUnformatted(t.output[size_t(i)].c_str());
    if (at_end) ImGui::SetScrollHereY(1.0f);
  }
  ImGui::EndChild();

  // `run` gets the request together with a way to start a worker, so the tools' state needs no
  // knowledge of the App.
  if (send) t.run(*send, [&](const Request& r) { return a.start_worker(r); });
  switch (pick) {
    case Pick::Files: a.pick_files("krin"); break;
    case Pick::Cache: a.pick_cache(); break;
    case Pick::Folder: a.pick_folder([](fs::path p) { return app::Picked{app::Picked::ToolMaps{std::move(p)}}; }); break;
    case Pick::None: break;
  }
}

}  // namespace tesk_app::ui::tools
