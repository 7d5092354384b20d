/*
 * Draws the settings in immediate mode straight over the live values, so a widget's edit is in
 * place as soon as it is made. While drawing, flags record that something changed or that a rescan
 * or a copy was asked for, and each browse or add button stores a function that wraps the chosen
 * path in a tagged result. After the last widget these are acted on once; only the two folder
 * buttons act on the click itself. Lists are edited after their loops, and each ID pushed is
 * popped on every way out of a row.
 */
#include "app/settings_window.h"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_stdlib.h>

#include <functional>

#include "app/app.h"
#include "core/text.h"
#include "jobs/games/games.h"
#include "shell/ui/helpers.h"

namespace tesk_app::ui::settings {

namespace fs = std::filesystem;
using app::Picked;

namespace {

// Scales 0 to 255 channels to the 0 to 1 that ImGui takes, opaque: 51 becomes 0.2.
ImVec4 rgb(const unsigned (&c)[3]) { return ImVec4(c[0] / 255.f, c[1] / 255.f, c[2] / 255.f, 1); }

// Belongs to the item drawn last, so it has to follow its widget before anything else is drawn.
// The text goes through "%s" so that a percent sign in it is not read as a format.
void hover(const char* text) {
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", text);
}

}  // namespace

void show(app::App& a, shell::Frame& f) {
  bool changed = false, rescan = false, copy = false;
  // Empty unless a button asks for a picker this frame. The function is handed over after drawing
  // and gets the path later, so it must capture by value and never refer to this frame's locals.
  std::function<Picked(fs::path)> pick;
  auto& s = a.settings;

  ImGui::Dummy(ImVec2(0, 4));
  ImGui::TextUnformatted("Baking");
  // EndTable may be called only when BeginTable returned true, so all the rows and the EndTable
  // stay inside this branch.
  if (ImGui::BeginTable("baking", 2)) {
    ImGui::TableSetupColumn("label", ImGuiTableColumnFlags_WidthFixed, 110);
    ImGui::TableSetupColumn("control", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    ImGui::TextUnformatted("Levels go to");
    ImGui::TableNextColumn();
    ImGui::SetNextItemWidth(360);
    changed |= ImGui::InputText("##out", &s.output_dir);
    ImGui::SameLine();
    if (ImGui::Button("Browse…##out")) pick = [](fs::path p) { return Picked{Picked::OutputDir{std::move(p)}}; };

    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    ImGui::TextUnformatted("Author");
    ImGui::TableNextColumn();
    ImGui::SetNextItemWidth(360);
    changed |= ImGui::InputText("##author", &s.author);
    hover("Filled in for you on every new bake");

    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    ImGui::TextUnformatted("Threads");
    ImGui::TableNextColumn();
    const uint64_t jobs_min = 0, jobs_max = 256;
    ImGui::SetNextItemWidth(120);
    // AlwaysClamp holds typed values to the limits as well as dragged ones: 300 typed here becomes
    // 256. At a speed of 0.2 a step takes about five pixels of dragging. The data type has to
    // match the field's width, since ImGui writes through a plain pointer.
    changed |= ImGui::DragScalar("##jobs", ImGuiDataType_U64, &s.jobs, 0.2f, &jobs_min, &jobs_max, "%llu",
                                 ImGuiSliderFlags_AlwaysClamp);
    ImGui::SameLine();
    weak("0 uses every core but two");

    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    ImGui::TextUnformatted("Memory, GiB");
    ImGui::TableNextColumn();
    const uint32_t mem_min = 0, mem_max = 1024;
    ImGui::SetNextItemWidth(120);
    changed |= ImGui::DragScalar("##mem", ImGuiDataType_U32, &s.memory_gib, 0.2f, &mem_min, &mem_max, "%u",
                                 ImGuiSliderFlags_AlwaysClamp);
    ImGui::SameLine();
    weak("0 plans for two thirds of what is free");

    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    ImGui::TextUnformatted("Library");
    ImGui::TableNextColumn();
    // Only the index is kept while the rows are drawn; erasing inside the loop would shift the
    // later entries under it and skip one.
    std::optional<size_t> remove;
    for (size_t i = 0; i < s.library.size(); ++i) {
      // Every row's button has the same label, so the index keeps their IDs apart.
      ImGui::PushID(int(i));
      ImGui::TextUnformatted(s.library[i].c_str());
      ImGui::SameLine();
      if (ImGui::SmallButton("Remove")) remove = i;
      ImGui::PopID();
    }
    if (remove) {
      s.library.erase(s.library.begin() + long(*remove));
      changed = true;
    }
    if (ImGui::SmallButton("Add a folder of levels…")) pick = [](fs::path p) { return Picked{Picked::Library{std::move(p)}}; };
    hover("Shown in the library beside the output folder");

    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    ImGui::TextUnformatted("Symbols");
    ImGui::TableNextColumn();
    changed |= ImGui::Checkbox("Write a .quib beside each level", &s.symbols);
    hover("What each piece of the level came from; a debug view reads it");
    ImGui::EndTable();
  }

  ImGui::Dummy(ImVec2(0, 4));
  // Without an adapter there is no 3D view, and the line says so instead of naming a GPU.
  if (a.viewport.adapter) weak(fmt::format("Drawing with {}", *a.viewport.adapter));
  else weak("This window's GPU cannot draw levels; the 3D view is off");

  ImGui::Dummy(ImVec2(0, 12));
  ImGui::TextUnformatted("About");
  ImGui::TextUnformatted("tesk 0.12.0");
  // Both folders must be known for either button to show. The SameLine that ends the branch puts
  // the diagnostics button on their row; without them it starts a row of its own.
  if (a.folders.config && a.folders.data) {
    if (ImGui::Button("Open the settings folder")) a.open_folder(*a.folders.config, false);
    ImGui::SameLine();
    if (ImGui::Button("Open the log folder")) a.open_folder(*a.folders.data, true);
    hover("tesk-app.log, what the application did");
    ImGui::SameLine();
  }
  if (ImGui::Button("Copy diagnostics")) copy = true;
  hover("The version, the GPU, where the games are and the end of the log, for a bug report");

  ImGui::Dummy(ImVec2(0, 12));
  ImGui::TextUnformatted("Games");
  ImGui::SameLine();
  // While a scan runs the spinner takes the button's place, so a second one cannot be asked for
  // here.
  if (a.scan) spinner(f, 14);
  else if (ImGui::SmallButton("Look again")) rescan = true;
  if (a.libraries.empty()) {
    weak("No Steam library was found.");
  } else {
    std::string paths;
    // The separator goes before every path but the first, so two paths read "a, b". Native paths
    // need not be valid UTF-8, hence the conversion before they are drawn.
    for (const auto& l : a.libraries) paths += (paths.empty() ? "" : ", ") + tesk::text::lossy_utf8(l.path.native());
    weak(fmt::format("Steam libraries: {}", paths));
  }
  ImGui::Dummy(ImVec2(0, 4));

  for (const auto& g : tesk_bake::games::catalogue()) {
    // The string gives PushID its terminated text, is the key for the detection and the settings,
    // and is copied into the pickers below.
    const std::string id(g.id);
    ImGui::PushID(id.c_str());
    ImGui::Separator();
    ImGui::TextUnformatted(g.title.data(), g.title.data() + g.title.size());
    ImGui::SameLine();
    // A value here is the reason the game cannot be used yet. The row ends early, so it must pop
    // its own ID before going on.
    if (auto why = g.available()) {
      weak(fmt::format("not yet: {}", *why));
      ImGui::PopID();
      continue;
    }
    // Looked up with find, so drawing adds no entry for a game without a detection. Such a game
    // falls to the last branch below, with no folder to show.
    auto d = a.detections.find(id);
    std::optional<fs::path> folder;
    if (d != a.detections.end() && std::holds_alternative<tesk_bake::games::Found>(d->second)) {
      const auto& found = std::get<tesk_bake::games::Found>(d->second);
      ImGui::TextColored(rgb(FOUND_RGB), "found");
      if (found.steam) {
        // Readiness may be unknown: only a known "not ready" gives the warning. Ready or unknown
        // shows the build instead, and an empty build shows nothing.
        if (found.steam->ready && !*found.steam->ready) {
          ImGui::SameLine();
          ImGui::TextColored(rgb(WARNING_RGB), "Steam is still updating it");
        } else if (!found.steam->build.empty()) {
          ImGui::SameLine();
          weak(fmt::format("Steam build {}", found.steam->build));
        }
      }
      folder = found.root;
    } else if (d != a.detections.end() && std::holds_alternative<tesk_bake::games::Invalid>(d->second)) {
      const auto& bad = std::get<tesk_bake::games::Invalid>(d->second);
      ImGui::TextColored(rgb(ERROR_RGB), "%s", bad.reason.c_str());
      folder = bad.folder;
    } else {
      weak(g.steam_apps.empty() ? "not on Steam: choose its folder" : "not found");
    }
    if (folder) ImGui::TextUnformatted(tesk::text::lossy_utf8(folder->native()).c_str());

    // A reference, so the mode, the path and the extra folders below are edited in the settings
    // themselves.
    auto& gs = s.game(id);
    if (!g.steam_apps.empty()) {
      // RadioButton also returns true for a click on the choice already made; the second test
      // keeps that from counting as a change and causing a save.
      if (ImGui::RadioButton("From Steam", gs.mode == tesk_app::settings::Mode::Auto) &&
          gs.mode != tesk_app::settings::Mode::Auto) {
        gs.mode = tesk_app::settings::Mode::Auto;
        changed = true;
      }
      ImGui::SameLine();
    }
    if (ImGui::RadioButton("This folder", gs.mode == tesk_app::settings::Mode::Manual) &&
        gs.mode != tesk_app::settings::Mode::Manual) {
      gs.mode = tesk_app::settings::Mode::Manual;
      changed = true;
    }
    // A game without Steam apps has no "From Steam" choice, so its path field shows whatever mode
    // is stored. Other games show it only in manual mode.
    if (g.steam_apps.empty() || gs.mode == tesk_app::settings::Mode::Manual) {
      ImGui::SameLine();
      ImGui::SetNextItemWidth(320);
      changed |= ImGui::InputText("##path", &gs.path);
    }
    ImGui::SameLine();
    if (ImGui::Button("Browse…")) pick = [id](fs::path p) { return Picked{Picked::GameDir{id, std::move(p)}}; };
    if (g.takes_folders()) {
      // Removed after the loop, as in the Library list. The order of the rest is kept, and it
      // matters because later folders win.
      std::optional<size_t> remove;
      for (size_t i = 0; i < gs.extra.size(); ++i) {
        ImGui::PushID(int(i));
        weak("+");
        ImGui::SameLine();
        ImGui::TextUnformatted(gs.extra[i].c_str());
        ImGui::SameLine();
        if (ImGui::SmallButton("Remove")) remove = i;
        ImGui::PopID();
      }
      if (remove) {
        gs.extra.erase(gs.extra.begin() + long(*remove));
        changed = true;
      }
      if (ImGui::SmallButton("Add a folder of maps…"))
        pick = [id](fs::path p) { return Picked{Picked::GameExtra{id, std::move(p)}}; };
      hover("Layered over the game's own files; the last one wins");
    }
    ImGui::PopID();
  }

  // Acted on after drawing, in this order.
  if (copy) {
    f.requests.clipboard = a.diagnostics();
    a.note = "The diagnostics are on the clipboard.";
  }
  // One picker at most starts per frame, since a later button would replace the stored function.
  if (pick) a.pick_folder(std::move(pick));
  if (rescan) a.rescan();
  // Any change counts, not just one to the output folder. The text fields report each edit, so
  // typing saves and resolves again as it goes.
  if (changed) {
    a.form.output = s.output_dir;
    a.save_settings();
    a.resolve();
  }
}

}  // namespace tesk_app::ui::settings
