#include "overlay/overlay.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace {

using namespace tesk_render::overlay;

float dist(P3 a, P3 b) { return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]); }

TEST(RenderOverlay, BoxEdges) {
  auto e = box_edges({0, 1, 2}, {10, 11, 12});
  const P3 want[24] = {
      {0, 1, 2},  {10, 1, 2},  {0, 11, 2},  {10, 11, 2},  {0, 1, 12},  {10, 1, 12},  {0, 11, 12},  {10, 11, 12},
      {0, 1, 2},  {0, 11, 2},  {10, 1, 2},  {10, 11, 2},  {0, 1, 12},  {0, 11, 12},  {10, 1, 12},  {10, 11, 12},
      {0, 1, 2},  {0, 1, 12},  {10, 1, 2},  {10, 1, 12},  {0, 11, 2},  {0, 11, 12},  {10, 11, 2},  {10, 11, 12},
  };
  for (size_t i = 0; i < 24; ++i) EXPECT_EQ(e[i], want[i]) << i;
  Overlay o;
  o.aabb(false, {0, 1, 2}, {10, 11, 12}, {1, 0, 0, 1});
  ASSERT_EQ(o.lines.size(), 24u);
  for (size_t i = 0; i < 24; ++i) EXPECT_EQ(o.lines[i].pos, want[i]);
}

TEST(RenderOverlay, Shapes) {
  const C4 c{1, 1, 1, 1};
  struct Case {
    const char* name;
    P3 from, to;
    size_t vertices;
    float head;
  } arrows[] = {
      {"shorter than 0.001: the shaft alone", {0, 0, 0}, {0.0005f, 0, 0}, 2, 0},
      {"length 100: a head 16 long, 8 wide", {0, 0, 0}, {100, 0, 0}, 10, 16},
      {"length 10: a head of a fifth", {0, 0, 0}, {0, 0, 10}, 10, 2},
      {"vertical: sides from the x axis", {0, 0, 0}, {0, 50, 0}, 10, 10},
  };
  for (const auto& a : arrows) {
    SCOPED_TRACE(a.name);
    Overlay o;
    o.arrow(true, a.from, a.to, c);
    ASSERT_EQ(o.lines_through.size(), a.vertices);
    EXPECT_TRUE(o.lines.empty());
    if (a.vertices == 2) continue;
    std::set<std::array<float, 3>> ends;
    for (size_t k = 2; k < 10; k += 2) {
      EXPECT_EQ(o.lines_through[k].pos, a.to) << "from the tip";
      P3 end = o.lines_through[k + 1].pos;
      ends.insert(end);
      EXPECT_NEAR(dist(end, a.to), std::hypot(a.head, a.head / 2), 1e-3);
    }
    EXPECT_EQ(ends.size(), 4u) << "four distinct head lines";
  }

  Overlay o;
  o.cross(false, {1, 2, 3}, c, 5);
  ASSERT_EQ(o.lines.size(), 6u);
  EXPECT_EQ(o.lines[0].pos, (P3{-4, 2, 3}));
  EXPECT_EQ(o.lines[3].pos, (P3{1, 7, 3}));
  EXPECT_EQ(o.lines[5].pos, (P3{1, 2, 8}));

  for (P3 normal : {P3{0, 0, 2}, P3{0, 3, 0}, P3{0, 0, 0}}) {
    Overlay ring;
    ring.circle(false, {5, 5, 5}, normal, c, 10);
    ASSERT_EQ(ring.lines.size(), 64u);
    std::set<std::array<float, 3>> points;
    for (size_t i = 0; i < 64; ++i) {
      if (normal != P3{0, 0, 0}) {
        EXPECT_NEAR(dist(ring.lines[i].pos, {5, 5, 5}), 10, 1e-4);
      }
      points.insert(ring.lines[i].pos);
      if (i % 2 == 1 && i + 1 < 64) {
        EXPECT_EQ(ring.lines[i].pos, ring.lines[i + 1].pos) << "segments join";
      }
    }
    if (normal != P3{0, 0, 0}) {
      EXPECT_EQ(points.size(), 32u) << "a full circle";
    }
  }

  Overlay t;
  t.tri(false, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, c);
  t.tri(true, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, c);
  EXPECT_EQ(t.tris.size(), 3u);
  EXPECT_EQ(t.tris_through.size(), 3u);
  EXPECT_EQ(t.size(), 6u);
}

TEST(RenderOverlay, MeshRangesAndBufferSizes) {
  std::vector<std::vector<LineVertex>> parts(4);
  parts[1].resize(6);
  parts[3].resize(4);
  auto r = part_ranges(parts);
  EXPECT_EQ(r, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 0}, {0, 6}, {6, 6}, {6, 10}}));

  struct Case {
    uint32_t current;
    uint64_t needed, want;
  } cases[] = {{0, 0, 0}, {0, 1, 1024}, {0, 1024, 1024}, {0, 1500, 2048}, {2048, 100, 2048}, {2048, 2049, 4096}};
  for (const auto& c : cases) EXPECT_EQ(capacity_for(c.current, c.needed), c.want) << c.current << " " << c.needed;
}

TEST(RenderOverlay, RangeDraws) {
  using R = std::vector<Range>;
  struct Case {
    const char* name;
    R ranges;
    uint32_t vertices;
    R want;
  } cases[] = {
      {"none", {}, 10, {}},
      {"one, whole", {{2, 5}}, 10, {{2, 5}}},
      {"adjacent ranges joined", {{0, 3}, {3, 6}, {6, 8}}, 10, {{0, 8}}},
      {"a gap keeps them apart", {{0, 3}, {4, 6}}, 10, {{0, 3}, {4, 6}}},
      {"empty ones left out, their neighbours still joined", {{0, 3}, {3, 3}, {3, 5}}, 10, {{0, 5}}},
      {"cut to the mesh", {{4, 12}, {12, 20}}, 10, {{4, 10}}},
      {"wholly past the mesh or inverted", {{11, 12}, {6, 2}}, 10, {}},
      {"order kept, a later range before an earlier one not joined", {{5, 8}, {2, 5}}, 10, {{5, 8}, {2, 5}}},
      {"an empty mesh", {{0, 4}}, 0, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(range_draws(c.ranges, c.vertices), c.want) << c.name;
}

}  // namespace
