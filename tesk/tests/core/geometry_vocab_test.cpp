/*
 * Exercises the box helpers and the rotation, quaternion and matrix helpers, largely by checking
 * one against another: a quarter turn is carried through quaternion, Mat3 and Mat4 forms, and each
 * form has to move the same point alike. Box results are compared exactly, while rotated points
 * get a small tolerance because a float half pi is inexact.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/box.h"
#include "core/vec.h"

namespace tesk {
namespace {

TEST(Box3, TextAndSetOperations) {
  struct Case {
    Box3 box;
    const char* text;
  };
  for (const Case& c : std::vector<Case>{
           {{{-64, 0, -32.5f}, {64, 128, 32}}, "-64..64 0..128 -32.5..32"},
           {{{0.1f, 0, 0}, {1e20f, 0, 0}}, "0.1..100000000000000000000 0..0 0..0"},
       })
    EXPECT_EQ(box_text(c.box), c.text);
  // An empty box has to act as the neutral start for grown: the first point alone sets both
  // corners, and the second widens y to 2..5 and z to 0..3.
  Box3 b = empty_box();
  EXPECT_TRUE(is_empty(b));
  b = grown(grown(b, {1, 2, 3}), {-1, 5, 0});
  EXPECT_FALSE(is_empty(b));
  EXPECT_EQ(b, (Box3{{-1, 2, 0}, {1, 5, 3}}));
  EXPECT_TRUE(contains(b, {1, 5, 3}));  // closed
  EXPECT_FALSE(contains(b, {1.01f, 5, 3}));
  EXPECT_TRUE(overlaps(b, Box3{{1, 5, 3}, {9, 9, 9}}));
  EXPECT_FALSE(overlaps(b, Box3{{1.5f, 0, 0}, {9, 9, 9}}));
  EXPECT_EQ(center(b), (Vec3{0, 3.5f, 1.5f}));
  EXPECT_EQ(six_of(b), (std::array<float, 6>{-1, 2, 0, 1, 5, 3}));
  EXPECT_EQ(box_of(six_of(b)), b);
  EXPECT_TRUE(is_empty(Box3{{0, std::nanf(""), 0}, {1, 1, 1}}));
}

TEST(Matrices, QuaternionRotationAndAffineForms) {
  const float half_pi = 1.5707963f;
  Quat yaw = axis_angle({0, 1, 0}, half_pi);
  Vec3 x = rotate(yaw, {1, 0, 0});
  // A quarter turn about +y sends +x to -z, which fixes the handedness.
  EXPECT_NEAR(x.z, -1, 1e-6f);
  Mat3 m = rotation_columns(yaw);
  Vec3 p{1, 2, 3};
  Vec3 a = m * p, b = rotate(yaw, p);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(a[k], b[k], 1e-5f);
  // The transpose of a rotation undoes it; the product of quaternions composes them.
  Vec3 back = transposed(m) * a;
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(back[k], p[k], 1e-5f);
  Vec3 twice = rotate(yaw * yaw, p), seq = rotate(yaw, rotate(yaw, p));
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(twice[k], seq[k], 1e-5f);
  Mat4 t = affine(m, {10, 0, 0});
  Vec3 q = transform_point(t, p), d = transform_dir(t, p);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(q[k], a[k] + (k == 0 ? 10 : 0), 1e-5f);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(d[k], a[k], 1e-5f);
  // The right-hand factor acts first: t rotates and moves p, then the left matrix lifts y by 1.
  Vec3 r = transform_point(affine(identity3(), {0, 1, 0}) * t, p);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(r[k], q[k] + (k == 1 ? 1 : 0), 1e-5f);
  EXPECT_EQ(transform_point(identity4(), p), p);
  EXPECT_FALSE(unit_quat({0, 0, 0, 0}));
  EXPECT_NEAR(unit_quat({0, 0, 0, 2})->w, 1, 1e-7f);
}

}  // namespace
}  // namespace tesk
