// The camera every view of a level uses: position and angles in double precision, since
// maps span tens of thousands of units, and only the final matrix in 32-bit floats.
// Axes: y up; yaw 0 looks along -z, positive yaw turns towards -x; pitch up is positive.
#pragma once

#include <array>
#include <string>

namespace tesk_render::camera {

// Column-major 4x4 matrix as the programs read it: clip = m * (position, 1).
using Mat4 = std::array<float, 16>;

// A camera pose: x, y, z, yaw, pitch, roll, fov.
struct Pose {
  float x = 0, y = 0, z = 0;
  float yaw = 0, pitch = 0, roll = 0;
  float fov = 100;
  bool operator==(const Pose&) const = default;
};

// "x,y,z,yaw,pitch,fov", each the shortest decimal that reads back as the same f32; roll
// is not part of the text.
std::string pose_text(const Pose& p);

struct Camera {
  std::array<double, 3> position{0, 0, 0};
  double yaw = 0;    // degrees
  double pitch = 0;  // degrees, the viewport keeps it within +-89
  double roll = 0;   // degrees about the view direction
  double fov = 100;  // degrees, horizontal on a 4:3 screen
  double speed = 1;
  std::array<double, 3> velocity{0, 0, 0};

  static Camera from_pose(const Pose& p);

  // (-sin yaw cos pitch, sin pitch, -cos yaw cos pitch).
  std::array<double, 3> forward() const;

  // World to clip with reversed depth and an infinite far plane (near 1.6 at depth 1).
  Mat4 view_proj(double aspect) const;

  // Backs off along the view direction until the box fits; angles stay.
  void focus(std::array<float, 3> min, std::array<float, 3> max);
};

// Cofactor inverse; the identity when the determinant is exactly 0.
Mat4 invert(const Mat4& m);

inline constexpr float NEAR_PLANE = 1.6f;

}  // namespace tesk_render::camera
