/*
 * Draws the bundle dialog's body anew each ImGui frame and turns its two buttons into a worker
 * request. The mode, limits and output folder live in `a.bundles` and are edited in place, while
 * the levels come from the Library's selection, which is only read. A click is noted during
 * drawing and handed to `start` once the scroll area is closed. `start` clears the last outcome
 * and launches the worker. A failed launch leaves its text in `b.status`; an answer found in
 * `b.report` is drawn by `report` on each frame it is there.
 */
#include "app/panels/bundles/show.h"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_stdlib.h>

#include "app/app.h"
#include "core/error.h"
#include "core/path.h"
#include "core/text.h"
#include "panels/bundles/bundles.h"
#include "panels/look.h"
#include "shell/pickers.h"
#include "shell/ui/helpers.h"

namespace tesk_app::ui::bundles {

namespace fs = std::filesystem;
using tesk_bake::bundle::Mode;

namespace {

// One radio button: picking it stores `mode` in the form. The texts point at string literals, so
// the table can be constexpr and owns nothing.
struct ModeRow {
  const char* label;
  Mode mode;
  const char* tooltip;
};
constexpr ModeRow MODE_ROWS[3] = {
    {"Share images between levels", Mode::Shared,
     "Images two or more levels name go into shared parts beside them, which a reader fetches once for every level"},
    {"Each level carries all its images", Mode::Fat, "Every level stands alone; the folder is bigger"},
    {"No level carries images", Mode::Thin,
     "For a server that hands images out from elsewhere. The levels must already be keyed"},
};

// Rows are rebuilt from the selection each frame and hold no state. The ticks live in `b.fat`,
// keyed by path, so they outlast a switch to another mode, which merely hides the checkboxes.
void level_grid(app::App& a) {
  Bundles& b = a.bundles;
  // ImGui wants EndTable only after a BeginTable that returned true, hence the early return.
  if (!ImGui::BeginTable("bundle-levels", 3, ImGuiTableFlags_RowBg)) return;
  for (const auto& p : a.library.chosen) {
    // The checkbox has the same label on every row; the path on the ID stack keeps a click on one
    // from counting for another.
    ImGui::PushID(p.c_str());
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    ImGui::TextUnformatted(tesk::text::lossy_utf8(p.filename().native()).c_str());
    ImGui::TableNextColumn();
    // The size comes from the Library's card for the same file. A chosen path that has no card
    // keeps an empty cell.
    const ui::library::Card* card = nullptr;
    for (const auto& c : a.library.cards)
      if (tesk::same_path(c.path, p)) {
        card = &c;
        break;
      }
    // Binary megabytes: 1572864 bytes reads "1.5 MB".
    if (card) weak(fmt::format("{:.1f} MB", double(card->bytes) / 1048576.0));
    else ImGui::TextUnformatted("");
    ImGui::TableNextColumn();
    if (b.mode == Mode::Shared) {
      bool own = b.fat.count(p) > 0;
      if (ImGui::Checkbox("keeps its own images", &own)) {
        if (own) b.fat.insert(p);
        else b.fat.erase(p);
      }
      look::hover("Shares nothing: every image it names stays inside it");
    } else {
      ImGui::TextUnformatted("");
    }
    ImGui::PopID();
  }
  ImGui::EndTable();
}

}  // namespace

void start(app::App& a, bool dry_run) {
  Bundles& b = a.bundles;
  // The selection is copied into the request, so later changes in the Library do not alter it.
  auto req = request(b, {a.library.chosen.begin(), a.library.chosen.end()}, dry_run);
  b.report.reset();
  b.status.reset();
  b.dry_run = dry_run;
  try {
    // The new worker is started before the old one is dropped: if this throws, `b.worker` and
    // `b.answered` stay as they were and the message goes to `b.status`. Only `tesk::Error` is
    // caught here.
    auto c = a.start_worker(req);
    b.worker.reset();
    b.worker.emplace(std::move(c));
    b.answered = false;
  } catch (const tesk::Error& e) {
    b.status = e.what();
  }
}

void report(app::App& a, const tesk::json::Value& value) {
  const Report r = read_report(value);
  look::strong(heading(r));
  if (r.has_share) {
    ImGui::TextUnformatted(shared_line(r).c_str());
    if (ImGui::BeginTable("share-levels", 6, ImGuiTableFlags_RowBg)) {
      ImGui::TableNextRow();
      // The headings are an ordinary first row in weak text. The sixth is blank because that
      // column holds the free-form notes.
      for (const char* h : {"level", "images", "inside", "shared", "runs", ""}) {
        ImGui::TableNextColumn();
        weak(h);
      }
      for (const auto& l : r.levels) {
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(l.name.c_str());
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(std::to_string(l.images).c_str());
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(fmt::format("{} ({})", l.embedded, mb(l.embedded_raw)).c_str());
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(std::to_string(l.shared).c_str());
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(std::to_string(l.shared_runs).c_str());
        look::hover("Separate stretches of the shared parts it reads; fewer is fewer requests");
        ImGui::TableNextColumn();
        weak(notes(l));
      }
      ImGui::EndTable();
    }
  }
  for (const auto& e : r.embed)
    ImGui::TextUnformatted(fmt::format("{}: {} images inside, {}", e.out, e.embedded, mb(e.embedded_bytes)).c_str());
  for (const auto& s : r.strip) ImGui::TextUnformatted(fmt::format("{}: no images inside", s).c_str());
  // A dry run wrote nothing, so there are no files to count and no folder to open.
  if (!r.dry_run) {
    look::gap(6);
    ImGui::TextUnformatted(files_line(r).c_str());
    if (ImGui::Button("Open the folder")) a.open_folder(fs::path(r.out), false);
  }
}

void show(app::App& a, shell::Frame& f, bool& close) {
  Bundles& b = a.bundles;
  ImGui::TextUnformatted("A folder of levels to put on a server, with the index.json a deploy writes.");
  look::gap(6);
  // Without levels there is nothing to set up, so the form is replaced by a hint and a way to the
  // Library; the caller closes the dialog when it sees `close`.
  if (a.library.chosen.empty()) {
    ImGui::TextWrapped("Choose levels in the Library first: Ctrl-click a card, or right-click it and choose it for a bundle.");
    if (ImGui::Button("Open the Library")) {
      a.settings.ui.library = true;
      close = true;
    }
    return;
  }
  // Three answers in one: empty means no click, true means Preview, false means write. The value
  // goes to `start` as its `dry_run`.
  std::optional<bool> asked;
  if (ImGui::BeginChild("##bundle-scroll")) {
    look::strong(fmt::format("{} levels", a.library.chosen.size()));
    level_grid(a);
    look::gap(8);
    look::strong("How");
    for (const auto& m : MODE_ROWS) {
      if (ImGui::RadioButton(m.label, b.mode == m.mode)) b.mode = m.mode;
      look::hover(m.tooltip);
    }
    if (b.mode == Mode::Shared) {
      ImGui::AlignTextToFramePadding();
      ImGui::TextUnformatted("Shared when");
      ImGui::SameLine();
      // DragScalar reads the limits and the value through untyped pointers, so these must be
      // 64-bit unsigned to match ImGuiDataType_U64.
      const uint64_t lo = 2, hi = 1000, plo = 16, phi = 4096;
      ImGui::SetNextItemWidth(70);
      ImGui::DragScalar("##min_maps", ImGuiDataType_U64, &b.min_maps, 1.0f, &lo, &hi, nullptr, ImGuiSliderFlags_AlwaysClamp);
      // The widget's own clamp acts only on an edit. This one also pulls in a value that was out
      // of range before it was drawn: a stored 0 becomes 2.
      b.min_maps = std::clamp(b.min_maps, lo, hi);
      ImGui::SameLine();
      ImGui::TextUnformatted("or more levels name an image; parts of at most");
      ImGui::SameLine();
      ImGui::SetNextItemWidth(90);
      ImGui::DragScalar("##part_mb", ImGuiDataType_U64, &b.part_mb, 0.25f, &plo, &phi, "%llu MB",
                        ImGuiSliderFlags_AlwaysClamp);
      b.part_mb = std::clamp(b.part_mb, plo, phi);
    }
    look::gap(8);
    look::strong("Into");
    ImGui::SetNextItemWidth(360);
    ImGui::InputTextWithHint("##bundle-out", "a new, empty folder", &b.out);
    ImGui::SameLine();
    // The picker's callback only tags the chosen path as a bundle folder; `b.out` is not written
    // here.
    if (ImGui::Button("Browse…"))
      a.pick_folder([](fs::path p) { return app::Picked{app::Picked::BundleDir{std::move(p)}}; });
    look::gap(8);
    const bool can = can_start(b);
    // A disabled button says why on hover; the tooltip is set outside the disabled block,
    // which would dim it.
    bool held = false;
    const std::string why = start_hint(b);
    ImGui::BeginDisabled(!can);
    if (b.mode == Mode::Shared) {
      if (ImGui::Button("Preview")) asked = true;
      if (can) look::hover("Work out what would be shared, writing nothing");
      // A plain hover test is false for a disabled item, so the flag is needed to learn that the
      // pointer rests on a greyed button. It must directly follow its button, as it asks about the
      // last item.
      held = held || ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled);
      ImGui::SameLine();
    }
    if (ImGui::Button("Write the bundle")) asked = false;
    held = held || ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled);
    ImGui::EndDisabled();
    if (!can && held && !why.empty()) ImGui::SetTooltip("%s", why.c_str());
    if (b.worker) {
      ImGui::SameLine();
      spinner(f, ImGui::GetTextLineHeight());
      ImGui::SameLine();
      ImGui::TextUnformatted(b.dry_run ? "Working it out…" : "Writing…");
    }
    if (b.status) look::error(*b.status);
    if (b.report) {
      ImGui::Separator();
      report(a, *b.report);
    }
  }
  // Unlike EndTable, EndChild is due even when BeginChild returned false.
  ImGui::EndChild();
  // Waiting until here lets the whole frame draw the old status and report, which `start` clears.
  if (asked) start(a, *asked);
}

}  // namespace tesk_app::ui::bundles
