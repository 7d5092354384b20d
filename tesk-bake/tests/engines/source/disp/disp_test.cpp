#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engines/source/disp/disp.h"

namespace tesk_bake::source::disp {
namespace {

const std::array<Vec3, 4> SQUARE = {Vec3{0, 0, 0}, Vec3{0, 64, 0}, Vec3{64, 64, 0}, Vec3{64, 0, 0}};

bsp::DispInfo info(int32_t power, int32_t start = 0) {
  bsp::DispInfo d;
  d.power = power;
  d.disp_vert_start = start;
  return d;
}

TEST(Displacement, PowersAndVertexRanges) {
  struct Case {
    int32_t power;
    int32_t start;
    size_t verts;
    std::optional<size_t> points;  // none: no grid
  };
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
    EXPECT_EQ(g->positions.size(), *c.points);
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
  EXPECT_EQ(t[1], (std::array<uint64_t, 3>{0, 1, 4}));
  EXPECT_EQ(t[2], (std::array<uint64_t, 3>{1, 2, 4}));
  EXPECT_EQ(t[3], (std::array<uint64_t, 3>{2, 5, 4}));
  Grid g;
  g.side = 3;
  const auto idx = g.indices();
  EXPECT_EQ(std::vector<uint32_t>(idx.begin(), idx.begin() + 6), (std::vector<uint32_t>{0, 3, 4, 0, 4, 1}));
}

TEST(Displacement, OffsetsMovePointsAndTiltNormals) {
  // Flat: every normal is the face normal (c3 - c0) x (c1 - c0), here +z.
  std::vector<bsp::DispVert> verts(25);
  const auto flat = build(SQUARE, info(2), verts);
  ASSERT_TRUE(flat);
  for (size_t i = 0; i < 25; ++i) {
    EXPECT_EQ(flat->positions[i], flat->base[i]);
    EXPECT_EQ(flat->normals[i], (Vec3{0, 0, 1}));
  }
  EXPECT_EQ(flat->base[1], (Vec3{16, 0, 0}));  // row 0 runs c0 -> c3 across columns
  EXPECT_EQ(flat->base[5], (Vec3{0, 16, 0}));  // rows run c0 -> c1
  // A ramp rising along the rows: z = 8 per row; the normals tilt away from +y.
  for (size_t i = 0; i < 25; ++i) verts[i] = {{0, 0, 1}, float(i / 5) * 8, float(i) * 20};
  const auto ramp = build(SQUARE, info(2), verts);
  ASSERT_TRUE(ramp);
  EXPECT_EQ(ramp->positions[24], (Vec3{64, 64, 32}));
  EXPECT_EQ(ramp->alphas[24], 480.0f);
  const Vec3 n = ramp->normals[12];
  const float want = 1 / std::sqrt(1 + 0.25f);  // slope 8 / 16
  EXPECT_NEAR(std::abs(n[2]), want, 1e-5f);
  EXPECT_NEAR(std::abs(n[1]), 0.5f * want, 1e-5f);
}

}  // namespace
}  // namespace tesk_bake::source::disp
