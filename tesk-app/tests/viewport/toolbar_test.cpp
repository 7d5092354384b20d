/*
 * Runs the draw, marker and collision menus inside an ImGui harness and checks what clicks, hovers
 * and typing do to a DebugView. body_of wraps a menu as a callback; the harness runs it once per
 * frame, and the callback edits the test's view in place. Tests then compare that view with an
 * expected copy, or look up labels, enabled states and tooltips in the log of drawn widgets. That
 * log describes a drawn frame, so a frame has to run before it is read.
 */
#include "viewport/toolbar/toolbar.h"

#include <gtest/gtest.h>

#include "imgui_harness.h"

namespace {

using namespace tesk_app::view;
using debug::DebugView;
using imgui_harness::Harness;

enum class Menu { Draw, Markers, Collision };

// The view is captured by reference and must outlive the returned callback; the other arguments
// are copied, so changing them later has no effect. Each menu uses just the arguments it needs.
std::function<void()> body_of(Menu m, DebugView& v, bool lines = true, uint64_t passing = 0, uint64_t total = 0) {
  switch (m) {
    case Menu::Draw: return [&v, lines] { toolbar::drawn(v, lines); };
    case Menu::Markers: return [&v] { toolbar::markers(v); };
    case Menu::Collision: return [&v, passing, total] { toolbar::collision(v, passing, total); };
  }
  return {};
}

TEST(Toolbar, EachClickChangesOneField) {
  struct Case {
    Menu menu;
    const char* label;
    void (*expect)(DebugView&);
  };
  const Case cases[] = {
      {Menu::Draw, "Surfaces", [](DebugView& v) { v.surfaces = !v.surfaces; }},
      {Menu::Draw, "Props", [](DebugView& v) { v.props = !v.props; }},
      {Menu::Draw, "Blended surfaces", [](DebugView& v) { v.translucent = !v.translucent; }},
      {Menu::Draw, "Sky", [](DebugView& v) { v.sky = !v.sky; }},
      {Menu::Draw, "Wireframe", [](DebugView& v) { v.wire = !v.wire; }},
      {Menu::Markers, "Spawns", [](DebugView& v) { v.show ^= 0x1; }},
      {Menu::Markers, "Cameras", [](DebugView& v) { v.show ^= 0x10000; }},
      {Menu::Markers, "Sound graph", [](DebugView& v) { v.show ^= 0x4000; }},
      {Menu::Markers, "Names beside markers", [](DebugView& v) { v.labels = !v.labels; }},
      {Menu::Markers, "Frame time in the corner", [](DebugView& v) { v.hud = !v.hud; }},
      {Menu::Collision, "Edges and solids", [](DebugView& v) { v.colliders = debug::Colliders::Both; }},
      {Menu::Collision, "Off", [](DebugView& v) { v.colliders = debug::Colliders::Off; }},
      {Menu::Collision, "X-ray: see through the level", [](DebugView& v) { v.xray = !v.xray; }},
      {Menu::Collision, "Leave out sky", [](DebugView& v) { v.hide_sky = !v.hide_sky; }},
      {Menu::Collision, "Only the selected", [](DebugView& v) { v.isolate = !v.isolate; }},
  };
  for (const auto& c : cases) {
    Harness h;
    DebugView v;
    // Collision starts on because its options are greyed while it is off. Starting from Edges also
    // makes both "Edges and solids" and "Off" a real change.
    v.colliders = debug::Colliders::Edges;
    DebugView want = v;
    c.expect(want);
    const auto body = body_of(c.menu, v);
    h.frame(body);
    ASSERT_TRUE(h.click(c.label, body)) << c.label;
    // Comparing whole views also catches a click that changes a second field.
    EXPECT_TRUE(v == want) << c.label;
  }
}

TEST(Toolbar, CombosStoreTheChosenValue) {
  struct Case {
    Menu menu;
    const char* open;  // the combo's shown label
    const char* choose;
    void (*expect)(DebugView&);
  };
  const Case cases[] = {
      {Menu::Markers, "Nearest", "Props", [](DebugView& v) { v.pick = debug::PickTarget::Props; }},
      {Menu::Collision, "Flags", "Size", [](DebugView& v) { v.color_by = debug::ColorBy::Size; }},
      {Menu::Collision, "Flags", "Flags", [](DebugView&) {}},
  };
  for (const auto& c : cases) {
    Harness h;
    DebugView v;
    v.colliders = debug::Colliders::Edges;
    DebugView want = v;
    c.expect(want);
    const auto body = body_of(c.menu, v);
    h.frame(body);
    ASSERT_TRUE(h.click(c.open, body)) << c.open;
    h.frame(body);  // a new popup is measured, not placed, in its first frame
    // The open list logs its entries after the combo itself.
    const imgui_harness::Drawn* entry = nullptr;
    // "Flags" can appear both as the combo's shown value and as a list entry, so the kind is
    // checked too and the last match wins.
    for (const auto& d : h.last)
      if (d.label == c.choose && d.kind == widgets::Kind::Selectable) entry = &d;
    ASSERT_TRUE(entry) << c.choose;
    // The entry points into the harness's log, so its centre is worked out before another frame
    // runs.
    h.pointer = ImVec2((entry->rect[0] + entry->rect[2]) / 2, (entry->rect[1] + entry->rect[3]) / 2);
    h.frame(body);
    // Press and release get separate frames because ImGui detects a click from the change in
    // button state between frames.
    h.down = true;
    h.frame(body);
    h.down = false;
    h.frame(body);
    EXPECT_TRUE(v == want) << c.choose;
  }
}

TEST(Toolbar, WireframeWithoutLineDrawing) {
  Harness h;
  DebugView v;
  v.wire = true;
  const auto body = body_of(Menu::Draw, v, false);
  h.frame(body);
  const auto* w = h.find("Wireframe");
  ASSERT_TRUE(w);
  EXPECT_FALSE(w->enabled);
  EXPECT_FALSE(w->tooltip);  // not hovered
  ASSERT_TRUE(h.hover("Wireframe", body));
  EXPECT_TRUE(h.find("Wireframe")->tooltip);
  // A true result here doesn't mean the box changed: the click on the disabled box succeeds and
  // wire keeps its value.
  ASSERT_TRUE(h.click("Wireframe", body));
  EXPECT_TRUE(v.wire);  // stays ticked, cannot be cleared
  // With line drawing the same box has no hover text.
  Harness h2;
  const auto lines = body_of(Menu::Draw, v, true);
  h2.frame(lines);
  ASSERT_TRUE(h2.hover("Wireframe", lines));
  EXPECT_FALSE(h2.find("Wireframe")->tooltip);
  EXPECT_TRUE(h2.find("Wireframe")->enabled);
}

TEST(Toolbar, ProblemsFlipsOnlyItsBit) {
  Harness h;
  DebugView v;
  v.show = 0x80000000u | 0x1;  // a bit no group names
  const auto body = body_of(Menu::Markers, v);
  h.frame(body);
  for (int i = 1; i <= 5; ++i) {
    ASSERT_TRUE(h.click("Problems", body));
    // Odd clicks set the bit and even ones clear it: 0x80000001 becomes 0x80020001, then
    // 0x80000001 again. A mask rebuilt from known groups would lose the top bit.
    EXPECT_EQ(v.show, (0x80000000u | 0x1) ^ (i % 2 ? 0x20000u : 0u)) << i;
  }
}

TEST(Toolbar, CollisionOffGreysTheBlock) {
  Harness h;
  DebugView v;
  const auto body = body_of(Menu::Collision, v, true, 120, 500);
  h.frame(body);
  for (const char* l : {"Colour by", "Draw", "X-ray: see through the level", "Leave out sky", "Only the selected",
                        "Filter", "120 of 500 colliders"}) {
    const auto* d = h.find(l);
    ASSERT_TRUE(d) << l;
    EXPECT_FALSE(d->enabled) << l;
  }
  ASSERT_TRUE(h.find(toolbar::NOT_DRAWN));
  EXPECT_TRUE(h.find("Edges")->enabled);
  ASSERT_TRUE(h.click("Edges", body));
  EXPECT_EQ(v.colliders, debug::Colliders::Edges);
  // Draws the block again with collision on, so the log shows its new state.
  h.frame(body);
  EXPECT_TRUE(h.find("Leave out sky")->enabled);
  EXPECT_FALSE(h.find(toolbar::NOT_DRAWN));
  // Clicks inside the greyed block change nothing.
  DebugView off;
  const auto off_body = body_of(Menu::Collision, off, true, 0, 0);
  Harness h3;
  h3.frame(off_body);
  EXPECT_FALSE(h3.find("0 of 0 colliders"));  // no level: no count line
  ASSERT_TRUE(h3.click("Leave out sky", off_body));
  EXPECT_TRUE(off == DebugView{});
}

TEST(Toolbar, FilterFieldTypesButNeverStoresTheHint) {
  Harness h;
  DebugView v;
  v.colliders = debug::Colliders::Edges;
  const auto body = body_of(Menu::Collision, v, true, 1, 2);
  h.frame(body);
  // Idle frames give the empty field's hint a chance to leak into the filter.
  for (int i = 0; i < 3; ++i) h.frame(body);
  EXPECT_EQ(v.filter, "");
  const imgui_harness::Drawn* field = nullptr;
  for (const auto& d : h.last)
    if (d.kind == widgets::Kind::Field) field = &d;
  ASSERT_TRUE(field);
  h.pointer = ImVec2((field->rect[0] + field->rect[2]) / 2, (field->rect[1] + field->rect[3]) / 2);
  h.frame(body);
  h.down = true;
  h.frame(body);
  h.down = false;
  h.frame(body);
  h.typed = U"clip ü";
  h.frame(body);
  h.frame(body);
  // The typed ü is one code point, U+00FC, but the filter holds UTF-8, where it takes two bytes,
  // C3 BC.
  EXPECT_EQ(v.filter, "clip \xc3\xbc");
  bool tip = false;
  for (const auto& d : h.last)
    if (d.kind == widgets::Kind::Field) tip = d.tooltip;
  // The pointer still rests on the field after the click, so its hover text is expected.
  EXPECT_TRUE(tip);
}

}  // namespace
