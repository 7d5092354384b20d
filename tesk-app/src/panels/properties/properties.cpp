// The Properties panel's frame and its Selection and Problems tabs.
#include "panels/properties/properties.h"
#include "viewport/inspector/inspector.h"
#include "viewport/toolbar/widgets.h"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>

#include "core/path.h"
#include "shell/ui/helpers.h"
#include "shell/window/frame.h"
#include "text/unicode.h"

namespace tesk_app::ui::properties {

namespace {

// Indexed by the numeric value of inspect::Tab, which show casts both ways, so the order here must
// follow that enum.
constexpr const char* TAB_LABELS[5] = {"Level", "Selection", "Problems", "Outliner", "Probe"};
// Indexed by a finding's severity: 0 errors, 1 warnings, 2 notes, the same order as the count
// words in problems.
constexpr ImU32 SEVERITY_RGB[3] = {IM_COL32(255, 63, 63, 255), IM_COL32(255, 178, 51, 255),
                                   IM_COL32(127, 204, 255, 255)};

// Draws one line of text, ending in an ellipsis where it does not fit the width left. The text
// goes straight to the draw list, which makes no item, so the Dummy after it takes up the space
// and gives callers something to test for hover.
void properties_cut(const std::string& text) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float w = std::max(1.0f, ImGui::GetContentRegionAvail().x);
  const float h = ImGui::GetTextLineHeight();
  const ImVec2 size = ImGui::CalcTextSize(text.c_str());
  ImGui::RenderTextEllipsis(ImGui::GetWindowDrawList(), at, ImVec2(at.x + w, at.y + h), at.x + w, at.x + w,
                            text.c_str(), text.c_str() + text.size(), &size);
  ImGui::Dummy(ImVec2(w, h));
}

}  // namespace

inspect::Facts facts(const view::Viewport& v) {
  inspect::Facts out;
  if (!v.loaded) return out;
  const auto& s = v.loaded->scene.stats;
  out.emplace_back("triangles", fmt::format("{} world, {} in props", s.world_triangles, s.prop_triangles));
  out.emplace_back("draws", fmt::format("{} from {} batches", s.draw_count, s.world_batches));
  out.emplace_back("materials", std::to_string(s.material_count));
  // Bytes are shown in units of 1024 × 1024, so 3145728 reads as "3 MB".
  out.emplace_back("textures", fmt::format("{} of {} loaded, {} missing, {:.0f} MB", s.textures_loaded, s.texture_count,
                                           s.textures_missing, double(s.texture_bytes) / 1048576.0));
  out.emplace_back("props", std::to_string(s.prop_instances));
  if (s.mips_left_out != 0) out.emplace_back("mips left out", fmt::format("{} to fit the texture budget", s.mips_left_out));
  if (v.data) {
    const auto& r = v.data->retained;
    out.emplace_back("colliders", std::to_string(r.colliders.size()));
    out.emplace_back("lights", std::to_string(r.lights.size()));
    out.emplace_back("entities", std::to_string(r.entities.size()));
  }
  return out;
}

// Collects the selection's references once, then tests each finding against severity, text and
// selection in turn. The result holds positions in the unfiltered list, so a number stays valid as
// a Problem item whatever the filter is.
std::vector<size_t> shown(const tesk_diag::Findings& found, const ProblemsState& s, const std::string& needle,
                          const std::vector<view::Item>& sel) {
  // With `selected_only` set and no selected item giving a reference, this stays empty and no
  // finding passes.
  std::vector<tesk_diag::Ref> refs;
  if (s.selected_only)
    for (const auto& it : sel)
      if (auto r = it.ref()) refs.push_back(*r);
  std::vector<size_t> out;
  std::string low;  // each message lowered into one buffer
  for (size_t i = 0; i < found.findings.size(); ++i) {
    const auto& f = found.findings[i];
    const auto sev = size_t(f.severity);
    // The range test comes first because it guards the index into the three-element array.
    if (sev >= 3 || !s.shown_severities[sev]) continue;
    // The message is lowered only when the check id does not already match, which spares the work
    // for the other findings.
    if (!needle.empty() && f.check.find(needle) == std::string_view::npos) {
      text::lower_into(f.message, low);
      if (low.find(needle) == std::string::npos) continue;
    }
    if (s.selected_only) {
      bool named = false;
      for (const auto& r : f.items)
        for (const auto& q : refs)
          if (r.kind == q.kind && r.number == q.number) named = true;
      if (!named) continue;
    }
    out.push_back(i);
  }
  return out;
}

