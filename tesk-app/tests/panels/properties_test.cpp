// The problems filter of the Properties panel over a fixed findings list.
#include "panels/properties/properties.h"

#include <gtest/gtest.h>

#include "text/unicode.h"

namespace {

using namespace tesk_app::ui::properties;
using tesk_app::view::Item;
using tesk_app::view::data::ItemKind;
using tesk_diag::Finding;
using tesk_diag::Ref;
using tesk_diag::RefKind;
using tesk_diag::Severity;

tesk_diag::Findings sample_findings() {
  tesk_diag::Findings f;
  f.findings.push_back(Finding("spawn.no_floor", Severity::Error, "Spawn 3 has no floor").item(Ref::of(RefKind::Spawn, 3)));
  f.findings.push_back(Finding("collider.tiny", Severity::Warn, "A tiny collider C12").item(Ref::of(RefKind::Collider, 12)));
  f.findings.push_back(Finding("light.dark", Severity::Info, "dark corner near the floor"));
  f.findings.push_back(Finding("material.Odd", Severity::Warn, "Été material"));
  return f;
}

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

}  // namespace
