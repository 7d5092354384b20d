// The problems filter of the Properties panel over a fixed findings list.
#include "panels/properties/properties.h"

#include <gtest/gtest.h>

#include "imgui_harness.h"
#include "shell/window/frame.h"
#include "text/unicode.h"
#include "view_level.h"
#include "worlds.h"

namespace {

using namespace tesk_app::ui::properties;
using tesk_app::view::Item;
using tesk_app::view::data::ItemKind;
using tesk_diag::Finding;
using tesk_diag::Ref;
using tesk_diag::RefKind;
using tesk_diag::Severity;

// The rows of the table below name findings by their position here, so adding or moving one
// changes the expected lists. Positions 0 and 1 refer to an item, 2 and 3 to none; position 2 is
// the sole Info finding, the one the third severity flag hides.
tesk_diag::Findings sample_findings() {
  tesk_diag::Findings f;
  f.findings.push_back(Finding("spawn.no_floor", Severity::Error, "Spawn 3 has no floor").item(Ref::of(RefKind::Spawn, 3)));
  f.findings.push_back(Finding("collider.tiny", Severity::Warn, "A tiny collider C12").item(Ref::of(RefKind::Collider, 12)));
  f.findings.push_back(Finding("light.dark", Severity::Info, "dark corner near the floor"));
  f.findings.push_back(Finding("material.Odd", Severity::Warn, "Été material"));
  return f;
}

// Each row sets up a fresh state and expects the positions of the findings that pass, in list
// order.
TEST(ProblemsFilter, Table) {
  const auto found = sample_findings();
  struct Row {
    const char* what;
    const char* filter;
    std::array<bool, 3> severities;
    bool selected_only;
    std::vector<Item> selection;
    std::vector<size_t> want;
  };
  const Item spawn3 = Item::of(Ref::of(RefKind::Spawn, 3));
  // Messages match in any case, check ids only as written: the filter arrives in lower case, so
  // "odd" misses "material.Odd". " floor" finds 0 through "no floor" and 2 through "the floor",
  // while " tiny" finds 1 through its message, since "collider.tiny" has no space. A selected
  // Problem 1 shows nothing, although 1 is also a position in the list.
  const Row rows[] = {
      {"at start notes are hidden", "", {true, true, false}, false, {}, {0, 1, 3}},
      {"every severity", "", {true, true, true}, false, {}, {0, 1, 2, 3}},
      {"a check id whatever the case typed", "SPAWN.NO", {true, true, true}, false, {}, {0}},
      {"a capital inside a check id never matches", "odd", {true, true, true}, false, {}, {}},
      {"a message in any case", "FLOOR", {true, true, true}, false, {}, {0, 2}},
      {"a leading space only after a space", " floor", {true, true, true}, false, {}, {0, 2}},
      {"a leading space never in a check id", " tiny", {true, true, true}, false, {}, {1}},
      {"non-ASCII case", "ÉTÉ", {true, true, true}, false, {}, {3}},
      {"selected: the finding naming the selection", "", {true, true, true}, true, {spawn3}, {0}},
      {"selected with only a site", "", {true, true, true}, true, {Item::of(ItemKind::Site, 0)}, {}},
      {"selected with only a problem", "", {true, true, true}, true, {Item::of(ItemKind::Problem, 1)}, {}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    ProblemsState s;
    s.problem_filter = r.filter;
    s.shown_severities = r.severities;
    s.selected_only = r.selected_only;
    // The filter is lowered by the caller and passed beside the state that holds it as typed.
    EXPECT_EQ(shown(found, s, tesk_app::text::lower(s.problem_filter), r.selection), r.want);
  }
}

TEST(ProblemsFilter, StartState) {
  ProblemsState s;
  EXPECT_TRUE(s.problem_filter.empty());
  EXPECT_EQ(s.shown_severities, (std::array<bool, 3>{true, true, false}));
  EXPECT_FALSE(s.selected_only);
}

TEST(Facts, NoSceneNoRows) {
  tesk_app::view::Viewport v;
  EXPECT_TRUE(facts(v).empty());
}



// The Selection tab over debug data of a level built in code, in the headless harness.
namespace selection_tab {

using tesk_app::view::Viewport;

// The body captures this, so a Tab has to stay where it was built; a copy would draw the first
// one's viewport.
struct Tab {
  imgui_harness::Harness h;
  Viewport v = Viewport::create(std::nullopt, {}, 0);
  tesk_app::shell::Frame f;
  std::function<void()> body = [this] { selection(v, f); };
  Tab() {
    tesk::BakedLevel l;
    auto c = tesk_trace::fixtures::box({0, 0, 0}, {64, 32, 16});
    // Every collider points at door 0, which gives its block the "D0" link clicked later.
    c.door = 0;
    // Thirty colliders cover the 25 that get selected.
    l.colliders.assign(30, c);
    tesk::BakedDoor d;
    d.lo = {500, 0, 0}, d.hi = {510, 100, 50};
    l.doors = {d};
    v.data = std::make_shared<const tesk_app::view::DebugData>(view_fixture::debug_of(l));
  }
};

TEST(SelectionTab, BlocksCopyClearAndLinks) {
  Tab t;
  t.h.frame(t.body);
  EXPECT_FALSE(t.h.find("Copy"));  // nothing selected: no buttons
  // Indices 0 to 24 are one more than the tab draws, so C24 is the first block left out.
  for (uint32_t i = 0; i < 25; ++i) t.v.selection.push_back(Item::of(ItemKind::Collider, i));
  t.h.frame(t.body);
  EXPECT_TRUE(t.h.find("C0  collider · brush concrete"));
  EXPECT_TRUE(t.h.find("C23  collider · brush concrete"));
  EXPECT_FALSE(t.h.find("C24  collider · brush concrete"));  // only the first 24 blocks
  ASSERT_TRUE(t.h.click("Copy", t.body));
  EXPECT_EQ(t.h.clipboard, t.v.dump_selection());
  // The copied text covers the whole selection, including the block that is not drawn.
  EXPECT_NE(t.h.clipboard.find("C24"), std::string::npos);
  // A link in the first block: that item alone, the camera on it.
  ASSERT_TRUE(t.h.click("D0", t.body));
  EXPECT_EQ(t.v.selection, std::vector<Item>{Item::of(ItemKind::Door, 0)});
  EXPECT_GT(t.v.camera.position[0], 0);
  // A pick is set by hand so that Clear has both a selection and a pick to drop.
  t.v.picked = tesk_app::view::pick::Hit{std::nullopt, Item::of(ItemKind::Door, 0), 1, {}};
  t.h.frame(t.body);
  ASSERT_TRUE(t.h.click("Clear", t.body));
  EXPECT_TRUE(t.v.selection.empty());
  EXPECT_FALSE(t.v.picked);
}

}  // namespace selection_tab

}  // namespace