// Failures are tested before the data, so an error is shown even when debug data is present. The
// spinner's words follow whichever receiver is still pending, the index before the checks.
bool waiting(const view::Viewport& v, shell::Frame& f) {
  // A level that did not open (or a window that cannot draw one) brings no debug data.
  if (v.error) {
    coloured(ERROR_RGB, *v.error);
    return true;
  }
  if (v.data_error) {
    coloured(ERROR_RGB, *v.data_error);
    return true;
  }
  if (v.data) return false;
  spinner(f, 14);
  ImGui::SameLine();
  if (v.data_rx) ImGui::TextUnformatted("Indexing the level…");
  else if (v.check_rx) ImGui::TextUnformatted("Running the checks…");
  else ImGui::TextUnformatted("Loading the level…");
  return true;
}

// Draws the buttons, then one inspector block per selected item. A block's request is only noted
// while drawing and is carried out after the child window closes.
void selection(view::Viewport& v, shell::Frame&) {
  namespace widgets = view::widgets;
  const view::SharedData data = v.data;  // held for the frame
  const auto found = v.findings;
  if (!v.selection.empty()) {
    if (widgets::button("Frame", "F")) v.frame();
    ImGui::SameLine();
    if (widgets::button("Copy", "What the selection is, as the dump writes it"))
      ImGui::SetClipboardText(v.dump_selection().c_str());
    ImGui::SameLine();
    if (widgets::button("Clear", "Esc")) {
      v.selection.clear();
      v.picked.reset();
    }
  }
  // Filled by a block and applied after the loop: replacing `v.selection` while the loop still
  // indexes it up to the old count would read past its end.
  std::optional<view::inspector::InspectorAction> action;
  if (ImGui::BeginChild("selection", ImVec2(0, 0))) {
    // Counted after the buttons, so a click on Clear already shows the empty hint in this frame.
    const size_t n = v.selection.size();
    if (n == 0) {
      ImGui::PushTextWrapPos(0);
      weak("Click something in the level to see what it is. Shift adds to the selection, Ctrl takes away; F frames "
           "it.");
      ImGui::PopTextWrapPos();
      ImGui::Dummy(ImVec2(0, 6));
      if (data) weak(fmt::format("Symbols: {}. Indexed in {} ms.", data->status, data->indexed_ms));
    } else {
      if (n != 1) ImGui::TextUnformatted(fmt::format("{} selected", n).c_str());
      // At most 24 blocks are drawn; with 30 items selected the line below reads "and 6 more".
      for (size_t i = 0; i < std::min<size_t>(n, 24); ++i) {
        // The blocks repeat the same widgets, so the position keeps their ImGui ids apart.
        ImGui::PushID(int(i));
        if (data) view::inspector::show(*data, found.get(), v.selection[i], i, action, v.picked);
        else ImGui::TextUnformatted(v.selection[i].tag().c_str());
        ImGui::PopID();
      }
      if (n > 24) weak(fmt::format("and {} more", n - 24));
    }
  }
  // ImGui wants EndChild whatever BeginChild returned, hence its place outside the condition.
  ImGui::EndChild();
  // What a block asked: that item alone, framed; or the item framed, the selection kept.
  if (action && data) {
    if (action->kind == view::inspector::InspectorAction::Select) v.selection = {action->item};
    // An item without bounds leaves the camera where it is, though a Select has already replaced
    // the selection.
    if (const auto b = data->bounds(action->item, found.get())) {
      v.camera.focus({b->lo.x, b->lo.y, b->lo.z}, {b->hi.x, b->hi.y, b->hi.z});
      v.camera.velocity = {0, 0, 0};
    }
  }
}

