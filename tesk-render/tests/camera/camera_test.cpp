/*
 * Checks the camera's matrix, focusing, inversion and pose handling against values worked out by
 * hand. Points go through the combined view and projection matrix and are compared after the
 * divide by w, which pins down the axes, the field of view and a depth that is 1 at the near plane
 * and falls towards 0.
 */
#include "camera/camera.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using tesk_render::camera::Camera;
using tesk_render::camera::invert;
using tesk_render::camera::Mat4;
using tesk_render::camera::Pose;

struct Clip {
  double x, y, z, w;
};

// Elements are read column by column, `m[col * 4 + row]`, and the sum is done in doubles so that
// it adds next to no rounding to the f32 matrix.
Clip apply(const Mat4& m, double x, double y, double z) {
  auto at = [&](int row, int col) { return double(m[col * 4 + row]); };
  Clip c{};
  double in[4] = {x, y, z, 1};
  double out[4] = {};
  for (int r = 0; r < 4; ++r)
    for (int k = 0; k < 4; ++k) out[r] += at(r, k) * in[k];
  c = {out[0], out[1], out[2], out[3]};
  return c;
}

TEST(RenderCamera, ProjectionTable) {
  struct Case {
    const char* name;
    Camera cam;
    double aspect;
    std::array<double, 3> point;
    double ndc_x, ndc_y, depth;
  };
  Camera base;
  base.fov = 90;
  Camera yawed = base;
  yawed.yaw = 90;  // looks along -x
  Camera pitched = base;
  pitched.pitch = 30;
  Camera moved = base;
  moved.position = {30000, -20000, 12000};
  Camera rolled = base;
  rolled.roll = 90;
  // A fov of 90 spans the width at 4:3, so the half height at distance 1 is 0.75. The y scale
  // stays 4/3 for every aspect, and x is that over the aspect: 1 at 4:3, 0.75 at 16:9, 4/3 at 1.
  const double s = 1.0 / 0.75;  // y scale for fov 90
  // The expected depth is 1.6 over the distance ahead: 0.16 at 10 and 1.6e-6 at a million.
  const Case cases[] = {
      {"ahead at 10", base, 4.0 / 3.0, {0, 0, -10}, 0, 0, 0.16},
      {"near plane", base, 4.0 / 3.0, {0, 0, -1.6}, 0, 0, 1.0},
      {"far away", base, 4.0 / 3.0, {0, 0, -1e6}, 0, 0, 1.6e-6},
      {"right edge on 4:3", base, 4.0 / 3.0, {10, 0, -10}, 1.0, 0, 0.16},
      {"top on 4:3", base, 4.0 / 3.0, {0, 7.5, -10}, 0, 7.5 / 10 * s, 0.16},
      {"16:9 widens", base, 16.0 / 9.0, {10, 0, -10}, 0.75, 0, 0.16},
      {"yaw 90 looks along -x", yawed, 1.0, {-10, 0, 0}, 0, 0, 0.16},
      {"yaw 90: -z is to the right", yawed, 1.0, {-10, 0, -10}, s, 0, 0.16},
      {"pitch up", pitched, 1.0, {0, 10 * std::sin(M_PI / 6), -10 * std::cos(M_PI / 6)}, 0, 0, 0.16},
      {"far from the origin", moved, 1.0, {30000, -20000, 11990}, 0, 0, 0.16},
      {"roll 90: up turns to the left", rolled, 1.0, {0, 5, -10}, -0.5 * s, 0, 0.16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Clip p = apply(c.cam.view_proj(c.aspect), c.point[0], c.point[1], c.point[2]);
    // The checks below divide by w, and a point behind the camera would come out mirrored.
    ASSERT_GT(p.w, 0);
    // The matrix is f32: far from the origin its translation keeps ~7 digits.
    EXPECT_NEAR(p.x / p.w, c.ndc_x, 5e-4);
    EXPECT_NEAR(p.y / p.w, c.ndc_y, 5e-4);
    EXPECT_NEAR(p.z / p.w, c.depth, 1e-6 + c.depth * 1e-5);
  }
}

TEST(RenderCamera, DepthFallsWithDistanceButStaysPositive) {
  Camera cam;
  Mat4 m = cam.view_proj(1.0);
  // Starts above the near plane's depth of 1, so the first comparison holds.
  double last = 2;
  for (double d : {1.6, 10.0, 100.0, 1e4, 1e7}) {
    Clip p = apply(m, 0, 0, -d);
    double depth = p.z / p.w;
    EXPECT_LT(depth, last) << d;
    EXPECT_GT(depth, 0) << d;
    last = depth;
  }
}

TEST(RenderCamera, Focus) {
  struct Case {
    const char* name;
    std::array<float, 3> min, max;
    double distance;
  };
  // The distance is 2.2 times half the box's diagonal, with that half at least 64. The small box
  // has about 8.7 and is raised to 64; the large one has half sides 300, 0 and 400, so 500.
  const Case cases[] = {
      {"small box uses the minimum radius", {0, 0, 0}, {10, 10, 10}, 64 * 2.2},
      {"large box", {-300, 0, -400}, {300, 0, 400}, 500 * 2.2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Camera cam;
    cam.yaw = 30;
    cam.pitch = -20;
    cam.fov = 75;
    // Nonzero so that the reset to 0 shows.
    cam.velocity = {1, 2, 3};
    cam.focus(c.min, c.max);
    auto f = cam.forward();
    for (int i = 0; i < 3; ++i) {
      double centre = (double(c.min[i]) + c.max[i]) / 2;
      EXPECT_NEAR(cam.position[i], centre - c.distance * f[i], 1e-9);
      EXPECT_EQ(cam.velocity[i], 0);
    }
    EXPECT_EQ(cam.yaw, 30);
    EXPECT_EQ(cam.pitch, -20);
    EXPECT_EQ(cam.fov, 75);
  }
}

TEST(RenderCamera, Invert) {
  Camera cam;
  cam.position = {100, 50, -30};
  cam.yaw = 33;
  cam.pitch = 12;
  Mat4 m = cam.view_proj(16.0 / 9.0);
  Mat4 inv = invert(m);
  for (int row = 0; row < 4; ++row)
    for (int col = 0; col < 4; ++col) {
      double s = 0;
      // Entry (row, col) of `m` times `inv`, which should be the identity.
      for (int k = 0; k < 4; ++k) s += double(m[k * 4 + row]) * inv[col * 4 + k];
      EXPECT_NEAR(s, row == col ? 1.0 : 0.0, 1e-4) << row << "," << col;
    }

  struct Singular {
    const char* name;
    Mat4 m;
  };
  Mat4 zero_row{1, 0, 0, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 1};  // row 1 is zero
  Mat4 zeros{};
  const Singular singular[] = {{"zero row", zero_row}, {"all zero", zeros}};
  for (const Singular& s : singular) {
    SCOPED_TRACE(s.name);
    Mat4 got = invert(s.m);
    // Indices 0, 5, 10 and 15 are the diagonal: a matrix without an inverse gives the identity.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(got[i], (i % 5 == 0) ? 1.0f : 0.0f) << i;
  }
}

TEST(RenderCamera, Pose) {
  Pose p{1.5f, -2, 14.1f, 90, -10, 33, 75};
  // The text leaves out the roll of 33.
  EXPECT_EQ(tesk_render::camera::pose_text(p), "1.5,-2,14.1,90,-10,75");
  Camera c = Camera::from_pose(p);
  // The pose holds floats, so the position is the widened 14.1f, not the double 14.1.
  EXPECT_EQ(c.position[2], double(14.1f));
  EXPECT_EQ(c.roll, 33);
  EXPECT_EQ(c.fov, 75);
  EXPECT_EQ(c.speed, 1);
  EXPECT_EQ(c.velocity, (std::array<double, 3>{0, 0, 0}));
}

}  // namespace
