/*
 * Turns the keys of brush entities, together with the box of their brush model, into door, mover
 * and trigger records in level axes, where a map point (x, y, z) becomes (x, z, -y). door_of and
 * mover_of each pick a case by class name and return nothing when the keys describe no motion;
 * both take direction and speed from move_direction and speed_of. door_open_triggers walks a whole
 * entity list and reads its output strings for touches that open something. No state is kept
 * between calls.
 */
#include "engines/source/scene/doors.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/text.h"
#include "engines/source/io/io.h"
#include "engines/source/scene/build.h"
#include "scene/ir/keys.h"

namespace tesk_bake::source::scene {
namespace {

using q3::entities::RawEntity;

float degrees_to_radians(float d) { return d * std::numbers::pi_v<float> / 180.0f; }

float key_or(const RawEntity& e, const char* key, float fallback) { return e.f32(key).value_or(fallback); }

// A missing, zero, negative or NaN "speed" gives 100, so callers get a value above zero.
float speed_of(const RawEntity& e) {
  const auto s = e.f32("speed");
  return s && *s > 0 ? *s : 100.0f;
}

}  // namespace

// Pitch and yaw in degrees become a unit vector with the axis swap already applied: "0 90 0"
// points along map +y, which comes out as about (0, 0, -1). NaN or infinite angles fail the finite
// test and give zero, which callers take as no direction.
tesk::Vec3 move_direction(const RawEntity& e) {
  const auto a = e.vec3("movedir");
  const float p = degrees_to_radians(a ? a->x : 0.0f), y = degrees_to_radians(a ? a->y : 0.0f);
  const tesk::Vec3 d{std::cos(y) * std::cos(p), -std::sin(p), -std::sin(y) * std::cos(p)};
  const float len = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
  const float inv = 1.0f / len;
  if (len == 0 || !std::isfinite(inv)) return {};
  return {d.x * inv, d.y * inv, d.z * inv};
}

std::optional<tesk::BakedDoor> door_of(const RawEntity& e, const bsp::Model& model) {
  tesk::BakedDoor door;
  // The brush model is built round the entity's origin: its box moves with it, as the
  // door's faces and colliders do.
  const tesk::Vec3 at = e.vec3("origin").value_or(tesk::Vec3{});
  // Negating y swaps which corner is the lower one: mins y -10 and maxs y 30 become z 10 and -30.
  // The corners must go through vmin and vmax before they are a box.
  const tesk::Vec3 a{at.x + model.mins[0], at.z + model.mins[2], -at.y - model.mins[1]};
  const tesk::Vec3 b{at.x + model.maxs[0], at.z + model.maxs[2], -at.y - model.maxs[1]};
  door.lo = tesk::vmin(a, b);
  door.hi = tesk::vmax(a, b);
  const uint32_t flags = ir::spawnflags(e, 0);
  const std::string cls(e.get("classname").value_or(""));
  door.wait = key_or(e, "wait", 4.0f);
  door.speed = speed_of(e);
  if (cls == "func_door") {
    const tesk::Vec3 d = move_direction(e);
    if (d.x == 0 && d.y == 0 && d.z == 0) return std::nullopt;
    const tesk::Vec3 s = {door.hi.x - door.lo.x, door.hi.y - door.lo.y, door.hi.z - door.lo.z};
    // The box's extent along the direction: a door 64 wide sliding along x has travel 64 and, with
    // the default lip of 8, moves 56. A negative lip lengthens the move; a lip as large as the
    // travel leaves 0, and the door is refused below.
    const float travel = std::abs(s.x * d.x) + std::abs(s.y * d.y) + std::abs(s.z * d.z);
    const float distance = std::max(travel - key_or(e, "lip", 8.0f), 0.0f);
    if (!(distance > 0)) return std::nullopt;
    door.kind = tesk::DoorSlide{d, distance};
    // Either flag bit or a negative wait selects Use. A missing "wait" has become 4 by now, so it
    // does not.
    door.trigger = (flags & (256 | 1024)) || door.wait < 0 ? tesk::DoorTrigger::Use : tesk::DoorTrigger::Proximity;
    return door;
  }
  if (cls == "func_door_rotating") {
    // The origin is the hinge, so it has no fallback here, though the box above takes a missing
    // one as zero.
    const auto o = e.vec3("origin");
    if (!o) return std::nullopt;
    float degrees = key_or(e, "distance", 90.0f);
    if (flags & 2) degrees = -degrees;
    door.kind = tesk::DoorSwing{{o->x, o->z, -o->y}, degrees, {0, 1, 0}};
    door.trigger = tesk::DoorTrigger::Use;
    return door;
  }
  return std::nullopt;
}

// Unlike door_of, the origin arrives already in level axes, so only the model's box is swapped
// here; swapping the origin again would misplace the mover.
std::optional<tesk::BakedMover> mover_of(const RawEntity& e, const bsp::Model& model, tesk::Vec3 origin) {
  tesk::BakedMover m;
  const tesk::Vec3 a{origin.x + model.mins[0], origin.y + model.mins[2], origin.z - model.mins[1]};
  const tesk::Vec3 b{origin.x + model.maxs[0], origin.y + model.maxs[2], origin.z - model.maxs[1]};
  m.lo = {std::min(a.x, b.x), std::min(a.y, b.y), std::min(a.z, b.z)};
  m.hi = {std::max(a.x, b.x), std::max(a.y, b.y), std::max(a.z, b.z)};
  const uint32_t flags = ir::spawnflags(e, 0);
  const float wait = key_or(e, "wait", 0.0f);
  const std::string cls(e.get("classname").value_or(""));
  if (cls == "func_rotating") {
    float speed = 100.0f;
    // A readable "maxspeed" decides alone, even when it is not above zero: "maxspeed" 0 with
    // "speed" 50 gives 100, not 50.
    if (const auto ms = e.f32("maxspeed")) speed = *ms > 0 ? *ms : 100.0f;
    else speed = speed_of(e);
    const float sign = (flags & 2) ? -1.0f : 1.0f;
    // Bit 4 wins over bit 8 when both are set. These are the map's x and y axes in level axes, and
    // the default is straight up.
    const tesk::Vec3 axis = (flags & 4) ? tesk::Vec3{1, 0, 0} : (flags & 8) ? tesk::Vec3{0, 0, -1} : tesk::Vec3{0, 1, 0};
    m.spin = {axis.x * speed * sign, axis.y * speed * sign, axis.z * speed * sign};
    m.path = {tesk::Waypoint{{}, wait, 0}};
    m.start = (flags & 1) ? tesk::MoverStart::Moving : tesk::MoverStart::AtStart;
    m.kind = tesk::MoverKind::Rotate;
    return m;
  }
  if (cls == "func_movelinear") {
    const tesk::Vec3 d = move_direction(e);
    const auto dist = e.f32("movedistance");
    if (!dist || !(*dist > 0) || (d.x == 0 && d.y == 0 && d.z == 0)) return std::nullopt;
    // Offsets are relative to the placed position: the first waypoint is the rest position with
    // the wait, the second the far end with the speed used to reach it.
    m.path = {tesk::Waypoint{{}, wait, 0}, tesk::Waypoint{{d.x * *dist, d.y * *dist, d.z * *dist}, 0, speed_of(e)}};
    const auto sp = e.f32("startposition");
    m.start = sp && *sp > 0.5f ? tesk::MoverStart::AtEnd : tesk::MoverStart::AtStart;
    m.kind = tesk::MoverKind::Linear;
    return m;
  }
  return std::nullopt;
}

std::vector<OpenTrigger> door_open_triggers(std::span<const RawEntity> entities, std::span<const bsp::Model> models) {
  std::vector<OpenTrigger> out;
  const auto trim = [](std::string_view v) {
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    return v;
  };
  for (const RawEntity& e : entities) {
    const std::string_view cls = e.get("classname").value_or("");
    if (cls != "trigger_once" && cls != "trigger_multiple") continue;
    const auto m = model_index(e, models.size());
    if (!m) continue;
    const tesk::Vec3 o = e.vec3("origin").value_or(tesk::Vec3{});
    const tesk::Vec3 lo{o.x, o.z, -o.y};
    const bsp::Model& model = models[*m];
    const tesk::Vec3 a{lo.x + model.mins[0], lo.y + model.mins[2], lo.z - model.mins[1]};
    const tesk::Vec3 b{lo.x + model.maxs[0], lo.y + model.maxs[2], lo.z - model.maxs[1]};
    const bool filtered = !trim(e.get("filtername").value_or("")).empty();
    // Touch outputs come before trigger outputs for each entity, whatever their order in the map.
    std::vector<std::pair<std::string_view, std::string_view>> outputs = e.all("onstarttouch");
    for (const auto& kv : e.all("ontrigger")) outputs.push_back(kv);
    for (const auto& [key, value] : outputs) {
      const auto parts = io::output_parts(value);
      // The first part of an output is its target and the second its input; a value with fewer
      // than two parts gives an empty input and is skipped.
      const std::string_view input = parts.size() > 1 ? trim(parts[1]) : std::string_view();
      if (input.size() != 4) continue;
      std::string l(input);
      for (char& c : l)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
      if (l != "open") continue;
      // Each matching output adds its own record, so a trigger that opens two doors, or names one
      // twice, appears twice with the same box.
      out.push_back({std::string(trim(parts[0])), tesk::vmin(a, b), tesk::vmax(a, b), filtered});
    }
  }
  return out;
}

}  // namespace tesk_bake::source::scene
