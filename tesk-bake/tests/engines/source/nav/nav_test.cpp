// NAV places: header checks by version, area layouts of versions 5 to 16, the place
// table, corner checks, the cell cap, and the boxes that cover each place.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engines/source/nav/nav.h"
#include "engines/source/nav/nav_writer.h"
#include "readers/pk3/scratch.h"

namespace {

namespace nav = tesk_bake::source::nav;
using tesk_bake::source::Vec3;
using tesk_test::in_child;
using tesk_test::message_of;
using tesk_test::navw::AreaSpec;
using tesk_test::navw::Bytes;
using tesk_test::navw::NavWriter;

// Takes two opposite corners in either order; z3 and z4 are the heights at the other two. All four
// heights count towards the extents, so corners at 30 and 40 with the default zeros still reach
// down to 0.
AreaSpec area(Vec3 a, Vec3 b, uint16_t place, float z3 = 0, float z4 = 0) {
  AreaSpec s;
  s.a = a;
  s.b = b;
  s.place = place;
  s.z3 = z3;
  s.z4 = z4;
  return s;
}

TEST(NavHeader, ChecksByVersion) {
  struct Case {
    const char* what;
    Bytes file;
    std::string error;
  };
  auto version = [](uint32_t v, uint32_t sub) {
    NavWriter w;
    w.version = v;
    w.subversion = sub;
    return w.build();
  };
  // Version 9 cut to 6 keeps two of the version field's four bytes. Version 14 cut to 18 keeps one
  // byte of the place count, which starts at 17. Version 12 cut to 19 ends just where the
  // four-byte area count begins.
  auto cut = [](Bytes b, size_t n) {
    b.resize(n);
    return b;
  };
  NavWriter bad_magic;
  bad_magic.magic = 0xFACEFEED;
  const std::vector<Case> cases = {
      {"3 bytes", {0xCE, 0xFA, 0xED}, "the nav file ends 1 bytes early"},
      {"magic", bad_magic.build(), "not a nav file"},
      {"version 4", version(4, 0), "nav version 4 is not one the bake reads"},
      {"version 17", version(17, 1), "nav version 17 is not one the bake reads"},
      {"16 sub 0", version(16, 0), "nav subversion 0 keeps area data the bake does not read"},
      {"16 sub 2", version(16, 2), "nav subversion 2 keeps area data the bake does not read"},
      {"version cut", cut(version(9, 0), 6), "the nav file ends 2 bytes early"},
      {"place count cut", cut(version(14, 0), 18), "the nav file ends 1 bytes early"},
      {"area count cut", cut(version(12, 0), 19), "the nav file ends 4 bytes early"},
  };
  for (const Case& c : cases) EXPECT_EQ(message_of([&] { nav::areas(c.file); }), c.error) << c.what;
  // Version 15 takes subversion 0, which version 16 refuses: the subversion check depends on the
  // version.
  for (uint32_t sub : {0u, 7u}) EXPECT_TRUE(nav::areas(version(15, sub)).empty());
}

TEST(NavAreas, EveryVersionsLayoutReadsTheSamePlaces) {
  for (uint32_t v = 5; v <= 16; ++v) {
    SCOPED_TRACE("version " + std::to_string(v));
    NavWriter w;
    w.version = v;
    w.place("Bomb").place("Long");
    // The stored length is still 6, so the reader must step over the x to reach the next place.
    w.places[0] = {'B', 'o', 'm', 'b', 0, 'x'};  // stops at the zero
    // Place numbers count from 1. Number 0 is unnamed and 3 lies past the two-entry table, so both
    // those areas are dropped and two remain, in file order.
    w.areas = {area({0, 0, 5}, {64, 64, 7}, 1, -3, 20), area({1, 2, 3}, {4, 5, 6}, 0),
               area({10, 20, 30}, {-10, -20, 40}, 2), area({1, 1, 1}, {2, 2, 2}, 3)};
    w.areas[2].connections = 3;
    w.areas[2].paths = 2;
    const auto got = nav::areas(w.build());
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].place, "Bomb");
    EXPECT_EQ(got[0].mins, (Vec3{0, 0, -3}));
    EXPECT_EQ(got[0].maxs, (Vec3{64, 64, 20}));
    EXPECT_EQ(got[1].place, "Long");
    // Corners are sorted per axis: x of 10 and -10 gives -10 to 10, and heights 30, 40, 0 and 0
    // give 0 to 40.
    EXPECT_EQ(got[1].mins, (Vec3{-10, -20, 0}));
    EXPECT_EQ(got[1].maxs, (Vec3{10, 20, 40}));
    // Any byte short fails with the shortfall.
    Bytes file = w.build();
    // The missing byte belongs to the last area, which is dropped for its place number, so even
    // dropped areas must be complete.
    file.pop_back();
    EXPECT_EQ(message_of([&] { nav::areas(file); }), "the nav file ends 1 bytes early");
  }
  // Version 9 has no subversion: the place count follows the map size at byte 12;
  // version 14 has one more byte before it.
  NavWriter v9;
  v9.version = 9;
  v9.place("A");
  EXPECT_EQ(v9.build()[12], 1);
  NavWriter v14;
  v14.version = 14;
  v14.place("A");
  EXPECT_EQ(v14.build()[17], 1);
}

