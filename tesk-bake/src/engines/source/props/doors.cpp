/*
 * Turns prop_door_rotating entities into doors that swing on the use key. A door that can move is
 * placed about its own hinge as a separate model and returned with its motion, while one flagged
 * shut or spawned open is merged into `baked` where it stands. Both kinds pass through the same
 * model cache, lighting and `place` call, and part ways at `usable`, which decides the placement
 * origin and the target model.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string>

#include <fmt/format.h>

#include "engines/source/props/common.h"
#include "engines/source/props/props.h"
#include "scene/report/report.h"
#include "symbols/symbols.h"

namespace tesk_bake::source::props {
namespace {

using q3::entities::RawEntity;
using q3::entities::trim;

using detail::inside;
using detail::lower;
using detail::saturated_u64;

}  // namespace

std::vector<PropDoor> add_prop_doors(const bsp::Bsp& map, const vfs::SourceVfs& vfs,
                                     const std::vector<RawEntity>& entities, const std::vector<uint8_t>& fates,
                                     scene::MaterialTable& materials, scene::TextureCache& textures,
                                     ir::SceneModel& baked, const std::optional<std::pair<Vec3, Vec3>>& skybox_room,
                                     const std::optional<Sun>& sun, std::optional<uint64_t> prop_lod,
                                     bake::report::Report& report, ir::Provenance& symbols) {
  std::vector<PropDoor> doors;
  uint64_t baked_count = 0;
  ModelCache cache;
  for (uint32_t i = 0; i < entities.size(); ++i) {
    const RawEntity& e = entities[i];
    if (e.get("classname") != std::optional<std::string_view>("prop_door_rotating")) continue;
    // `fates` runs parallel to `entities`; an index past its end counts as having no fate, so the
    // door stays.
    if (i < fates.size() && fates[i] == 3) continue;
    const std::string path = lower(trim(e.get("model").value_or("")));
    const auto o = e.vec3("origin");
    if (!path.ends_with(".mdl") || !o) continue;
    const Vec3 origin{o->x, o->y, o->z};
    if (skybox_room && inside(origin, *skybox_room)) continue;
    const std::optional<ResolvedModel>& found = cache.get(vfs, path, materials, textures, prop_lod, report);
    if (!found) continue;
    const auto a = e.vec3("angles");
    Vec3 angles = a ? Vec3{a->x, a->y, a->z} : Vec3{0, 0, 0};
    const auto flags = e.f32("spawnflags");
    // Either flag bit makes the door static. The value saturates first, because casting a negative
    // or huge float straight to an integer is undefined.
    bool usable = !flags || (uint32_t(std::min<uint64_t>(saturated_u64(*flags), UINT32_MAX)) & (2048 | 32768)) == 0;
    const auto distance = e.f32("distance");
    // A missing or zero distance swings 90 degrees.
    const float swing = distance && *distance != 0 ? *distance : 90.0f;
    const auto opendir = e.f32("opendir");
    const bool backward = opendir && *opendir == 2;
    const float spawnpos = e.f32("spawnpos").value_or(0.0f);
    if (spawnpos != 0) usable = false;
    // A door spawned open is baked at its open yaw: with yaw 10 and a swing of 90, spawnpos 1
    // gives 100 and spawnpos 2 gives -80.
    if (spawnpos == 1) angles[1] += swing;
    if (spawnpos == 2) angles[1] -= swing;
    const uint64_t skin = saturated_u64(e.f32("skin").value_or(0.0f));
    const PropLight light = PropLight::at(map, origin, sun, 32);
    // A movable door is built around zero so that it can turn about its hinge, yet its light is
    // still sampled at the real origin.
    auto [meshes, hulls] = place(*found, usable ? Vec3{0, 0, 0} : origin, angles, true,
                                 uint32_t(std::min<uint64_t>(skin, UINT32_MAX)), light);

    tesk::symbols::Source src;
    src.kind = uint8_t(tesk::symbols::SourceKind::Prop);
    src.entity = i;
    src.name = symbols.strings.intern(path);
    const uint32_t row = symbols.push(src);

    ir::SceneModel fresh;
    ir::SceneModel& target = usable ? fresh : baked;
    constexpr float inf = std::numeric_limits<float>::infinity();
    Vec3 lo{inf, inf, inf}, hi{-inf, -inf, -inf};
    bool any = false;
    // Bounds are measured before `append`, which moves the vertices away.
    for (const PlacedMesh& m : meshes)
      for (const ir::SceneVertex& v : m.vertices) {
        const float p[3] = {v.position.x, v.position.y, v.position.z};
        for (int k = 0; k < 3; ++k) {
          lo[k] = std::min(lo[k], p[k]);
          hi[k] = std::max(hi[k], p[k]);
        }
        any = true;
      }
    append(target, std::move(meshes), std::move(hulls), row);
    if (!usable) {
      ++baked_count;
      continue;
    }
    // Without a vertex the bounds are still infinite, so the door is dropped.
    if (!any) continue;
    fresh.bounds = {tesk::Vec3{lo[0], lo[1], lo[2]}, tesk::Vec3{hi[0], hi[1], hi[2]}};
    const auto returndelay = e.f32("returndelay");
    const auto speed = e.f32("speed");
    PropDoor d;
    d.origin = {origin[0], origin[2], -origin[1]};
    d.door.kind = tesk::DoorSwing{d.origin, backward ? -swing : swing, {0, 1, 0}};
    d.door.speed = speed && *speed > 0 ? *speed : 100.0f;
    d.door.wait = returndelay.value_or(-1.0f);
    d.door.trigger = tesk::DoorTrigger::Use;
    // Source (x, y, z) becomes level (x, z, -y). Negating y swaps its ends, so the low corner
    // takes hi[1]: origin y 100 with y from -2 to 6 gives level z from -106 to -98.
    d.door.lo = {origin[0] + lo[0], origin[2] + lo[2], -origin[1] - hi[1]};
    d.door.hi = {origin[0] + hi[0], origin[2] + hi[2], -origin[1] - lo[1]};
    d.model = std::move(fresh);
    doors.push_back(std::move(d));
  }
  if (!doors.empty() || baked_count)
    report.notes.push_back(fmt::format("{} model doors swing on the use key, {} locked or open baked where they stand",
                                       doors.size(), baked_count));
  return doors;
}

}  // namespace tesk_bake::source::props
