// The geometry vocabulary shared by the level model, the collision world and the bake
// side: f32 vectors and rotation quaternions. Level units, y up.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

namespace tesk {

struct Vec3 {
  float x = 0, y = 0, z = 0;

  float operator[](int i) const { return i == 0 ? x : (i == 1 ? y : z); }
  float& operator[](int i) { return i == 0 ? x : (i == 1 ? y : z); }
  bool operator==(const Vec3&) const = default;
};

inline Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 operator-(Vec3 a) { return {-a.x, -a.y, -a.z}; }
inline Vec3 operator*(Vec3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline Vec3 operator*(float s, Vec3 a) { return {a.x * s, a.y * s, a.z * s}; }
inline Vec3 operator/(Vec3 a, float s) { return {a.x / s, a.y / s, a.z / s}; }
inline Vec3 mul(Vec3 a, Vec3 b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
inline Vec3 div(Vec3 a, Vec3 b) { return {a.x / b.x, a.y / b.y, a.z / b.z}; }
inline float dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3 cross(Vec3 a, Vec3 b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline float length_sq(Vec3 a) { return dot(a, a); }
inline float length(Vec3 a) { return std::sqrt(dot(a, a)); }
inline Vec3 vabs(Vec3 a) { return {std::fabs(a.x), std::fabs(a.y), std::fabs(a.z)}; }
// Component-wise minimum and maximum; a NaN component yields the other operand.
inline Vec3 vmin(Vec3 a, Vec3 b) { return {std::fmin(a.x, b.x), std::fmin(a.y, b.y), std::fmin(a.z, b.z)}; }
inline Vec3 vmax(Vec3 a, Vec3 b) { return {std::fmax(a.x, b.x), std::fmax(a.y, b.y), std::fmax(a.z, b.z)}; }
inline Vec3 splat(float s) { return {s, s, s}; }
inline bool finite(Vec3 a) { return std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(a.z); }

// Unit vector along `a`; none when 1/|a| is not a finite positive number.
inline std::optional<Vec3> normalized(Vec3 a) {
  float inv = 1.0f / length(a);
  if (!(std::isfinite(inv) && inv > 0)) return std::nullopt;
  return a * inv;
}

inline Vec3 to_vec(const std::array<float, 3>& p) { return {p[0], p[1], p[2]}; }
inline std::array<float, 3> to_array(Vec3 v) { return {v.x, v.y, v.z}; }

constexpr float F32_MAX = std::numeric_limits<float>::max();

// Rotation quaternion x, y, z, w.
struct Quat {
  float x = 0, y = 0, z = 0, w = 1;
  bool operator==(const Quat&) const = default;
};

inline Quat conj(Quat q) { return {-q.x, -q.y, -q.z, q.w}; }

// q v q*, for a unit quaternion.
inline Vec3 rotate(Quat q, Vec3 v) {
  Vec3 u{q.x, q.y, q.z};
  Vec3 t = cross(u, v) * 2.0f;
  return v + t * q.w + cross(u, t);
}

// The Hamilton product: rotating by `b`, then by `a`.
inline Quat operator*(Quat a, Quat b) {
  return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
          a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

// The rotation by `radians` about the unit vector `axis`.
inline Quat axis_angle(Vec3 axis, float radians) {
  float s = std::sin(radians * 0.5f);
  return {axis.x * s, axis.y * s, axis.z * s, std::cos(radians * 0.5f)};
}

// Unit length; none for a zero or non-finite quaternion.
inline std::optional<Quat> unit_quat(Quat q) {
  float inv = 1.0f / std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
  if (!(std::isfinite(inv) && inv > 0)) return std::nullopt;
  return Quat{q.x * inv, q.y * inv, q.z * inv, q.w * inv};
}

// A 3x3 matrix as its columns (the images of the x, y and z axes): m[c][r].
using Mat3 = std::array<Vec3, 3>;
// A 4x4 matrix of columns (images of the x, y, z axes, then the translation), each
// x, y, z, w: m[c][r].
using Mat4 = std::array<std::array<float, 4>, 4>;

inline Vec3 operator*(const Mat3& m, Vec3 v) { return m[0] * v.x + m[1] * v.y + m[2] * v.z; }
inline Mat3 operator*(const Mat3& a, const Mat3& b) { return {a * b[0], a * b[1], a * b[2]}; }
inline Mat3 transposed(const Mat3& m) {
  return {Vec3{m[0].x, m[1].x, m[2].x}, Vec3{m[0].y, m[1].y, m[2].y}, Vec3{m[0].z, m[1].z, m[2].z}};
}
inline Mat3 identity3() { return {Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 0, 1}}; }

// Columns of the rotation matrix of a unit quaternion: m[c][r].
inline Mat3 rotation_columns(Quat q) { return {rotate(q, {1, 0, 0}), rotate(q, {0, 1, 0}), rotate(q, {0, 0, 1})}; }

inline Mat4 identity4() {
  Mat4 m{};
  for (int i = 0; i < 4; ++i) m[i][i] = 1;
  return m;
}
// The affine matrix of `linear` then a move by `t`.
inline Mat4 affine(const Mat3& linear, Vec3 t) {
  Mat4 m{};
  for (int c = 0; c < 3; ++c) m[c] = {linear[c].x, linear[c].y, linear[c].z, 0};
  m[3] = {t.x, t.y, t.z, 1};
  return m;
}
inline Vec3 transform_point(const Mat4& m, Vec3 p) {
  Vec3 r;
  for (int k = 0; k < 3; ++k) r[k] = m[0][k] * p.x + m[1][k] * p.y + m[2][k] * p.z + m[3][k];
  return r;
}
inline Vec3 transform_dir(const Mat4& m, Vec3 d) {
  Vec3 r;
  for (int k = 0; k < 3; ++k) r[k] = m[0][k] * d.x + m[1][k] * d.y + m[2][k] * d.z;
  return r;
}
inline Mat4 operator*(const Mat4& a, const Mat4& b) {
  Mat4 m{};
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r)
      for (int k = 0; k < 4; ++k) m[c][r] += a[k][r] * b[c][k];
  return m;
}

}  // namespace tesk
