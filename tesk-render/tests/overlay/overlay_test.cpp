/*
 * Checks the shapes that Overlay writes as lines and triangles, and the helpers that lay out mesh
 * parts, size buffers and cut draw ranges, without opening a device. Each shape goes to one of two
 * lists, chosen by its `through` flag, with a line stored as two vertices and a triangle as three.
 * The namespace `plain` builds the same shapes in the simplest way, and a comparison of raw bytes
 * holds Overlay to it; the other tests check counts, positions and edge cases against fixed
 * values.
 */
#include "overlay/overlay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <set>

namespace {

using namespace tesk_render::overlay;

float dist(P3 a, P3 b) { return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]); }

TEST(RenderOverlay, BoxEdges) {
  auto e = box_edges({0, 1, 2}, {10, 11, 12});
  // Twelve edges of two points each: four along x, four along y, four along z, each running from
  // the low end to the high end.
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

// The writers as they were, a push_back a vertex: the stack-filled ones must match them
// byte for byte (signs of zero and NaN payloads included).
namespace plain {
P3 add(P3 a, P3 b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
P3 sub(P3 a, P3 b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
P3 mul(P3 a, float s) { return {a[0] * s, a[1] * s, a[2] * s}; }
P3 cross3(P3 a, P3 b) { return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]}; }
float length(P3 a) { return std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]); }
// The floor keeps a zero vector at zero instead of dividing by zero. A NaN length passes through,
// because std::max returns its first argument when the comparison is false.
P3 normalise(P3 a) { return mul(a, 1 / std::max(length(a), 1e-6f)); }
// A unit vector at right angles to `d`. The cross product with the y axis would vanish for a
// vertical `d`, so from 0.9 on the x axis is used: {0, 1, 0} gives {0, 0, -1}.
P3 side_of(P3 d) { return normalise(cross3(d, std::fabs(d[1]) < 0.9f ? P3{0, 1, 0} : P3{1, 0, 0})); }
void line(std::vector<LineVertex>& out, P3 a, P3 b, C4 c) {
  out.push_back({a, c});
  out.push_back({b, c});
}
void aabb(std::vector<LineVertex>& out, P3 lo, P3 hi, C4 c) {
  for (int axis = 0; axis < 3; ++axis) {
    // The two other axes in rising order: y and z for x, x and z for y, x and y for z.
    int a = axis == 0 ? 1 : 0, b = axis == 2 ? 1 : 2;
    for (int corner = 0; corner < 4; ++corner) {
      P3 p0, p1;
      p0[size_t(axis)] = lo[size_t(axis)];
      p1[size_t(axis)] = hi[size_t(axis)];
      // Bit 0 of `corner` picks the side on axis a and bit 1 the side on axis b, so corner 2 of an
      // x edge lies at low y and high z.
      float va = corner & 1 ? hi[size_t(a)] : lo[size_t(a)];
      float vb = corner & 2 ? hi[size_t(b)] : lo[size_t(b)];
      p0[size_t(a)] = p1[size_t(a)] = va;
      p0[size_t(b)] = p1[size_t(b)] = vb;
      line(out, p0, p1, c);
    }
  }
}
void arrow(std::vector<LineVertex>& out, P3 from, P3 to, C4 colour) {
  line(out, from, to, colour);
  float len = length(sub(to, from));
  // Avoids dividing by a length near zero. A NaN length fails this comparison and goes on to get a
  // full head.
  if (len < 0.001f) return;
  P3 d = mul(sub(to, from), 1 / len);
  P3 s1 = side_of(d);
  P3 s2 = cross3(d, s1);
  // A fifth of the length, capped at 16 from length 80 on: 10 gives a head of 2, 100 gives 16.
  float head = std::min(0.2f * len, 16.0f), half = 0.5f * head;
  P3 base = sub(to, mul(d, head));
  line(out, to, add(base, mul(s1, half)), colour);
  line(out, to, sub(base, mul(s1, half)), colour);
  line(out, to, add(base, mul(s2, half)), colour);
  line(out, to, sub(base, mul(s2, half)), colour);
}
void cross(std::vector<LineVertex>& out, P3 c, C4 colour, float half) {
  for (int axis = 0; axis < 3; ++axis) {
    P3 h{0, 0, 0};
    h[size_t(axis)] = half;
    line(out, sub(c, h), add(c, h), colour);
  }
}
void circle(std::vector<LineVertex>& out, P3 centre, P3 normal, C4 colour, float radius) {
  P3 n = normalise(normal);
  P3 u = side_of(n);
  P3 v = cross3(n, u);
  auto at = [&](int i) {
    // The angle stays in double and only its cosine and sine become floats. Rounding earlier would
    // change the last bits and break the byte comparison.
    double t = double(i) / 32 * 2 * M_PI;
    return add(centre, mul(add(mul(u, float(std::cos(t))), mul(v, float(std::sin(t)))), radius));
  };
  for (int i = 0; i < 32; ++i) line(out, at(i), at(i + 1), colour);
}
}  // namespace plain