// The limit itself is refused, on either side of zero. The message prints only the two full
// corners, so an infinite z3 is reported beside ordinary numbers. NaN compares false with any
// limit, so a plain "too large" test would let it through.
TEST(NavAreas, CornersMustBeFiniteAndBelowAMillion) {
  struct Case {
    Vec3 a, b;
    float z3;
    std::string error;
  };
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<Case> cases = {
      {{1e6f, 0, 0}, {1, 1, 1}, 0, "an area with corners [1000000.0, 0.0, 0.0] [1.0, 1.0, 1.0] is not a nav area"},
      {{1.5f, -2, 64}, {-1e6f, 0, 0}, 0,
       "an area with corners [1.5, -2.0, 64.0] [-1000000.0, 0.0, 0.0] is not a nav area"},
      {{0, 0, 0}, {1, 1, 1}, inf, "an area with corners [0.0, 0.0, 0.0] [1.0, 1.0, 1.0] is not a nav area"},
      {{std::nanf(""), 0, 0}, {1, 1, 1}, 0, "an area with corners [NaN, 0.0, 0.0] [1.0, 1.0, 1.0] is not a nav area"},
      {{999999.9f, 0, 0}, {1, 1, 1}, 0, ""},
  };
  for (const Case& c : cases) {
    NavWriter w;
    w.place("P");
    // Unnamed areas are checked too.
    w.areas = {area({0, 0, 0}, {1, 1, 1}, 1), area(c.a, c.b, 0, c.z3)};
    if (c.error.empty()) {
      // One, not two: the area under test has place 0 and is dropped even when its corners pass.
      EXPECT_EQ(nav::areas(w.build()).size(), 1u);
    } else {
      EXPECT_EQ(message_of([&] { nav::areas(w.build()); }), c.error);
    }
  }
}

TEST(NavAreas, CellCapFailsAtOnceWithLittleMemory) {
  NavWriter w;
  w.place("Everywhere");
  // These corners are below a million, but each side spans cells -14063 to 14062, which is 28126
  // cells, or about 791 million in all. The cap has to act before the cells are stored.
  w.areas = {area({-900000, -900000, 0}, {900000, 900000, 0}, 1)};
  const Bytes file = w.build();
  EXPECT_EQ(in_child(32 << 20, [&] {
              return message_of([&] { nav::place_boxes(nav::areas(file)); }) ==
                             "the nav areas cover more than 4194304 cells of 64 units"
                         ? 0
                         : 1;
            }),
            0);
  // The cap counts every area: two of 4 cells pass a cap of 8, three do not.
  NavWriter three;
  three.place("P");
  // The three areas are identical, so overlapping cells are counted again: 12 in total, though
  // only 4 are distinct.
  for (int i = 0; i < 3; ++i) three.areas.push_back(area({0, 0, 0}, {128, 128, 0}, 1));
  EXPECT_EQ(message_of([&] { nav::areas(three.build(), 8); }), "the nav areas cover more than 8 cells of 64 units");
  three.areas.pop_back();
  EXPECT_EQ(nav::areas(three.build(), 8).size(), 2u);
}

