/*
 * Turns a point cloud into a convex hurt volume with bounds, giving nothing for sets too small or
 * too flat to enclose space.
 */
#include "assembly/hull/hurt.h"

#include <cmath>

#include "assembly/hull/tools.h"
#include "scene/ir/utility.h"

namespace tesk_bake::hull {

std::optional<tesk::BakedHurtVolume> hurt_volume(std::string name, tesk::HurtKind kind,
                                                 std::span<const tesk::Vec3> points) {
  if (points.size() < 4) return std::nullopt;
  tesk::Vec3 lo = points[0], hi = points[0];
  for (const tesk::Vec3& p : points) {
    lo = tesk::vmin(lo, p);  // a NaN never replaces a bound
    hi = tesk::vmax(hi, p);
  }
  // Written negated so that a NaN extent is rejected too.
  for (int a = 0; a < 3; ++a)
    if (!(hi[a] - lo[a] >= 0.001f)) return std::nullopt;
  HullFaces faces = hull_faces(points);
  if (faces.planes.size() <= 3) return std::nullopt;
  tesk::BakedHurtVolume v;
  v.name = std::move(name);
  v.kind = std::move(kind);
  v.lo = lo;
  v.hi = hi;
  // An axis-aligned box is stored without planes, since lo and hi already describe it.
  std::vector<ir::Plane> planes(faces.planes.begin(), faces.planes.end());
  if (!ir::axial_box(planes))
    for (const auto& p : faces.planes) v.planes.push_back(tesk::Plane{{p[0], p[1], p[2]}, p[3]});
  return v;
}

}  // namespace tesk_bake::hull
