/*
 * Checks the two steps that make a rope mesh: hanging a line of points between two ends, and
 * sweeping a ring of vertices along such a line. Both accept degenerate input, giving a straight
 * line or an empty mesh.
 */
#include "assembly/rope/rope.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace tesk_bake;
using tesk::Vec3;

TEST(Rope, Hang) {
  auto mid = rope::hang({0, 0, 0}, {100, 0, 0}, 2, {0, 0, -1}, 3);
  ASSERT_EQ(mid.size(), 3u);
  // 112.5 is 3 * 100 * 3 / 8, the squared sag of a shallow parabola with span 100 and 3 of extra
  // length.
  EXPECT_NEAR(mid[1].z, -std::sqrt(112.5f), 1e-4f);
  EXPECT_EQ(mid[1].x, 50.0f);
  EXPECT_EQ(mid[2], (Vec3{100, 0, 0}));
  for (float slack : {0.0f, -1.0f}) {
    auto straight = rope::hang({0, 0, 0}, {8, 0, 0}, 4, {0, 0, -1}, slack);
    ASSERT_EQ(straight.size(), 5u);
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(straight[i], (Vec3{2.0f * float(i), 0, 0}));
  }
  auto same = rope::hang({1, 1, 1}, {1, 1, 1}, 3, {0, 0, -1}, 5);
  for (const Vec3& p : same) EXPECT_EQ(p, (Vec3{1, 1, 1}));
  // Zero segments count as one, which leaves the two ends.
  EXPECT_EQ(rope::hang({0, 0, 0}, {1, 0, 0}, 0, {0, 0, -1}, 1).size(), 2u);
}

TEST(Rope, Tube) {
  std::vector<Vec3> one = {{0, 0, 0}};
  EXPECT_TRUE(rope::tube(one, 6, 1, 10).positions.empty());
  std::vector<Vec3> two = {{0, 0, 0}, {10, 0, 0}};
  EXPECT_TRUE(rope::tube(two, 6, 0, 10).positions.empty());
  EXPECT_TRUE(rope::tube(two, 6, NAN, 10).positions.empty());

  auto m = rope::tube(two, 6, 1, 4);
  // Each of the two rings has 6 + 1 vertices, the first repeated to close the texture seam. Six
  // sides of two triangles make 36 indices, and v at the far end is 10 / 4 = 2.5.
  EXPECT_EQ(m.positions.size(), 14u);
  EXPECT_EQ(m.indices.size(), 36u);
  EXPECT_EQ(m.uvs[7][1], 2.5f);
  EXPECT_EQ(m.uvs[2][0], 2.0f / 6.0f);
  EXPECT_EQ(m.uvs[2][1], 0.0f);
  EXPECT_EQ(rope::tube(two, 2, 1, 4).positions.size(), 8u);  // three sides
  // Along +x the first normal is +y (sign of +0 is +); normals are unit and radial.
  EXPECT_NEAR(m.normals[0].y, 1, 1e-6f);
  for (size_t i = 0; i < m.positions.size(); ++i) {
    EXPECT_NEAR(tesk::length(m.normals[i]), 1, 1e-5f);
    EXPECT_NEAR(m.normals[i].x, 0, 1e-6f);
  }
  // The triangles wind inward: their right-hand normals oppose the vertex normals.
  for (size_t k = 0; k < m.indices.size(); k += 3) {
    Vec3 a = m.positions[m.indices[k]], b = m.positions[m.indices[k + 1]], c = m.positions[m.indices[k + 2]];
    EXPECT_LT(tesk::dot(tesk::cross(b - a, c - a), m.normals[m.indices[k]]), 0);
  }

  std::vector<Vec3> up = {{0, 0, 0}, {0, 0, 5}, {0, 0, 9}};
  auto u = rope::tube(up, 4, 1, 1);
  // A ring of four sides takes five vertices, hence the stride. Equal first normals show that the
  // rings do not twist along a vertical rope.
  for (size_t k = 0; k < 3; ++k) EXPECT_EQ(u.normals[k * 5], (Vec3{0, 1, 0})) << k;
}