struct Box {
  std::string place;
  Vec3 mins, maxs;
  bool operator==(const Box&) const = default;
};

// Keeps the order of the boxes, so the cases check that order too.
std::vector<Box> boxes_of(const std::vector<nav::Area>& areas) {
  std::vector<Box> out;
  for (const auto& b : nav::place_boxes(areas)) out.push_back({b.place, b.mins, b.maxs});
  return out;
}

// Areas widen to whole 64-unit cells. The low edge rounds down even below zero, so -65 gives -128.
// The top of a box is 72 above the highest area in it: 9 becomes 81.
TEST(NavPlaceBoxes, CellsRunsAndRectangles) {
  struct Case {
    const char* what;
    std::vector<nav::Area> areas;
    std::vector<Box> want;
  };
  // Cells in a row join into runs, and a run extends a rectangle only if the row just before it
  // holds the same span. In the three-area case the run at x 128 in row 2 has the second
  // rectangle's span, but row 1 is empty there, so a third box starts. Height does not stop a
  // merge: areas at 0 and at 100 to 200 become one box from 0 to 272.
  const std::vector<Case> cases = {
      {"one cell", {{"A", {0, 0, 5}, {64, 64, 9}}}, {{"A", {0, 0, 5}, {64, 64, 81}}}},
      {"a point covers its cell", {{"A", {10, 10, 0}, {10, 10, 0}}}, {{"A", {0, 0, 0}, {64, 64, 72}}}},
      {"negative cells", {{"A", {-65, -1, 0}, {-64, 0, 1}}}, {{"A", {-128, -64, 0}, {-64, 0, 73}}}},
      {"equal spans merge", {{"A", {0, 0, 0}, {128, 64, 0}}, {"A", {0, 64, 100}, {128, 128, 200}}},
       {{"A", {0, 0, 0}, {128, 128, 272}}}},
      {"a different span starts a rectangle", {{"A", {0, 0, 0}, {128, 64, 0}}, {"A", {0, 64, 0}, {64, 128, 0}}},
       {{"A", {0, 0, 0}, {128, 64, 72}}, {"A", {0, 64, 0}, {64, 128, 72}}}},
      {"places in name order", {{"B", {0, 0, 0}, {64, 64, 0}}, {"A", {64, 0, 0}, {128, 64, 0}}},
       {{"A", {64, 0, 0}, {128, 64, 72}}, {"B", {0, 0, 0}, {64, 64, 72}}}},
      {"a gap in a row makes two runs", {{"A", {0, 0, 0}, {64, 64, 0}}, {"A", {128, 0, 0}, {192, 64, 0}}},
       {{"A", {0, 0, 0}, {64, 64, 72}}, {"A", {128, 0, 0}, {192, 64, 72}}}},
      {"a run merges with the oldest match", {{"A", {0, 0, 0}, {64, 128, 0}}, {"A", {128, 0, 0}, {192, 64, 0}},
                                              {"A", {128, 128, 0}, {192, 192, 0}}},
       {{"A", {0, 0, 0}, {64, 128, 72}}, {"A", {128, 0, 0}, {192, 64, 72}}, {"A", {128, 128, 0}, {192, 192, 72}}}},
      {"nothing", {}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(boxes_of(c.areas), c.want) << c.what;
}

}  // namespace
