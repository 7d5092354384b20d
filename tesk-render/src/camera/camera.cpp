/*
 * Turns a camera's position and angles into a view direction and a world-to-clip matrix, and
 * inverts such matrices. The vector helpers work in doubles, and view_proj narrows to floats only
 * when it stores the finished product. Both view_proj and focus start from forward, so the angle
 * convention lives in that one place.
 */
#include "camera/camera.h"

#include <cmath>
#include <numbers>

#include "core/text.h"

namespace tesk_render::camera {

namespace {

using D3 = std::array<double, 3>;

double dot(D3 a, D3 b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
D3 cross(D3 a, D3 b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
D3 scale(D3 a, double s) { return {a[0] * s, a[1] * s, a[2] * s}; }
D3 add(D3 a, D3 b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
double len(D3 a) { return std::sqrt(dot(a, a)); }
// A zero vector comes back unchanged instead of being divided by zero.
D3 normalise(D3 a) {
  double l = len(a);
  return l > 0 ? scale(a, 1.0 / l) : a;
}
double rad(double deg) { return deg * std::numbers::pi / 180.0; }

}  // namespace

std::string pose_text(const Pose& p) {
  using tesk::text::f32;
  return f32(p.x) + "," + f32(p.y) + "," + f32(p.z) + "," + f32(p.yaw) + "," + f32(p.pitch) + "," +
         f32(p.fov);
}

// Speed and velocity are not part of a pose and keep their defaults.
Camera Camera::from_pose(const Pose& p) {
  Camera c;
  c.position = {p.x, p.y, p.z};
  c.yaw = p.yaw;
  c.pitch = p.pitch;
  c.roll = p.roll;
  c.fov = p.fov;
  return c;
}

// Already unit length up to rounding. Yaw 90 with pitch 0 gives (-1, 0, 0).
std::array<double, 3> Camera::forward() const {
  double y = rad(yaw), pt = rad(pitch);
  return {-std::sin(y) * std::cos(pt), std::sin(pt), -std::cos(y) * std::cos(pt)};
}

// Depth after the divide is NEAR_PLANE over the distance along the view: 1 at 1.6 units, 0.1 at
// 16, and towards 0 far away. Depth tests must therefore treat greater as nearer.
Mat4 Camera::view_proj(double aspect) const {
  D3 f = forward();
  double fl = len(f);
  f = fl <= 1e-8 ? D3{0, 0, -1} : scale(f, 1.0 / fl);
  D3 u{0, 1, 0};
  if (roll != 0) {
    double r = rad(roll);
    // Rodrigues' rotation of the up vector about the view direction. Looking along -z with roll
    // 90, (0, 1, 0) becomes (1, 0, 0).
    u = add(add(scale(u, std::cos(r)), scale(cross(f, u), std::sin(r))),
            scale(f, dot(f, u) * (1 - std::cos(r))));
  }
  // Needs a view direction that is not parallel to u. The next cross product needs no normalising,
  // since r and f are perpendicular unit vectors.
  D3 r = normalise(cross(f, u));
  D3 up = cross(r, f);
  const D3& p = position;

  // View matrix rows r, up, -f with the translation in the last column (row-major here).
  double v[4][4] = {
      {r[0], r[1], r[2], -dot(r, p)},
      {up[0], up[1], up[2], -dot(up, p)},
      {-f[0], -f[1], -f[2], dot(f, p)},
      {0, 0, 0, 1},
  };
  // The field of view is horizontal at 4:3, so 0.75 converts its half-angle tangent to the
  // vertical one. At fov 90, sy is 1.333, and an aspect of 4:3 gives sx = 1. A wider aspect shows
  // more at the sides and leaves the vertical view alone.
  double sy = 1.0 / (0.75 * std::tan(rad(fov) / 2));
  double sx = sy / aspect;
  // Reversed depth, far plane at infinity: clip z = near, clip w = -z_view.
  double pr[4][4] = {
      {sx, 0, 0, 0},
      {0, sy, 0, 0},
      {0, 0, 0, NEAR_PLANE},
      {0, 0, -1, 0},
  };
  Mat4 out{};
  for (int row = 0; row < 4; ++row)
    for (int col = 0; col < 4; ++col) {
      double s = 0;
      for (int k = 0; k < 4; ++k) s += pr[row][k] * v[k][col];
      // The factors are indexed row first, the result column first, so the indices swap here.
      out[col * 4 + row] = static_cast<float>(s);
    }
  return out;
}

void Camera::focus(std::array<float, 3> min, std::array<float, 3> max) {
  D3 c{}, d{};
  for (int i = 0; i < 3; ++i) {
    // Widened before adding, so large float coordinates lose no precision in the sum.
    c[i] = (double(min[i]) + double(max[i])) / 2;
    d[i] = double(max[i]) - double(min[i]);
  }
  double h = len(d) / 2;
  // Half the box diagonal, at least 64, times 2.2. A cube of side 100 gives about 86.6 and a
  // distance of 190.5; a single point gives 140.8.
  double dist = std::max(h, 64.0) * 2.2;
  // Moving back along the view direction keeps the box centre in the middle of the view.
  position = add(c, scale(forward(), -dist));
  velocity = {0, 0, 0};
}

Mat4 invert(const Mat4& m) {
  // Cofactors of the column-major matrix; inv = adj / det.
  Mat4 inv{};
  inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] +
           m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
  inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] -
           m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
  inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] +
           m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
  inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] -
            m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
  inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] -
           m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
  inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] +
           m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
  inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] -
           m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
  inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] +
            m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
  inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] +
           m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
  inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] -
           m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
  inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] +
            m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
  inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] -
            m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
  inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] -
           m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
  inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] +
           m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
  inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] -
            m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
  inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] +
            m[8] * m[1] * m[6] - m[8] * m[2] * m[5];
  // Expands the determinant from cofactors already in inv, so it must run before they are divided.
  float det = m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12];
  if (det == 0.0f) {
    Mat4 id{};
    id[0] = id[5] = id[10] = id[15] = 1;
    return id;
  }
  for (float& v : inv) v /= det;
  return inv;
}

}  // namespace tesk_render::camera
