/*
 * Checks how references are read from text and how findings are built, collected, merged, sorted
 * and looked up. Findings are built by chained calls and pushed into a Sink, which keeps the first
 * few of each check id while its counts and sums go on growing. The order that finding_before
 * gives is the one sort_findings must produce, and by_ref picks out the findings that name a given
 * Ref. The tests share no state, so each can run alone.
 */
#include "root/finding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tesk_diag {
namespace {

TEST(DiagRefText, ParseTable) {
  struct Case {
    std::string_view text;
    std::optional<Ref> want;
  };
  // The form is one kind letter in either case, an optional plus and decimal digits, with white
  // space allowed only at the ends. Numbers must fit 32 bits, so 4294967296 is refused, but a
  // section number keeps its low 16 bits: 70000 - 65536 = 4464. The two-part literal stops the hex
  // escape from taking the digit 1 as its own.
  const Case cases[] = {
      {" c12 ", Ref{RefKind::Collider, 12}},
      {"C+7", Ref{RefKind::Collider, 7}},
      {"C", std::nullopt},
      {"C+", std::nullopt},
      {"C-7", std::nullopt},
      {"C 7", std::nullopt},
      {"Q1", std::nullopt},
      {"C4294967296", std::nullopt},
      {"C99999999999999999999", std::nullopt},
      {"C4294967295", Ref{RefKind::Collider, 4294967295u}},
      {"\xc3\xa9"
       "1",
       std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"X70000", Ref{RefKind::Section, 4464}},
      {"x3", Ref{RefKind::Section, 3}},
      {"\t\nR0\r", Ref{RefKind::Prop, 0}},
      // U+00A0, U+3000 and U+2028 around the text are white space; U+200B is not.
      {"\xc2\xa0S5\xe3\x80\x80", Ref{RefKind::Surface, 5}},
      {"\xe2\x80\xa8W2\xe2\x80\xa8", Ref{RefKind::Spawn, 2}},
      {"\xe2\x80\x8bW2", std::nullopt},
      {"W2\xe2\x80\x8b", std::nullopt},
      {"B1 2", std::nullopt},
      {"G007", Ref{RefKind::Trigger, 7}},
      {"++1", std::nullopt},
      {"P1x", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(Ref::parse(c.text), c.want);
  }
}

// Kind names must match exactly in lower case, unlike the letters in parse. Sections lose their
// high bits here too, so 0x12345 becomes 0x2345.
TEST(DiagRefText, FromKindAndTextForm) {
  EXPECT_EQ(Ref::from_kind("Collider", 1), std::nullopt);
  EXPECT_EQ(Ref::from_kind("prop", 5), (Ref{RefKind::Prop, 5}));
  EXPECT_EQ(Ref::from_kind("section", 0x12345), (Ref{RefKind::Section, 0x2345}));
  EXPECT_EQ(Ref::from_kind("", 1), std::nullopt);
  // Every kind's text form parses back to itself.
  const std::string_view names[] = {"collider", "surface", "material", "texture", "breakable", "door",   "trigger",
                                    "teleport", "spawn",   "entity",   "light",   "section",   "prop"};
  // Letters and names run parallel, in the order of RefKind's values. A new kind needs an entry at
  // the same position in both, because the loop indexes them up to REF_KINDS without a bounds
  // check.
  const std::string_view letters = "CSMTBDGPWELXR";
  for (size_t k = 0; k < REF_KINDS; ++k) {
    const auto r = Ref::from_kind(names[k], 42);
    ASSERT_TRUE(r);
    EXPECT_EQ(static_cast<size_t>(r->kind), k);
    EXPECT_EQ(r->letter(), letters[k]);
    EXPECT_EQ(r->kind_name(), names[k]);
    EXPECT_EQ(r->text(), std::string(1, letters[k]) + "42");
    EXPECT_EQ(Ref::parse(r->text()), r);
  }
  // Order: kind first, then number.
  EXPECT_LT((Ref{RefKind::Collider, 99}), (Ref{RefKind::Surface, 0}));
  EXPECT_LT((Ref{RefKind::Surface, 1}), (Ref{RefKind::Surface, 2}));
}

TEST(DiagFindingBuild, ExtentPointAndCell) {
  Finding f("collider.tiny", Severity::Warn, "m");
  // With no point given, the finding sits at the middle of its extent: (0 + 512) / 2 = 256 and (0
  // - 512) / 2 = -256. Ground cells are 256 units wide, which gives 1 and -1.
  f.with_extent({0, 0, 0}, {512, 2, -512});
  EXPECT_EQ(f.at, (Vec3{256, 1, -256}));
  EXPECT_EQ(f.cell, (std::array<int32_t, 2>{1, -1}));
  // A point set earlier wins over the middle of the extent, which would be 50 on each axis; the
  // extent is still stored.
  Finding g = Finding("collider.tiny", Severity::Warn, "m").at_point({5, 6, 7}).with_extent({0, 0, 0}, {100, 100, 100});
  EXPECT_EQ(g.at, (Vec3{5, 6, 7}));
  EXPECT_TRUE(g.extent);

  struct Case {
    Vec3 p;
    std::array<int32_t, 2> cell;
  };
  const float inf = std::numeric_limits<float>::infinity();
  // Cells come from x and z by rounding down, so -0.5 falls in cell -1 and not 0. NaN becomes 0,
  // and values too large for int32 stop at its limits instead of overflowing in the conversion.
  const Case cases[] = {
      {{-0.5f, 0, 255.9f}, {-1, 0}},
      {{256, 0, -256}, {1, -1}},
      {{std::nanf(""), 0, inf}, {0, 2147483647}},
      {{-inf, 0, 3e38f}, {-2147483647 - 1, 2147483647}},
  };
  for (const Case& c : cases) EXPECT_EQ(ground_cell(c.p), c.cell);
  const Ref refs[] = {{RefKind::Door, 1}, {RefKind::Light, 2}};
  // with_items appends to what item has added and does not replace it: 1 + 2 = 3.
  Finding h = Finding("door.x", Severity::Info, "").item({RefKind::Collider, 0}).with_items(refs);
  EXPECT_EQ(h.items.size(), 3u);
  EXPECT_EQ(h.items[2], (Ref{RefKind::Light, 2}));
}

Finding valued(std::string_view check, float v) {
  return Finding(check, Severity::Warn, "").with_value(v);
}

TEST(DiagSink, CapAndMerge) {
  Sink s(2);
  // With a cap of 2 the third finding is dropped, yet it still counts: the stat is 3 findings with
  // the sum 1 + 2 + 3 = 6. The first to arrive are kept, not the largest.
  for (float v : {1.f, 2.f, 3.f}) s.push(valued("collider.tiny", v));
  // The cap holds for each id separately, so this one is kept as the third finding overall. Having
  // no value, it adds 1 to the count and 0 to the sum.
  s.push(Finding("collider.other", Severity::Info, ""));
  ASSERT_EQ(s.findings.size(), 3u);
  EXPECT_EQ(*s.findings[0].value, 1);
  EXPECT_EQ(*s.findings[1].value, 2);
  EXPECT_EQ(s.stats.at("collider.tiny"), (Stat{3, 6.0}));
  EXPECT_EQ(s.stats.at("collider.other"), (Stat{1, 0.0}));
  EXPECT_EQ(s.dropped.at("collider.tiny"), 1u);
  EXPECT_EQ(s.dropped.count("collider.other"), 0u);

  // Merging one id from two sinks: kept findings fill the cap again; the other's
  // dropped and stats add up without counting its findings twice.
  Sink t(2);
  // The receiving sink is already full for this id, so the merge drops this finding: dropped goes
  // from 1 to 2, the count from 3 to 4 and the sum from 6 to 16.
  t.push(valued("collider.tiny", 10));
  t.push(valued("surface.x", 1));
  t.push(valued("surface.x", 1));
  t.push(valued("surface.x", 1));
  t.note("mesh.stats", "no statistics");
  s.note("a.b", "first");
  // For surface.x the other sink brings two kept findings and one dropped. Pushing the kept ones
  // and then adding its whole count would give 5 instead of 3.
  s.merge(std::move(t));
  EXPECT_TRUE(t.findings.empty());
  EXPECT_EQ(s.counts.at("collider.tiny"), 4u);
  EXPECT_EQ(s.dropped.at("collider.tiny"), 2u);
  EXPECT_EQ(s.stats.at("collider.tiny"), (Stat{4, 16.0}));
  EXPECT_EQ(s.stats.at("surface.x"), (Stat{3, 3.0}));
  EXPECT_EQ(s.dropped.at("surface.x"), 1u);
  EXPECT_EQ(s.counts.at("surface.x"), 3u);
  ASSERT_EQ(s.notes.size(), 2u);
  EXPECT_EQ(s.notes[0].first, "a.b");
  EXPECT_EQ(s.notes[1].first, "mesh.stats");
  size_t surface = 0;
  for (const Finding& f : s.findings) surface += f.check == "surface.x";
  EXPECT_EQ(surface, 2u);
  // The walk of the maps is in byte order of the ids.
  std::vector<std::string_view> ids;
  for (const auto& [c, st] : s.stats) ids.push_back(c);
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
}

TEST(DiagFindingOrder, SortKeys) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Each row must come strictly before the next.
  struct Row {
    Finding f;
    const char* why;
  };
  auto mk = [](Severity s, std::string_view c) { return Finding(c, s, ""); };
  // The keys are severity, check id, value from high to low, point from low to high, then items.
  // Floats need a total order here: a plain comparison finds NaN unordered and +0 equal to -0, so
  // those rows would tie.
  std::vector<Row> rows = {
      {mk(Severity::Error, "z.z"), "ERROR before any WARN"},
      {mk(Severity::Warn, "a.a").with_value(nan), "positive NaN before +inf"},
      {mk(Severity::Warn, "a.a").with_value(inf), ""},
      {mk(Severity::Warn, "a.a").with_value(5), "larger value first"},
      {mk(Severity::Warn, "a.a").with_value(2), ""},
      {mk(Severity::Warn, "a.a").with_value(0.0f), "+0 before -0"},
      {mk(Severity::Warn, "a.a").with_value(-0.0f), ""},
      {mk(Severity::Warn, "a.a").with_value(-5), ""},
      {mk(Severity::Warn, "a.a").at_point({-1, 0, 0}), "no value after every finite value; then at.x"},
      {mk(Severity::Warn, "a.a").at_point({-0.0f, 0, 0}), "-0 before +0 in at"},
      {mk(Severity::Warn, "a.a"), ""},
      {mk(Severity::Warn, "a.a").at_point({0, 0, 1}), "at.z"},
      {mk(Severity::Warn, "a.a").at_point({0, 0, 1}).item({RefKind::Collider, 3}), "items: shorter prefix first"},
      {mk(Severity::Warn, "a.a").at_point({0, 0, 1}).item({RefKind::Collider, 3}).item({RefKind::Collider, 0}), ""},
      {mk(Severity::Warn, "a.a").at_point({0, 0, 1}).item({RefKind::Collider, 4}), "item number"},
      {mk(Severity::Warn, "a.a").at_point({0, 0, 1}).item({RefKind::Surface, 0}), "item kind"},
      {mk(Severity::Warn, "a.a").at_point({0, 0, 1}).item({RefKind::Section, 7}), ""},
      {mk(Severity::Warn, "a.a").at_point({0, 0, nan}), "NaN point last"},
      {mk(Severity::Warn, "a.ab"), "an id's prefix first"},
      {mk(Severity::Warn, "b"), ""},
      {mk(Severity::Info, "a"), "INFO last"},
  };
  for (size_t i = 0; i + 1 < rows.size(); ++i) {
    SCOPED_TRACE(std::to_string(i) + " " + rows[i + 1].why);
    // Both directions are checked because sorting needs a strict order, in which two findings
    // never come before each other.
    EXPECT_TRUE(finding_before(rows[i].f, rows[i + 1].f));
    EXPECT_FALSE(finding_before(rows[i + 1].f, rows[i].f));
  }
  // Sorting a reversed copy restores the order; equal findings keep their order.
  std::vector<Finding> all;
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) all.push_back(it->f);
  // These two match the last row in every sort key and differ only in the message, which is no
  // key. That row is pushed before them, so a stable sort must end with the messages empty, first,
  // second.
  Finding same1 = mk(Severity::Info, "a");
  same1.message = "first";
  Finding same2 = same1;
  same2.message = "second";
  all.push_back(same1);
  all.push_back(same2);
  sort_findings(all);
  for (size_t i = 0; i + 1 < rows.size(); ++i) EXPECT_EQ(all[i].check, rows[i].f.check) << i;
  ASSERT_EQ(all.size(), rows.size() + 2);
  EXPECT_EQ(all[all.size() - 3].message, "");
  EXPECT_EQ(all[all.size() - 2].message, "first");
  EXPECT_EQ(all.back().message, "second");
}

TEST(DiagFindingsByRef, CopiesInOrder) {
  Findings fs;
  const Ref c1{RefKind::Collider, 1};
  // Naming the same reference twice must still give one copy of the finding. The next finding has
  // the same number under another kind and must not match; the third names the reference as its
  // second item and must.
  fs.findings.push_back(Finding("a.a", Severity::Error, "one").item(c1).item(c1));
  fs.findings.push_back(Finding("a.a", Severity::Error, "two").item({RefKind::Surface, 1}));
  fs.findings.push_back(Finding("a.b", Severity::Warn, "three").item({RefKind::Door, 0}).item(c1));
  const auto got = fs.by_ref(c1);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].message, "one");
  EXPECT_EQ(got[1].message, "three");
  EXPECT_TRUE(fs.by_ref({RefKind::Collider, 2}).empty());
  EXPECT_TRUE(fs.by_ref({RefKind::Section, 1}).empty());
}

}  // namespace
}  // namespace tesk_diag