// Draws the severity switches and the filter, lists the findings that pass, and turns a clicked
// row into the viewport's selection. The held findings keep the counts, rows and indices of one
// frame consistent with each other.
void problems(view::Viewport& v, ProblemsState& s, const Wake& wake, shell::Frame& f) {
  const auto found = v.findings;  // held for the frame
  if (!found) {
    spinner(f, 14);
    ImGui::SameLine();
    ImGui::TextUnformatted("Running the checks…");
    return;
  }
  // Counted over every finding and not the filtered list, so a severity that is switched off still
  // shows how many it has.
  std::array<size_t, 3> counts{};
  for (const auto& x : found->findings)
    if (size_t(x.severity) < 3) ++counts[size_t(x.severity)];
  const char* words[3] = {"errors", "warnings", "notes"};
  for (size_t k = 0; k < 3; ++k) {
    const std::string label = fmt::format("{} {}", counts[k], words[k]);
    // The explicit size keeps each switch as wide as its label; a Selectable of zero width would
    // fill the rest of the row.
    const ImVec2 size = ImGui::CalcTextSize(label.c_str());
    if (ImGui::Selectable(label.c_str(), s.shown_severities[k], 0, size)) s.shown_severities[k] = !s.shown_severities[k];
    ImGui::SameLine();
  }
  // A new check needs the debug data; without it the click does nothing.
  if (ImGui::SmallButton("Again") && v.data) v.check(v.data, wake);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", fmt::format("Took {} ms", found->elapsed_ms).c_str());

  // Leaves 110 pixels for the checkbox on the same line: 400 available gives a field of 290. The
  // floor of 1 matters in a narrow panel, as ImGui reads a negative width as an offset from the
  // right edge.
  ImGui::SetNextItemWidth(std::max(1.0f, ImGui::GetContentRegionAvail().x - 110));
  ImGui::InputTextWithHint("##problem-filter", "Filter by check or words", &s.problem_filter);
  ImGui::SameLine();
  ImGui::Checkbox("Selected", &s.selected_only);
  for (const auto& [check, why] : found->notes) weak(fmt::format("{} did not run: {}", check, why));
  for (const auto& [check, more] : found->dropped) weak(fmt::format("{} found {} more than it lists", check, more));

  const auto list = shown(*found, s, text::lower(s.problem_filter), v.selection);
  weak(fmt::format("{} shown", list.size()));
  // Only the first Problem in the selection is highlighted, even when several are selected.
  std::optional<size_t> chosen;
  for (const auto& it : v.selection)
    if (it.kind() == view::data::ItemKind::Problem) {
      chosen = it.number();
      break;
    }
  std::optional<size_t> clicked;
  const ImGuiTableFlags flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_Resizable | ImGuiTableFlags_BordersInnerV |
                                ImGuiTableFlags_ScrollY;
  if (ImGui::BeginTable("problems", 3, flags, ImVec2(0, 0))) {
    // Keeps the header row in view while the findings scroll under it.
    ImGui::TableSetupScrollFreeze(0, 1);
    ImGui::TableSetupColumn("##dot", ImGuiTableColumnFlags_WidthFixed | ImGuiTableColumnFlags_NoResize, 14);
    ImGui::TableSetupColumn("##check", ImGuiTableColumnFlags_WidthFixed, 150);
    ImGui::TableSetupColumn("##what", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableNextRow(ImGuiTableRowFlags_Headers, 18);
    ImGui::TableNextColumn();
    ImGui::TableNextColumn();
    weak("check");
    ImGui::TableNextColumn();
    weak("what");
    ImGuiListClipper clip;
    // The clipper submits only the visible rows and works out their positions from this fixed
    // height of 20. It has to agree with the row height below, and cells must stay on one line.
    clip.Begin(int(list.size()), 20);
    while (clip.Step())
      for (int r = clip.DisplayStart; r < clip.DisplayEnd; ++r) {
        // `r` is a row of the filtered list and `i` the finding's number; highlighting, ids and
        // the click all use `i`.
        const size_t i = list[size_t(r)];
        const auto& x = found->findings[i];
        ImGui::TableNextRow(0, 20);
        ImGui::TableNextColumn();
        ImGui::PushID(int(i));
        // Taken before the Selectable moves the cursor, so that the dot can be drawn over the
        // row's first cell.
        const ImVec2 at = ImGui::GetCursorScreenPos();
        if (ImGui::Selectable("##row", chosen == i, ImGuiSelectableFlags_SpanAllColumns, ImVec2(0, 20 - 4)))
          clicked = i;
        ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(at.x + 5, at.y + 8), 4,
                                                    SEVERITY_RGB[std::min<size_t>(size_t(x.severity), 2)]);
        ImGui::TableNextColumn();
        properties_cut(std::string(x.check));
        ImGui::TableNextColumn();
        properties_cut(x.message);
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", x.message.c_str());
        ImGui::PopID();
      }
    ImGui::EndTable();
  }
  // Applied after the table is finished, since the rows were filtered and highlighted with the old
  // selection. The number refers to a place in this findings list.
  if (clicked) {
    v.selection = {view::Item::of(view::data::ItemKind::Problem, uint32_t(*clicked))};
    v.frame();
  }
}

