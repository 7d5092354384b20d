/*
 * Lays out three menu bodies in the current ImGui window, reading the view's settings and writing
 * each change back in the same call. Plain settings are bound by reference, enumerations go
 * through an index and marker groups through a bit mask. The `widgets` wrappers draw and log the
 * controls, so only row layout and disabling call the toolkit directly.
 */
#include "viewport/toolbar/toolbar.h"

#include <imgui.h>

#include <algorithm>

#include <array>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "viewport/toolbar/widgets.h"

namespace tesk_app::view::toolbar {

namespace {

using debug::DebugView;

// A combo over one of the view enumerations, by value order.
template <typename E, size_t N>
void enum_combo(const char* id, const std::array<E, N>& all, E& v) {
  std::array<std::string_view, N> labels;
  // N stands for "no match": a value missing from `all` shows an empty preview, and the bound
  // check below keeps all[N] from being read.
  size_t current = N;
  for (size_t i = 0; i < N; ++i) {
    labels[i] = debug::label(all[i]);
    if (all[i] == v) current = i;
  }
  if (widgets::combo(id, labels, current) && current < N) v = all[current];
}

}  // namespace

void drawn(DebugView& view, bool lines) {
  widgets::checkbox("Surfaces", view.surfaces);
  widgets::checkbox("Props", view.props);
  widgets::checkbox("Blended surfaces", view.translucent);
  widgets::checkbox("Sky", view.sky);
  ImGui::BeginDisabled(!lines);
  widgets::checkbox("Wireframe", view.wire, NO_LINES_TIP, true);
  ImGui::EndDisabled();
  widgets::slider_log("exposure", view.exposure, 0.1f, 8.0f);
}

void markers(DebugView& view) {
  // Headings are gathered in order of first appearance, so groups that share one are drawn
  // together even when they lie apart in the table.
  std::vector<std::string_view> headings;
  for (const auto& g : debug::MARKER_GROUPS)
    if (std::find(headings.begin(), headings.end(), g.heading) == headings.end()) headings.push_back(g.heading);
  for (const auto heading : headings) {
    widgets::weak(heading);
    for (const auto& g : debug::MARKER_GROUPS) {
      if (g.heading != heading) continue;
      // The checkbox works on a copy; a click then flips the bit in the mask, so with bit 4 a
      // `show` of 5 becomes 1.
      bool on = (view.show & g.bit) != 0;
      const std::string label(g.label);
      if (widgets::checkbox(label.c_str(), on)) view.show ^= g.bit;
    }
  }
  widgets::separator();
  widgets::checkbox("Names beside markers", view.labels);
  widgets::checkbox("Frame time in the corner", view.hud);
  widgets::label("A click picks");
  ImGui::SameLine();
  enum_combo("##pick", debug::ALL_PICK, view.pick);
}

void collision(DebugView& view, uint64_t passing, uint64_t total) {
  bool first = true;
  for (const auto c : debug::ALL_COLLIDERS) {
    if (!first) ImGui::SameLine();
    first = false;
    const std::string label(debug::label(c));
    if (widgets::selectable(label.c_str(), view.colliders == c, true)) view.colliders = c;
  }
  // Read after the row above, so a mode picked in this frame already greys or frees the controls
  // below.
  const bool off = view.colliders == debug::Colliders::Off;
  ImGui::BeginDisabled(off);
  widgets::label("Colour by");
  ImGui::SameLine();
  enum_combo("##color-by", debug::ALL_COLOR_BY, view.color_by);
  widgets::label("Draw");
  ImGui::SameLine();
  enum_combo("##radius", debug::ALL_RADIUS, view.radius);
  widgets::checkbox("X-ray: see through the level", view.xray, "X");
  widgets::checkbox("Leave out sky", view.hide_sky);
  widgets::checkbox("Only the selected", view.isolate);
  widgets::label("Filter");
  ImGui::SameLine();
  widgets::field("##filter", view.filter, FILTER_HINT, 160, FILTER_TIP);
  if (total != 0) widgets::weak(fmt::format("{} of {} colliders", passing, total));
  ImGui::EndDisabled();
  if (off) widgets::weak(NOT_DRAWN);
}

}  // namespace tesk_app::view::toolbar