// Compares memory because == would call 0 and -0 equal and a NaN different from itself. The empty
// case comes first, as data() may then be null.
bool same_bytes(const std::vector<LineVertex>& a, const std::vector<LineVertex>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(LineVertex)) == 0);
}

TEST(RenderOverlay, WritersMatchThePlainPushBacks) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  // Points that catch a changed sum: signed zeros (c - 0 and c + 0 differ at -0), NaN,
  // infinities, huge and tiny values, nearly vertical and zero directions.
  std::vector<P3> points = {{0, 0, 0},         {-0.0f, -0.0f, -0.0f},   {-0.0f, 0, -0.0f},     {1, 2, 3},
                            {0, 50, 0},        {0, -50, 0.0001f},       {0.0005f, 0, 0},       {nan, 1, 2},
                            {inf, -inf, 0},    {3e38f, -3e38f, 1e-38f}, {1e-45f, 0, -1e-45f},  {-7.5f, 0.9f, 0.1f}};
  // A fixed seed, so a failure comes back on the next run.
  std::mt19937 gen(11);
  std::uniform_real_distribution<float> u(-5000, 5000);
  for (int i = 0; i < 100; ++i) points.push_back({u(gen), u(gen), u(gen)});
  const C4 colours[] = {{1, 0.25f, 0.5f, 0.9f}, {-0.0f, nan, inf, 0}};
  for (const char* shape : {"aabb", "arrow", "cross", "circle", "tri"}) {
    SCOPED_TRACE(shape);
    const std::string s = shape;
    Overlay o;
    std::vector<LineVertex> want[2];
    for (size_t i = 0; i < points.size(); ++i)
      for (size_t j = 0; j < points.size(); j += 3) {
        const P3 a = points[i], b = points[j];
        const C4 c = colours[(i + j) % 2];
        const bool through = (i ^ j) & 1;
        auto& w = want[through];
        if (s == "aabb") o.aabb(through, a, b, c), plain::aabb(w, a, b, c);
        if (s == "arrow") {
          o.arrow(through, a, b, c), plain::arrow(w, a, b, c);
          // From a point to itself, to reach the early return for short arrows.
          o.arrow(through, a, a, c), plain::arrow(w, a, a, c);
        }
        // A coordinate of `b` serves as the size, so negative, infinite and NaN sizes are covered
        // too.
        if (s == "cross") o.cross(through, a, c, b[0]), plain::cross(w, a, c, b[0]);
        if (s == "circle") o.circle(through, a, b, c, b[1]), plain::circle(w, a, b, c, b[1]);
        if (s == "tri") {
          const P3 k = points[(i + 1) % points.size()];
          o.tri(through, a, b, k, c);
          for (const P3& p : {a, b, k}) w.push_back({p, c});
        }
      }
    const bool tris = s == "tri";
    EXPECT_TRUE(same_bytes(tris ? o.tris : o.lines, want[0]));
    EXPECT_TRUE(same_bytes(tris ? o.tris_through : o.lines_through, want[1]));
    // The list of the other kind must stay untouched.
    EXPECT_TRUE((tris ? o.lines : o.tris).empty());
    // Guards the test itself: a shape name that matched no branch would compare empty with empty
    // and pass.
    EXPECT_FALSE(want[0].empty() || want[1].empty());
  }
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
    // Vertices 0 and 1 are the shaft; after them come four head lines of two vertices.
    for (size_t k = 2; k < 10; k += 2) {
      EXPECT_EQ(o.lines_through[k].pos, a.to) << "from the tip";
      P3 end = o.lines_through[k + 1].pos;
      ends.insert(end);
      // A head line goes back by `head` and sideways by half of it: for 16 that is hypot(16, 8),
      // about 17.9.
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

  // Normals that aren't of unit length, one of them vertical, and a zero one. The zero normal puts
  // all 64 vertices at the centre, so only the count and the joins are checked for it.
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
      // 32 segments share their ends, so 32 distinct points also means that the last one closes
      // exactly on the first.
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
  // Running start and end offsets: sizes 0, 6, 0, 4 give an empty part a range of no length at the
  // current position.
  auto r = part_ranges(parts);
  EXPECT_EQ(r, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 0}, {0, 6}, {6, 6}, {6, 10}}));

  struct Case {
    uint32_t current;
    uint64_t needed, want;
  } cases[] = {{0, 0, 0}, {0, 1, 1024}, {0, 1024, 1024}, {0, 1500, 2048}, {2048, 100, 2048}, {2048, 2049, 4096}};
  // Grows to a power of two, at least 1024, and keeps a buffer that is large enough: 1500 gives
  // 2048, while 100 leaves 2048 alone.
  for (const auto& c : cases) EXPECT_EQ(capacity_for(c.current, c.needed), c.want) << c.current << " " << c.needed;
}

TEST(RenderOverlay, RangeDraws) {
  using R = std::vector<Range>;
  // Ranges are a start and an end that is not included, so {0, 3} and {3, 6} touch. With 10
  // vertices {4, 12} is cut to {4, 10}, and {12, 20} vanishes.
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
