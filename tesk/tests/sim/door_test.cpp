// The pose of a door at an open fraction.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "sim/types.h"

namespace {

using namespace tesk;

// Matrices are indexed column first, so m[3] is the translation, and the point counts as having w
// = 1. The fourth row is not read here.
Point3 moved(const Mat4& m, Point3 p) {
  Point3 r;
  for (int i = 0; i < 3; ++i) r[i] = m[0][i] * p[0] + m[1][i] * p[1] + m[2][i] * p[2] + m[3][i];
  return r;
}

BakedDoor swing(Point3 hinge, float degrees, Point3 axis) {
  BakedDoor d;
  d.kind = DoorSwing{hinge, degrees, axis};
  return d;
}

BakedDoor slide(Point3 dir, float distance) {
  BakedDoor d;
  d.kind = DoorSlide{dir, distance};
  return d;
}

Mat4 identity() {
  Mat4 m{};
  for (int i = 0; i < 4; ++i) m[i][i] = 1;
  return m;
}

TEST(DoorTransform, PointsMoveAsExpected) {
  struct Case {
    const char* name;
    BakedDoor door;
    float fraction;
    bool flip;
    Point3 from;
    Point3 to;
  };
  // A positive swing is right-handed about its axis. With the hinge at (10, 0, 0) and 90 degrees
  // about y, the point (11, 0, 0) lies (1, 0, 0) from the hinge; that offset turns to (0, 0, -1),
  // giving (10, 0, -1). The axis test uses the squared length: 0.0009 gives 8.1e-7, under 1e-6, so
  // y is used.
  const Case cases[] = {
      {"slide half way", slide({1, 0, 0}, 64), 0.5f, false, {0, 0, 0}, {32, 0, 0}},
      {"slide ignores flip", slide({1, 0, 0}, 64), 0.5f, true, {1, 2, 3}, {33, 2, 3}},
      {"slide direction is not normalised", slide({0, 2, 0}, 10), 1, false, {0, 0, 0}, {0, 20, 0}},
      {"slide fraction is not clamped", slide({0, 0, -1}, 8), 2, false, {0, 0, 0}, {0, 0, -16}},
      {"swing 90 about a long y axis", swing({10, 0, 0}, 90, {0, 2, 0}), 1, false, {11, 0, 0}, {10, 0, -1}},
      {"swing keeps the hinge line", swing({10, 0, 0}, 90, {0, 2, 0}), 1, false, {10, 5, 0}, {10, 5, 0}},
      {"flip reverses the swing", swing({10, 0, 0}, 90, {0, 2, 0}), 1, true, {11, 0, 0}, {10, 0, 1}},
      {"negative degrees swing the other way", swing({10, 0, 0}, -90, {0, 1, 0}), 1, false, {11, 0, 0}, {10, 0, 1}},
      {"a zero axis swings about y", swing({0, 0, 0}, 90, {0, 0, 0}), 1, false, {1, 0, 0}, {0, 0, -1}},
      {"q just below the threshold swings about y", swing({0, 0, 0}, 90, {0.0009f, 0, 0}), 1, false, {1, 0, 0}, {0, 0, -1}},
      {"q just above the threshold is normalised", swing({0, 0, 0}, 90, {0.001f, 0, 0}), 1, false, {0, 1, 0}, {0, 0, 1}},
      {"half a swing", swing({0, 0, 0}, 180, {0, 0, 1}), 0.5f, false, {1, 0, 0}, {0, 1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mat4 m = c.door.transform(c.fraction, c.flip);
    Point3 got = moved(m, c.from);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], c.to[i], 1e-5) << i;
    // The moved points can't show a wrong fourth row, so it is checked here and has to be exactly
    // 0, 0, 0, 1.
    for (int col = 0; col < 4; ++col) EXPECT_EQ(m[col][3], col == 3 ? 1.0f : 0.0f);
  }
}

// Equality is exact, so at fraction 0 a hinge away from the origin must leave no rounding residue
// in the translation.
TEST(DoorTransform, ClosedIsIdentity) {
  for (const BakedDoor& d : {slide({3, 4, 5}, 64), swing({10, 2, 3}, 90, {1, 1, 0}), swing({1, 2, 3}, -45, {0, 0, 0})}) {
    EXPECT_EQ(d.transform(0, false), identity());
    EXPECT_EQ(d.transform(0, true), identity());
  }
}

// The axis test is exact at the f32 nearest 1e-6: below it the axis is y, from it up the
// stored axis is normalised.
TEST(DoorTransform, AxisThreshold) {
  const float threshold = 1e-6f;
  uint32_t tb;
  std::memcpy(&tb, &threshold, 4);
  ASSERT_EQ(tb, 0x358637BDu);
  // One step down from the rounded root gives below, and one step back up gives at. They are
  // neighbouring floats, and the asserts prove that the threshold falls between their squares.
  const float below = std::nextafter(std::sqrt(threshold), 0.0f);
  ASSERT_LT(below * below, threshold);
  const float at = std::nextafter(below, 1.0f);
  ASSERT_GE(at * at, threshold);
  Mat4 about_y = swing({0, 0, 0}, 90, {0, 1, 0}).transform(1, false);
  Mat4 about_x = swing({0, 0, 0}, 90, {1, 0, 0}).transform(1, false);
  EXPECT_EQ(swing({0, 0, 0}, 90, {below, 0, 0}).transform(1, false), about_y);
  EXPECT_EQ(swing({0, 0, 0}, 90, {at, 0, 0}).transform(1, false), about_x);
}

// Single precision throughout: the slide's translation is (dir * distance) * fraction
// rounded at each step.
TEST(DoorTransform, SinglePrecisionSteps) {
  const float dir = 0.1f, dist = 3.0f, frac = 0.7f;
  Mat4 m = slide({dir, 0, 0}, dist).transform(frac, false);
  // volatile makes the first product, about 0.3, a stored float before it is multiplied by 0.7, so
  // the compiler can't carry extra precision into the second step.
  volatile float step = dir * dist;
  EXPECT_EQ(m[3][0], step * frac);
}

}  // namespace
