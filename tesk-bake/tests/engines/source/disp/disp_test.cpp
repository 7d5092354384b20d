/*
 * Checks displacement grids from `build` against hand-worked values and against a slow reference,
 * `plain_build`, whose results are compared byte by byte through `same_bits`. The small tests pin
 * down the conventions the reference leans on: accepted powers and vertex ranges, corner order,
 * triangle order and winding. The reference takes its triangle list from `triangles` itself, so a
 * change there shifts both sides of the comparison, and the explicit index checks are what catch
 * it. The last test repeats the comparison after grids have been moved and copied.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "engines/source/disp/disp.h"

namespace tesk_bake::source::disp {
namespace {

// Corner 0 to 1 runs along +y and corner 0 to 3 along +x, so (c3 - c0) x (c1 - c0) points to +z.
// At power 2 each cell is 64 / 4 = 16 units wide.
const std::array<Vec3, 4> SQUARE = {Vec3{0, 0, 0}, Vec3{0, 64, 0}, Vec3{64, 64, 0}, Vec3{64, 0, 0}};

bsp::DispInfo info(int32_t power, int32_t start = 0) {
  bsp::DispInfo d;
  d.power = power;
  d.disp_vert_start = start;
  return d;
}

// Points are stored row by row: row r, column col sits at r * side + col in each list.
struct PlainGrid {
  std::vector<Vec3> base, positions, normals;
  std::vector<float> alphas;
  uint64_t side = 0;
};

// The grid point by point in scalar floats, the triangles walked in list order: what
// `build` must reproduce bit for bit.
PlainGrid plain_build(const std::array<Vec3, 4>& c, const bsp::DispInfo& d, std::span<const bsp::DispVert> verts) {
  const auto sub = [](const Vec3& a, const Vec3& b) { return Vec3{a[0] - b[0], a[1] - b[1], a[2] - b[2]}; };
  const auto lerp = [](const Vec3& a, const Vec3& b, float t) {
    // The form of the sum matters, since a + (b - a) * t rounds differently and would break the
    // bitwise match.
    return Vec3{a[0] * (1 - t) + b[0] * t, a[1] * (1 - t) + b[1] * t, a[2] * (1 - t) + b[2] * t};
  };
  const auto cross = [](const Vec3& a, const Vec3& b) {
    return Vec3{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
  };
  const auto unit = [](const Vec3& v) {
    const float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    const Vec3 n{v[0] / len, v[1] / len, v[2] / len};
    // A zero or NaN length fails the first test. An infinite length over finite components divides
    // down to zero anyway, and inf / inf gives the NaN that the finite tests catch.
    if (!(len > 0) || !std::isfinite(n[0]) || !std::isfinite(n[1]) || !std::isfinite(n[2])) return Vec3{0, 0, 0};
    return n;
  };
  // A negative start reads from vertex 0. No range check follows, so the caller must supply at
  // least start + side * side vertices: 3 + 25 for power 2 at start 3.
  const uint64_t n = uint64_t{1} << d.power, side = n + 1, start = uint64_t(std::max(d.disp_vert_start, 0));
  PlainGrid g;
  g.side = side;
  for (uint64_t r = 0; r <= n; ++r)
    for (uint64_t col = 0; col <= n; ++col) {
      const float f = float(r) / float(n);
      // The row fraction moves along edges c0-c1 and c3-c2, then the column fraction crosses
      // between them. On SQUARE at power 2, row 1 column 0 gives (0, 16, 0), point 5.
      const Vec3 base = lerp(lerp(c[0], c[1], f), lerp(c[3], c[2], f), float(col) / float(n));
      const bsp::DispVert& v = verts[start + r * side + col];
      g.base.push_back(base);
      g.positions.push_back({base[0] + v.vec[0] * v.dist, base[1] + v.vec[1] * v.dist, base[2] + v.vec[2] * v.dist});
      g.alphas.push_back(v.alpha);
    }
  g.normals.assign(side * side, Vec3{0, 0, 0});
  for (const auto& t : triangles(side)) {
    // The cross product stays unnormalised, so larger triangles weigh more in a shared point's
    // normal. Float sums depend on order, so walking the triangles in another order could change
    // the last bits.
    const Vec3 w = cross(sub(g.positions[t[1]], g.positions[t[0]]), sub(g.positions[t[2]], g.positions[t[0]]));
    for (const uint64_t k : t)
      for (int x = 0; x < 3; ++x) g.normals[k][x] += w[x];
  }
  // Fallback for points whose summed normal is zero or not finite. It is itself zero when the
  // corners coincide.
  const Vec3 face = unit(cross(sub(c[3], c[0]), sub(c[1], c[0])));
  for (Vec3& v : g.normals) {
    v = unit(v);
    if (v[0] == 0 && v[1] == 0 && v[2] == 0) v = face;
  }
  return g;
}

template <typename T>
bool same_bits(std::span<const T> a, const std::vector<T>& b) {
  // Comparing bytes lets equal NaNs match and tells -0 from 0, neither of which operator== does.
  // The size test comes first so memcmp stays inside both lists.
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

TEST(Displacement, PowersAndVertexRanges) {
  struct Case {
    int32_t power;
    int32_t start;
    size_t verts;
    std::optional<size_t> points;  // none: no grid
  };
  // Powers 2 to 4 need 25, 81 and 289 vertices; 1 and 5 are refused however many there are. Start
  // 3 at power 2 needs 28, so 27 fails, while start -7 counts as 0 and needs just 25.
  const std::vector<Case> cases = {
      {1, 0, 1000, std::nullopt}, {5, 0, 2000, std::nullopt}, {2, 0, 25, 25},       {3, 0, 81, 81},
      {4, 0, 289, 289},           {2, 0, 24, std::nullopt},   {2, -7, 25, 25},       {2, 3, 28, 25},
      {2, 3, 27, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::vector<bsp::DispVert> verts(c.verts);
    const auto g = build(SQUARE, info(c.power, c.start), verts);
    ASSERT_EQ(g.has_value(), c.points.has_value()) << c.power << " " << c.verts;
    if (!g) continue;
    EXPECT_EQ(g->positions().size(), *c.points);
    // Two triangles per cell, three indices each: power 2 has 4 x 4 cells, hence 96 indices.
    EXPECT_EQ(g->indices().size(), 3 * 2 * (g->side - 1) * (g->side - 1));
  }
}

TEST(Displacement, CornersRotateToTheNearestFirstOnTies) {
  const std::vector<Vec3> four(SQUARE.begin(), SQUARE.end());
  EXPECT_EQ(rotate_corners(four, {60, 60, 0})->at(0), (Vec3{64, 64, 0}));
  // (32, 0) is as near corner 0 as corner 3: the earlier one wins.
  EXPECT_EQ(rotate_corners(four, {32, 0, 0})->at(0), (Vec3{0, 0, 0}));
  EXPECT_EQ(rotate_corners(std::vector<Vec3>(3), {}), std::nullopt);
  EXPECT_EQ(rotate_corners(std::vector<Vec3>(5), {}), std::nullopt);
}

TEST(Displacement, TrianglesAlternateAndIndicesReverse) {
  const auto t = triangles(3);
  ASSERT_EQ(t.size(), 8u);
  // A = 0, B = 1, C = 3, D = 4 for cell (0, 0); cell (0, 1) is odd.
  EXPECT_EQ(t[0], (std::array<uint64_t, 3>{0, 4, 3}));
  // An even cell is split along A-D, an odd one along B-C. Cell (0, 1) has corners 1, 2, 4, 5,
  // giving {1, 2, 4} and {2, 5, 4}.
  EXPECT_EQ(t[1], (std::array<uint64_t, 3>{0, 1, 4}));
  EXPECT_EQ(t[2], (std::array<uint64_t, 3>{1, 2, 4}));
  EXPECT_EQ(t[3], (std::array<uint64_t, 3>{2, 5, 4}));
  Grid g;
  g.side = 3;
  const auto idx = g.indices();
  // Reversing keeps the first vertex and swaps the other two: {0, 4, 3} becomes {0, 3, 4}.
  EXPECT_EQ(std::vector<uint32_t>(idx.begin(), idx.begin() + 6), (std::vector<uint32_t>{0, 3, 4, 0, 4, 1}));
  // Every side, the ones `build` makes among them, is the triangle list reversed.
  for (uint64_t side = 0; side <= 18; ++side) {
    std::vector<uint32_t> want;
    for (const auto& tri : triangles(side)) want.insert(want.end(), {uint32_t(tri[0]), uint32_t(tri[2]), uint32_t(tri[1])});
    // One grid is reused with a new side, so the indices must follow the current value.
    g.side = side;
    EXPECT_EQ(g.indices(), want) << side;
  }
}

TEST(Displacement, OffsetsMovePointsAndTiltNormals) {
  // Flat: every normal is the face normal (c3 - c0) x (c1 - c0), here +z.
  std::vector<bsp::DispVert> verts(25);
  const auto flat = build(SQUARE, info(2), verts);
  ASSERT_TRUE(flat);
  for (size_t i = 0; i < 25; ++i) {
    EXPECT_EQ(flat->positions()[i], flat->base()[i]);
    EXPECT_EQ(flat->normals()[i], (Vec3{0, 0, 1}));
  }
  EXPECT_EQ(flat->base()[1], (Vec3{16, 0, 0}));  // row 0 runs c0 -> c3 across columns
  EXPECT_EQ(flat->base()[5], (Vec3{0, 16, 0}));  // rows run c0 -> c1
  // A ramp rising along the rows: z = 8 per row; the normals tilt away from +y.
  for (size_t i = 0; i < 25; ++i) verts[i] = {{0, 0, 1}, float(i / 5) * 8, float(i) * 20};
  const auto ramp = build(SQUARE, info(2), verts);
  ASSERT_TRUE(ramp);
  EXPECT_EQ(ramp->positions()[24], (Vec3{64, 64, 32}));
  EXPECT_EQ(ramp->alphas()[24], 480.0f);
  // Point 12 is row 2, column 2, the centre; its neighbouring triangles share one plane, so the
  // sum has that plane's direction.
  const Vec3 n = ramp->normals()[12];
  const float want = 1 / std::sqrt(1 + 0.25f);  // slope 8 / 16
  EXPECT_NEAR(std::abs(n[2]), want, 1e-5f);
  EXPECT_NEAR(std::abs(n[1]), 0.5f * want, 1e-5f);
}

TEST(Displacement, MatchesThePlainGridBitForBit) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  const float tiny = std::numeric_limits<float>::denorm_min();
  const std::array<Vec3, 4> skew = {Vec3{-3.5f, 1e-3f, 7}, Vec3{0.1f, 250.3f, -9}, Vec3{301, 260, 40.7f},
                                    Vec3{280.25f, -0.7f, 3}};
  const std::array<Vec3, 4> point = {Vec3{5, 5, 5}, Vec3{5, 5, 5}, Vec3{5, 5, 5}, Vec3{5, 5, 5}};
  // With all corners at zero the positions are the bare offsets, so tiny ones are not rounded away
  // against large coordinates.
  const std::array<Vec3, 4> origin{};
  struct Case {
    const char* what;
    std::array<Vec3, 4> corners;
    // offsets: 0 none, 1 random, 2 huge (lengths overflow), 3 NaN and infinities, 4 denormal, 5 -0,
    // 6 every scale from 1e-30 to 1e15, 7 sums whose squares just overflow or not,
    // 8 sums whose squares are subnormal or underflow
    int kind;
  };
  const std::vector<Case> cases = {
      {"flat", SQUARE, 0},        {"random", skew, 1},          {"huge", skew, 2},     {"non-finite", skew, 3},
      {"denormal", SQUARE, 4},    {"negative zero", SQUARE, 5}, {"one point", point, 0}, {"one point moved", point, 1},
      {"every scale", origin, 6}, {"every scale on a face", skew, 6}, {"overflow edge", origin, 7},
      {"underflow edge", origin, 8},
  };
  std::mt19937 rng(68);
  std::uniform_real_distribution<float> u(-1, 1);
  for (const Case& c : cases)
    for (int32_t power = 2; power <= 4; ++power) {
      const size_t side = (size_t{1} << power) + 1;
      // A start past zero and storage at an odd offset into a bigger buffer.
      std::vector<bsp::DispVert> verts(3 + side * side);
      // The three vertices before the start are filled too, so reading from the wrong start can
      // show up in the result.
      for (size_t i = 0; i < verts.size(); ++i) {
        bsp::DispVert& v = verts[i];
        const Vec3 dir{u(rng), u(rng), u(rng)};
        switch (c.kind) {
          case 1: v = {dir, 40 * u(rng), 255 * u(rng)}; break;
          case 2: v = {dir, 3e37f, 1}; break;
          case 3: v = {dir, i % 5 == 0 ? nan : i % 7 == 0 ? inf : 10 * u(rng), nan}; break;
          case 4: v = {{tiny, -tiny, tiny}, i % 2 ? tiny : 1e-30f, tiny}; break;
          case 5: v = {{-0.0f, -0.0f, -0.0f}, -0.0f, -0.0f}; break;
          case 6: v = {dir, std::copysign(std::pow(10.0f, 22.5f * u(rng) - 7.5f), u(rng)), 0}; break;
          // Products of two such offsets reach about 1.6e19, whose square, 2.6e38, lies just under
          // the float maximum of 3.4e38.
          case 7: v = {dir, 4e9f * (1 + 0.5f * u(rng)), 0}; break;
          // Here products are near 1e-22 and their squares near 1e-44, below the smallest normal
          // float, about 1.2e-38.
          case 8: v = {dir, 1e-11f * (1 + 0.9f * u(rng)), 0}; break;
          default: break;
        }
      }
      const auto got = build(c.corners, info(power, 3), verts);
      ASSERT_TRUE(got) << c.what;
      const PlainGrid want = plain_build(c.corners, info(power, 3), verts);
      EXPECT_EQ(got->side, want.side);
      EXPECT_TRUE(same_bits(got->base(), want.base)) << c.what << " power " << power;
      EXPECT_TRUE(same_bits(got->positions(), want.positions)) << c.what << " power " << power;
      EXPECT_TRUE(same_bits(got->normals(), want.normals)) << c.what << " power " << power;
      EXPECT_TRUE(same_bits(got->alphas(), want.alphas)) << c.what << " power " << power;
    }
}

TEST(Displacement, GridsKeepTheirPointsWhenCopiedOrMoved) {
  // Grids moved through a growing vector and copied out of it: the lists must follow
  // the grid. A grid made by hand has none.
  std::vector<bsp::DispVert> verts(289);
  for (size_t i = 0; i < verts.size(); ++i) verts[i] = {{0, 0.6f, 0.8f}, float(i % 11), float(i)};
  const std::vector<int32_t> powers = {2, 3, 4, 2, 3, 4, 4};
  // No space is reserved, so growth relocates grids already stored.
  std::vector<Grid> grids;
  for (const int32_t power : powers) grids.push_back(*build(SQUARE, info(power), verts));
  std::vector<Grid> copies(grids.begin(), grids.end());
  for (size_t k = 0; k < powers.size(); ++k) {
    const PlainGrid want = plain_build(SQUARE, info(powers[k]), verts);
    for (const Grid* got : {&grids[k], &copies[k]}) {
      EXPECT_EQ(got->side, want.side);
      EXPECT_TRUE(same_bits(got->base(), want.base)) << powers[k];
      EXPECT_TRUE(same_bits(got->positions(), want.positions)) << powers[k];
      EXPECT_TRUE(same_bits(got->normals(), want.normals)) << powers[k];
      EXPECT_TRUE(same_bits(got->alphas(), want.alphas)) << powers[k];
    }
  }
  Grid hand;
  // A side of 9 would mean 81 points, yet the lists stay empty because no points were stored.
  hand.side = 9;
  EXPECT_TRUE(hand.positions().empty() && hand.normals().empty() && hand.alphas().empty());
}

}  // namespace
}  // namespace tesk_bake::source::disp
