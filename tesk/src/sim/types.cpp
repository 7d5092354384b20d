/*
 * Computes the matrix that poses a door's closed leaf at an open fraction, and gives record kinds
 * their printed names. BakedDoor::transform picks the slide or swing formula by the alternative
 * the door's `kind` holds. In both results m[0] to m[2] are the images of the x, y and z axes and
 * m[3] is the translation.
 */
#include "sim/types.h"

#include <cmath>

namespace tesk {

namespace {

Mat4 identity() {
  Mat4 m{};
  for (int i = 0; i < 4; ++i) m[i][i] = 1;
  return m;
}

// Single precision throughout, with every sum and product in the order written, so
// that the pose is the same on every machine.
Mat4 slide_pose(const DoorSlide& s, float fraction) {
  Mat4 m = identity();
  // With dir (0, 0, 2), distance 10 and fraction 0.5 the leaf moves 10 along z.
  for (int i = 0; i < 3; ++i) m[3][i] = (s.dir[i] * s.distance) * fraction;
  return m;
}

Mat4 swing_pose(const DoorSwing& s, float fraction, bool flip) {
  const Point3& a = s.axis;
  const float q = (a[0] * a[0] + a[1] * a[1]) + a[2] * a[2];
  Point3 u{0, 1, 0};
  // An axis shorter than about 0.001 falls back to +y. A NaN axis fails the comparison too, so it
  // is normalised and the matrix comes out NaN.
  if (!(q < 1e-6f)) {
    const float r = 1.0f / std::sqrt(q);
    u = {a[0] * r, a[1] * r, a[2] * r};
  }
  const float d = flip ? -s.degrees : s.degrees;
  const float theta = (fraction * d) * 0.017453292f;
  const float sn = std::sin(theta);
  const float c = std::cos(theta);
  const float k = 1.0f - c;
  const float x = u[0], y = u[1], z = u[2];

  Mat4 m{};
  // Rotation by theta about u: 90 degrees about +y takes +x to -z.
  m[0] = {(x * x) * k + c, (x * y) * k + z * sn, (x * z) * k - y * sn, 0};
  m[1] = {(x * y) * k - z * sn, (y * y) * k + c, (y * z) * k + x * sn, 0};
  m[2] = {(x * z) * k + y * sn, (y * z) * k - x * sn, (z * z) * k + c, 0};
  const Point3& h = s.hinge;
  // The translation is h - R * h, which keeps the hinge fixed: for hinge (1, 0, 0) and that same
  // turn it is (1, 0, 1).
  for (int i = 0; i < 3; ++i) m[3][i] = ((-h[0] * m[0][i] - h[1] * m[1][i]) - h[2] * m[2][i]) + h[i];
  m[3][3] = 1;
  return m;
}

}  // namespace

Mat4 BakedDoor::transform(float fraction, bool flip) const {
  if (const auto* s = std::get_if<DoorSlide>(&kind)) return slide_pose(*s, fraction);
  return swing_pose(std::get<DoorSwing>(kind), fraction, flip);
}

const char* kind_name(ColliderKind k) {
  switch (k) {
    case ColliderKind::Brush: return "brush";
    case ColliderKind::Detail: return "detail";
    case ColliderKind::Patch: return "patch";
    case ColliderKind::Prop: return "prop";
    case ColliderKind::Mesh: return "mesh";
    case ColliderKind::Volume: return "volume";
  }
  // Reached only by a value that is no enumerator.
  return "?";
}

const char* kind_name(BreakableKind k) {
  switch (k) {
    case BreakableKind::Glass: return "Glass";
    case BreakableKind::Other: return "Other";
    case BreakableKind::Wood: return "Wood";
    case BreakableKind::Metal: return "Metal";
    case BreakableKind::Stone: return "Stone";
    case BreakableKind::Tile: return "Tile";
    case BreakableKind::Flesh: return "Flesh";
  }
  return "?";
}

const char* kind_name(UseKind k) {
  switch (k) {
    case UseKind::Button: return "Button";
    case UseKind::Lever: return "Lever";
    case UseKind::Panel: return "Panel";
    case UseKind::Pickup: return "Pickup";
  }
  return "?";
}

const char* kind_name(RideKind k) {
  switch (k) {
    case RideKind::Zipline: return "Zipline";
    case RideKind::Rope: return "Rope";
    case RideKind::Rail: return "Rail";
  }
  return "?";
}

}  // namespace tesk
