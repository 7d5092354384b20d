// The viewport's menus and corner: the right-click menu and its clipboard reports, the
// View menu's block, the toolbar with its Camera menu, and the corner statistics.
#include <imgui.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "viewport/core/viewport.h"
#include "viewport/toolbar/toolbar.h"
#include "viewport/toolbar/widgets.h"

namespace tesk_app::view {

namespace {

constexpr tesk_diag::dump::Limits LIMITS{12, 24, 180000};
constexpr size_t SELECTED_TAGS = 4;
constexpr float CORNER_MARGIN = 8, LINE_GAP = 4, FONT_SIZE = 11;
constexpr float GRAPH_W = 180, GRAPH_H = 48;
constexpr float REFERENCE_MS = 16.7f;

}  // namespace

// The label is found by position, while the menus store `m.number` in `view.mode`, so this relies
// on the table holding each mode at the index equal to its number. A mode past the table reads
// "?".
const char* mode_label(uint32_t mode) { return mode < RENDER_MODES.size() ? RENDER_MODES[mode].label : "?"; }

std::string tris_text(uint64_t n) {
  // The unit changes at each round number: 999 gives "999 tris", 1500 gives "1.5k tris" and
  // 2345678 gives "2.35M tris".
  if (n < 1000) return fmt::format("{} tris", n);
  if (n < 1000000) return fmt::format("{:.1f}k tris", double(n) / 1000);
  return fmt::format("{:.2f}M tris", double(n) / 1000000);
}

std::array<uint8_t, 3> bar_colour(float ms) {
  // The limits sit just above one and two frames at 60 Hz (16.67 and 33.33 ms), so a steady rate
  // isn't coloured as slow by tiny variations.
  if (ms <= 16.8f) return {110, 200, 120};
  if (ms <= 33.4f) return {240, 190, 70};
  return {240, 90, 80};
}

float graph_scale(const std::deque<float>& t) {
  // Starting at 33.3 stops quick frames from being stretched to full height, and keeps the scale,
  // which `corner` divides by, above zero.
  float s = 33.3f;
  for (float v : t) s = std::max(s, v);
  return s;
}

Pose Viewport::pose_now() const {
  return Pose{float(camera.position[0]), float(camera.position[1]), float(camera.position[2]), float(camera.yaw),
              float(camera.pitch),       float(camera.roll),        float(camera.fov)};
}

// ---- Clipboard reports ----

std::string Viewport::dump(const tesk_diag::dump::Scope& scope) const {
  if (!data) return {};
  const SharedData d = data;
  const tesk::Vec3 eye{float(camera.position[0]), float(camera.position[1]), float(camera.position[2])};
  const auto f = camera.forward();
  const tesk::Vec3 dir{float(f[0]), float(f[1]), float(f[2])};
  // Used when there are no findings; a named local, so it lives until the dump call below has
  // returned.
  const tesk_diag::Findings none;
  const tesk_diag::dump::Context ctx{eye, dir, d->header, findings ? *findings : none, d->index};
  return tesk_diag::dump::dump(scope, d->retained.level(), d->retained.mesh(), d->symbols ? &*d->symbols : nullptr,
                               ctx, LIMITS);
}

std::string Viewport::dump_selection() const {
  tesk_diag::dump::Selection s;
  for (const Item& it : selection)
    if (auto r = it.ref()) s.refs.push_back(*r);
  return dump(s);
}

// ---- The right-click menu ----

void Viewport::context_menu() {
  if (!data) {
    widgets::weak("Still indexing the level.");
    return;
  }
  if (!selection.empty()) {
    std::string tags;
    // With five items selected the heading shows four tags, while `dump_selection` still goes
    // through all five.
    for (size_t i = 0; i < selection.size() && i < SELECTED_TAGS; ++i) tags += (i ? " " : "") + selection[i].tag();
    widgets::weak(fmt::format("{} selected", tags));
    if (widgets::selectable("Frame it", false)) frame();
    if (!selected_colliders().empty() &&
        widgets::selectable(view.isolate ? "Show every collider" : "Show only these colliders", false)) {
      view.isolate = !view.isolate;
      // With collision drawing off, isolating would show nothing, so edges are switched on; this
      // happens in whichever direction `isolate` was just flipped.
      if (view.colliders == debug::Colliders::Off) view.colliders = debug::Colliders::Edges;
    }
    if (widgets::selectable("Copy what it is", false)) ImGui::SetClipboardText(dump_selection().c_str());
    if (widgets::selectable("Clear the selection", false)) {
      selection.clear();
      // The picked point goes with the selection, so the `picked` test below already hides "Copy
      // the point" in this same frame.
      picked.reset();
    }
    widgets::separator();
  } else {
    widgets::weak("Nothing is selected.");
  }
  if (picked && widgets::selectable("Copy the point", false))
    ImGui::SetClipboardText(fmt::format("{:.1f} {:.1f} {:.1f}", picked->point.x, picked->point.y, picked->point.z).c_str());
  if (widgets::selectable("Copy what is near", false)) {
    const tesk::Vec3 at{float(camera.position[0]), float(camera.position[1]), float(camera.position[2])};
    ImGui::SetClipboardText(dump(tesk_diag::dump::Near{true, at, std::nullopt}).c_str());
  }
}

// ---- Corner statistics ----

std::vector<std::string> Viewport::corner_lines() const {
  std::vector<std::string> out;
  if (!view.hud || !loaded) return out;
  // A frame time of 0 reads as idle, which also keeps 1 / frame_time from dividing by zero; 0.02
  // gives "50 fps  20.00 ms".
  out.push_back(frame_time > 0 ? fmt::format("{:.0f} fps  {:.2f} ms", 1 / frame_time, frame_time * 1000) : "idle");
  out.push_back(fmt::format("{:.2f} ms to build and encode", encode_ms));
  const auto& c = loaded->renderer.counts;
  out.push_back(fmt::format("{} draws  {}", c.draws, tris_text(c.triangles)));
  const auto& s = loaded->scene.stats;
  out.push_back(fmt::format("{} textures, {} missing, {:.0f} MB", s.texture_count, s.textures_missing,
                            double(s.texture_bytes) / 1048576.0));
  out.push_back(fmt::format("{} overlay vertices", overlay_vertices));
  if (view.colliders != debug::Colliders::Off)
    out.push_back(colliders.status(data ? data->retained.colliders.size() : 0));
  return out;
}

void Viewport::corner(ImDrawList* dl, ImFont* font, Rect rect) const {
  // The focus frame is drawn before the early return, so it shows even when there are no
  // statistics; the frame graph below does not.
  if (focused)
    dl->AddRect(ImVec2(rect.x0 + 1, rect.y0 + 1), ImVec2(rect.x1 - 1, rect.y1 - 1),
                ImGui::GetColorU32(ImGuiCol_NavHighlight), 0, 0, 1);
  const auto lines = corner_lines();
  if (lines.empty()) return;
  const ImU32 box = IM_COL32(0, 0, 0, 140);
  float y = rect.y1 - CORNER_MARGIN;
  // Lines are placed from the last one up, since the bottom edge is the fixed one; `y` ends above
  // the first line and becomes the base of the graph. The test `i-- > 0` lets the unsigned index
  // reach 0 and stop.
  for (size_t i = lines.size(); i-- > 0;) {
    const std::string& t = lines[i];
    const ImVec2 sz = font->CalcTextSizeA(FONT_SIZE, 1e9f, 0, t.data(), t.data() + t.size());
    const ImVec2 at(rect.x1 - CORNER_MARGIN - sz.x, y - sz.y);
    dl->AddRectFilled(ImVec2(at.x - 2, at.y - 2), ImVec2(at.x + sz.x + 2, at.y + sz.y + 2), box, 2);
    dl->AddText(font, FONT_SIZE, at, IM_COL32_WHITE, t.data(), t.data() + t.size());
    y -= sz.y + LINE_GAP;
  }
  if (frame_times.size() < 2) return;
  const float left = rect.x1 - CORNER_MARGIN - GRAPH_W, right = rect.x1 - CORNER_MARGIN;
  const float top = y - GRAPH_H - 2, bottom = y - 2;
  dl->AddRectFilled(ImVec2(left - 2, top - 2), ImVec2(right + 2, bottom + 2), box, 2);
  const float scale = graph_scale(frame_times);
  const float n = float(frame_times.size());
  for (size_t k = 0; k < frame_times.size(); ++k) {
    const float t = frame_times[k];
    // One pixel per sample, the last at the right: with 100 samples the first bar starts 100 px
    // left of `right`, the last one 1 px left of it.
    const float x = right - (n - float(k));
    const auto c = bar_colour(t);
    dl->AddRectFilled(ImVec2(x, bottom - std::min(t / scale, 1.0f) * GRAPH_H), ImVec2(x + 1, bottom),
                      IM_COL32(c[0], c[1], c[2], 255));
  }
  // The line shares the bars' scale, so it moves: about 24 px up at the smallest scale of 33.3,
  // about 16 px when the slowest frame took 50 ms.
  const float ref = bottom - REFERENCE_MS / scale * GRAPH_H;
  dl->AddLine(ImVec2(left, ref), ImVec2(right, ref), IM_COL32(255, 255, 255, 90), 1);
}

// ---- The View menu's block ----

void Viewport::view_menu(bool lines, uint64_t shown, uint64_t total) {
  ImGui::BeginDisabled(!loaded);
  // The result is kept so that `noted` runs whether the menu is open or not, and before the
  // submenu's own items. Dear ImGui wants EndMenu only after a BeginMenu that returned true.
  const bool mode_open = ImGui::BeginMenu("Render mode");
  widgets::noted("Render mode", widgets::Kind::Button);
  if (mode_open) {
    for (const auto& m : RENDER_MODES)
      if (ImGui::MenuItem(m.label, nullptr, view.mode == m.number)) view.mode = m.number;
    ImGui::EndMenu();
  }
  const bool draw_open = ImGui::BeginMenu("Draw");
  widgets::noted("Draw", widgets::Kind::Button);
  if (draw_open) {
    toolbar::drawn(view, lines);
    ImGui::EndMenu();
  }
  const bool collision_open = ImGui::BeginMenu("Collision");
  widgets::noted("Collision", widgets::Kind::Button);
  if (collision_open) {
    toolbar::collision(view, shown, total);
    ImGui::EndMenu();
  }
  const bool markers_open = ImGui::BeginMenu("Markers");
  widgets::noted("Markers", widgets::Kind::Button);
  if (markers_open) {
    toolbar::markers(view);
    ImGui::EndMenu();
  }
  go_to_menu(*this);
  ImGui::EndDisabled();
}

void go_to_menu(Viewport& v) {
  const auto list = v.poses();
  const bool open = ImGui::BeginMenu("Go to", !list.empty());
  widgets::noted("Go to", widgets::Kind::Button);
  if (!open) return;
  for (size_t i = 0; i < list.size(); ++i) {
    // Dear ImGui makes an item's id from its label, so two poses with one name would clash without
    // the index pushed here.
    ImGui::PushID(int(i));
    if (ImGui::MenuItem(list[i].name.c_str())) v.go_to(i, list[i].pose);
    ImGui::PopID();
  }
  ImGui::EndMenu();
}

// ---- The toolbar and its Camera menu ----

void Viewport::camera_menu(std::optional<Ask>& slot) {
  if (widgets::button("Copy pose", "x,y,z,yaw,pitch,fov")) {
    ImGui::SetClipboardText(pose_text().c_str());
    ImGui::CloseCurrentPopup();
  }
  if (widgets::button("Add a camera here", "Kept with this map's next bake")) {
    // Nothing is carried out here: the request, with the pose of this moment, goes into the
    // caller's slot and replaces one already there. The popup is closed explicitly, as a button
    // doesn't close it by itself.
    slot = Ask{Ask::AddCamera, pose_now()};
    ImGui::CloseCurrentPopup();
  }
  if (widgets::button("Render stills from here", "Render this level's stills again from this view")) {
    slot = Ask{Ask::RenderStills, pose_now()};
    ImGui::CloseCurrentPopup();
  }
}

void Viewport::toolbar(bool lines, const std::vector<NamedPose>& list, std::optional<Ask>& slot, const char* busy,
                       double now) {
  ImGui::SetNextItemWidth(118);
  if (ImGui::BeginCombo("##viewport-mode", mode_label(view.mode))) {
    for (const auto& m : RENDER_MODES)
      if (widgets::selectable(m.label, view.mode == m.number)) view.mode = m.number;
    ImGui::EndCombo();
  }
  widgets::noted(mode_label(view.mode), widgets::Kind::Combo);
  // The `popup` name must match the BeginPopup that follows, at the same id level, or the popup
  // won't show. Push and pop test the same pointer, so the colour stack stays balanced.
  auto menu_button = [](const char* label, const char* popup, const ImVec4* colour) {
    ImGui::SameLine();
    if (colour) ImGui::PushStyleColor(ImGuiCol_Text, *colour);
    if (ImGui::Button(label)) ImGui::OpenPopup(popup);
    widgets::noted(label, widgets::Kind::Button);
    if (colour) ImGui::PopStyleColor();
  };
  menu_button("Draw", "viewport-draw", nullptr);
  if (ImGui::BeginPopup("viewport-draw")) {
    toolbar::drawn(view, lines);
    ImGui::EndPopup();
  }
  const bool drawn = view.colliders != debug::Colliders::Off;
  const ImVec4 stroke = ImGui::GetStyleColorVec4(ImGuiCol_CheckMark);
  menu_button("Collision", "viewport-collision", drawn ? &stroke : nullptr);
  if (ImGui::BeginPopup("viewport-collision")) {
    toolbar::collision(view, colliders.shown, data ? data->retained.colliders.size() : 0);
    ImGui::EndPopup();
  }
  menu_button("Markers", "viewport-markers", nullptr);
  if (ImGui::BeginPopup("viewport-markers")) {
    toolbar::markers(view);
    ImGui::EndPopup();
  }
  if (!list.empty()) {
    ImGui::SameLine();
    // A `pose` past the end shows the last entry: 9 with three poses gives 2. The test above keeps
    // `size() - 1` from wrapping on an empty list.
    const size_t k = size_t(std::min<uint64_t>(pose, list.size() - 1));
    ImGui::SetNextItemWidth(96);
    if (ImGui::BeginCombo("##viewport-pose", list[k].name.c_str())) {
      for (size_t i = 0; i < list.size(); ++i) {
        ImGui::PushID(int(i));
        if (widgets::selectable(list[i].name.c_str(), i == k)) go_to(i, list[i].pose);
        ImGui::PopID();
      }
      ImGui::EndCombo();
    }
    widgets::noted(list[k].name, widgets::Kind::Combo);
  }
  menu_button("Camera", "viewport-camera", nullptr);
  if (ImGui::BeginPopup("viewport-camera")) {
    camera_menu(slot);
    ImGui::EndPopup();
  }
  if (busy) {
    ImGui::SameLine();
    // A turning arc of the text height.
    const float size = ImGui::GetTextLineHeight();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // The arc goes straight into the draw list, which takes no room in the layout, so this item
    // reserves its square before the text.
    ImGui::Dummy(ImVec2(size, size));
    // Wrapped to one turn in double before the narrowing to float, so the angle stays precise as
    // `now` grows; the arc spans three quarters of a circle from there.
    const float start = float(std::fmod(now * 6.0, 2 * M_PI));
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->PathArcTo(ImVec2(at.x + size / 2, at.y + size / 2), size * 0.4f, start, start + float(M_PI) * 1.5f, 16);
    dl->PathStroke(ImGui::GetColorU32(ImGuiCol_Text), 0, std::max(1.5f, size / 8));
    ImGui::SameLine();
    widgets::weak(busy);
  }
}

}  // namespace tesk_app::view
