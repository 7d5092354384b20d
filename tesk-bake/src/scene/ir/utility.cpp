/*
 * Makes level cameras from screenshot entities and tests plane sets for boxes. `devshot_cameras`
 * skips entities of another class or without a finite position and angles, fills in defaults for
 * the field of view and name, and converts to level axes. Sorting comes last but one, since the
 * thumbnail is whichever camera then stands first.
 */
#include "scene/ir/utility.h"

#include <algorithm>
#include <cmath>

#include <fmt/core.h>

#include "core/text.h"
#include "scene/ir/names.h"
#include "scene/report/report.h"

namespace tesk_bake::ir {

bool axial_box(std::span<const Plane> planes) {
  if (planes.size() != 6) return false;
  return std::all_of(planes.begin(), planes.end(), [](const Plane& p) {
    return std::fabs(p[0]) > 0.9999f || std::fabs(p[1]) > 0.9999f || std::fabs(p[2]) > 0.9999f;
  });
}

namespace {

using q3::entities::RawEntity;
using q3::entities::trim;

// None for a missing key and for an unreadable number alike, so a bad "FOV" still lets "fov" be
// tried.
std::optional<float> fov_of(const RawEntity& e, std::string_view key) {
  auto v = e.get(key);
  if (!v) return std::nullopt;
  return tesk::text::parse_f32(trim(*v));
}

}  // namespace

std::vector<tesk::BakedCamera> devshot_cameras(std::span<const RawEntity> entities, bake::report::Report& report) {
  std::vector<tesk::BakedCamera> out;
  for (const auto& e : entities) {
    if (e.get("classname") != std::optional<std::string_view>("point_devshot_camera")) continue;
    auto origin = e.vec3("origin");
    if (!origin) continue;
    tesk::Vec3 angles = e.vec3("angles").value_or(tesk::Vec3{});
    float fov = 75;
    std::optional<float> f = fov_of(e, "FOV");
    if (!f) f = fov_of(e, "fov");
    // A value out of range is replaced, not clamped: 200 gives 75, not 179.
    if (f) fov = (std::isfinite(*f) && *f >= 1 && *f <= 179) ? *f : 75;
    auto name_v = e.get("cameraname");
    if (!name_v) name_v = e.get("targetname");
    std::string name(name_v ? trim(*name_v) : std::string_view{});
    if (name.empty()) name = "devshot";
    if (!tesk::finite(*origin) || !tesk::finite(angles)) continue;
    // The level refuses longer names outright, so the camera keeps the part that fits.
    std::string whole = name;
    if (cut_name(name, tesk::CAMERA_NAME_CAP))
      report.note(fmt::format("camera name {} cut to {} bytes", tesk::text::quoted(whole), name.size()));
    tesk::BakedCamera c;
    c.name = std::move(name);
    c.purpose = tesk::CameraPurpose::Other;
    // Turns z up into y up: (10, 20, 30) becomes (10, 30, -20).
    c.pos = {origin->x, origin->z, -origin->y};
    c.yaw = angles.y - 90;
    c.pitch = -angles.x;
    c.roll = angles.z;
    c.fov_x = fov;
    out.push_back(std::move(c));
  }
  // Stable, so cameras of equal name keep their entity order and the thumbnail is the same on each
  // run.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  if (!out.empty()) out.front().purpose = tesk::CameraPurpose::Thumbnail;
  return out;
}

}  // namespace tesk_bake::ir