// Goes through the states of the open file in order: none, being read, failed, opened. Only an
// opened level gets the tab bar. Selection, Problems and Outliner draw from the viewport and
// return early; everything else goes to the inspect panel.
bool show(Context& c, shell::Frame& f) {
  if (title_bar("Properties")) return true;
  const inspect::Facts list = facts(c.viewport);
  auto& in = c.inspect;
  if (!in.path) {
    weak("Nothing is open.");
    return false;
  }
  if (in.reading) {
    spinner(f, 14);
    ImGui::SameLine();
    ImGui::TextUnformatted("Reading…");
    return false;
  }
  if (in.error) {
    coloured(ERROR_RGB, *in.error);
    return false;
  }
  if (!in.opened) return false;
  const bool level = in.has_level();
  if (level) {
    for (uint8_t t = 0; t < 5; ++t) {
      if (t) ImGui::SameLine();
      const ImVec2 size = ImGui::CalcTextSize(TAB_LABELS[t]);
      // The cast back to Tab relies on the labels and the enum having the same order.
      if (ImGui::Selectable(TAB_LABELS[t], uint8_t(in.tab) == t, 0, size)) in.tab = inspect::Tab(t);
    }
    ImGui::Separator();
  }
  if (in.status) inspect::status_row(in, f);
  if (level && (in.tab == inspect::Tab::Selection || in.tab == inspect::Tab::Problems ||
                in.tab == inspect::Tab::Outliner)) {
    // A true result means the waiting line or an error has been drawn in place of the tab.
    if (waiting(c.viewport, f)) return false;
    if (in.tab == inspect::Tab::Selection) selection(c.viewport, f);
    else if (in.tab == inspect::Tab::Problems) problems(c.viewport, c.problems, c.wake, f);
    else outliner::show(c.outliner, c.viewport, f);
    return false;
  }
  if (ImGui::BeginChild("inspect", ImVec2(0, 0))) {
    // The file's own report cannot tell that its contents do not load: the viewport's
    // failure to open this very file says so above it.
    if (level && in.tab == inspect::Tab::Level && c.viewport.gpu && c.viewport.error && c.viewport.path &&
        tesk::same_path(*c.viewport.path, *in.path))
      coloured(ERROR_RGB, fmt::format("The level did not open: {}", *c.viewport.error));
    // The opened value leaves the record for the call: the body may reset the record.
    inspect::Opened opened = std::move(*in.opened);
    in.opened.reset();
    // During this call `in.opened` is empty, so the body has to use the `opened` it is handed.
    inspect::panel(opened, in.tab, list, in, c.start, f);
    // The value goes back only if the body neither stored another one nor began a read; otherwise
    // the old contents would overwrite what it asked for.
    if (!in.opened && !in.reading) in.opened = std::move(opened);
  }
  ImGui::EndChild();
  return false;
}

}  // namespace tesk_app::ui::properties
