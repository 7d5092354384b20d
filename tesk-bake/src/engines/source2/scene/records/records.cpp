/*
 * Turns the key-value text of single entities into placement matrices and gameplay records.
 * treatment_of sorts a class into the kind of record it needs, entity_transform and apply place
 * model points, and hurt_of, mover_of, swing_door_of and breakable_health fill the records. The
 * functions share no state; missing or unusable keys mostly fall back to defaults. Matrices stay
 * in Source 2 axes, so conversion with level comes after apply.
 */
#include "engines/source2/scene/records/records.h"

#include <cmath>
#include <limits>

#include "assembly/hull/hurt.h"
#include "core/text.h"
#include "scene/ir/keys.h"
#include "scene/ir/names.h"

namespace tesk_bake::source2::scene {

namespace {

constexpr float DEG = float(M_PI / 180.0);

std::string_view trim(std::string_view s) {
  const auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

// The first `n` numbers among the white-space separated pieces; missing ones 0.
std::array<float, 3> numbers(const RawEntity& e, std::string_view key) {
  std::array<float, 3> out{0, 0, 0};
  std::optional<std::string_view> v = e.get(key);
  if (!v) return out;
  std::string_view s = *v;
  size_t k = 0;
  while (k < 3) {
    s = trim(s);
    if (s.empty()) break;
    const size_t end = std::min(s.find_first_of(" \t\r\n\v\f"), s.size());
    // A piece that does not parse still uses up its slot, so "1 x 3" reads as 1, 0, 3 and later
    // components keep their places.
    if (std::optional<float> f = tesk::text::parse_f32(s.substr(0, end))) out[k] = *f;
    ++k;
    s.remove_prefix(end);
  }
  return out;
}

// The negated test sends NaN to 0 along with negatives. The limit rounds to 2^32 as a float, so
// whatever passes it fits the cast; fractions are cut, 99.9 to 99.
uint32_t saturate_u32(float v) {
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0f) return std::numeric_limits<uint32_t>::max();
  return uint32_t(v);
}

}  // namespace

// Both the name and the entity kind have to agree: "func_wall" on a prop is Unlisted, as is
// "prop_static" on a brush. Names are compared exactly, case included.
Treatment treatment_of(std::string_view c, bool brush) {
  struct Row {
    std::string_view name;
    bool brush;
    Treatment t;
  };
  static const Row rows[] = {
      {"func_wall", true, Treatment::Solid},           {"func_brush", true, Treatment::Solid},
      {"func_detail", true, Treatment::Solid},         {"func_ladder", true, Treatment::Solid},
      {"func_physbox", true, Treatment::Solid},        {"func_door", true, Treatment::SlideDoor},
      {"func_door_rotating", true, Treatment::SwingDoor}, {"func_movelinear", true, Treatment::Mover},
      {"func_breakable", true, Treatment::Breakable},  {"func_breakable_surf", true, Treatment::Breakable},
      {"func_illusionary", true, Treatment::Passed},   {"func_clip_vphysics", true, Treatment::Passed},
      {"func_water", true, Treatment::Water},          {"trigger_hurt", true, Treatment::Hurt},
      {"func_buyzone", true, Treatment::Zone},         {"env_cs_place", true, Treatment::Zone},
      {"func_bomb_target", true, Treatment::Zone},     {"func_capturezone", true, Treatment::Zone},
      {"func_hostage_rescue", true, Treatment::Zone},  {"prop_static", false, Treatment::Prop},
      {"prop_dynamic", false, Treatment::Prop},        {"prop_dynamic_override", false, Treatment::Prop},
      {"prop_physics", false, Treatment::PhysicsProp}, {"prop_physics_override", false, Treatment::PhysicsProp},
      {"prop_physics_multiplayer", false, Treatment::PhysicsProp},
      {"prop_door_rotating", false, Treatment::SwingDoor},
  };
  for (const Row& r : rows)
    if (r.name == c) return r.brush == brush ? r.t : Treatment::Unlisted;
  return Treatment::Unlisted;
}

// Lower-casing comes before the suffix test, so "Models\Crate.VMDL" is accepted and becomes
// "models/crate.vmdl".
std::optional<std::string> model_path(std::string_view value) {
  std::string p(value);
  for (char& ch : p) {
    if (ch == '\\') ch = '/';
    if (ch >= 'A' && ch <= 'Z') ch = char(ch + 32);
  }
  if (!p.ends_with(".vmdl")) return std::nullopt;
  return p;
}

bool is(const RawEntity& e, std::string_view key, std::string_view one) {
  std::optional<std::string_view> v = e.get(key);
  return v && trim(*v) == one;
}

// Builds roll, then pitch, then yaw, with each column multiplied by its own axis scale and the
// origin in the last column. A yaw of 90 turns the model's +x to +y. An empty result means
// identity, which apply handles by returning the point as it is.
std::optional<Mat3x4> entity_transform(const RawEntity& e, bool scaled) {
  const std::array<float, 3> o = numbers(e, "origin"), a = numbers(e, "angles");
  std::array<float, 3> k{1, 1, 1};
  if (scaled && e.get("scales")) {
    k = numbers(e, "scales");
    for (float& s : k)
      if (!(std::isfinite(s) && std::abs(s) > 0.0001f)) s = 1;
  }
  const bool identity = o == std::array<float, 3>{0, 0, 0} && a == std::array<float, 3>{0, 0, 0} &&
                        std::abs(k[0] - 1) <= 1e-6f && std::abs(k[1] - 1) <= 1e-6f && std::abs(k[2] - 1) <= 1e-6f;
  if (identity) return std::nullopt;
  const float cp = std::cos(a[0] * DEG), sp = std::sin(a[0] * DEG), cy = std::cos(a[1] * DEG),
              sy = std::sin(a[1] * DEG), cr = std::cos(a[2] * DEG), sr = std::sin(a[2] * DEG);
  return Mat3x4{{{cp * cy * k[0], (sr * sp * cy - cr * sy) * k[1], (cr * sp * cy + sr * sy) * k[2], o[0]},
                 {cp * sy * k[0], (sr * sp * sy + cr * cy) * k[1], (cr * sp * sy - sr * cy) * k[2], o[1]},
                 {-sp * k[0], sr * cp * k[1], cr * cp * k[2], o[2]}}};
}

tesk::Vec3 apply(const std::optional<Mat3x4>& m, const phys::Point& p) {
  if (!m) return {p[0], p[1], p[2]};
  const Mat3x4& t = *m;
  float r[3];
  for (int i = 0; i < 3; ++i) r[i] = t[i][0] * p[0] + t[i][1] * p[1] + t[i][2] * p[2] + t[i][3];
  return {r[0], r[1], r[2]};
}

// Refuses healing and non-player triggers before looking at geometry, so `dropped` names the first
// reason met. Otherwise each hull of the model may give one volume, all sharing a name and kind.
Hurt hurt_of(const RawEntity& e, const phys::Phys* phys, const std::optional<Mat3x4>& transform) {
  Hurt out;
  const float damage = e.f32("damage").value_or(10);
  if (damage < 0) {
    out.dropped = "trigger_hurt (heals)";
    return out;
  }
  if (!(ir::spawnflags(e, 1) & 1)) {
    out.dropped = "trigger_hurt (not for players)";
    return out;
  }
  const float amount = damage * 0.5f;
  // Damage 20 becomes HurtDamage{10, 0.5}. From damage 200 the halved amount reaches 100 and the
  // volume kills instead; a NaN amount fails both comparisons and also lands there.
  const tesk::HurtKind kind = amount >= 0 && amount < 100 ? tesk::HurtKind(tesk::HurtDamage{amount, 0.5f})
                                                          : tesk::HurtKind(tesk::HurtKill{});
  const std::string name = ir::hurt_name(e);
  if (phys)
    for (const phys::PhysHull& h : phys->hulls) {
      std::vector<tesk::Vec3> pts;
      pts.reserve(h.points.size());
      // The matrix works in Source 2 axes, so the point is transformed first and converted to
      // level axes afterwards.
      for (const phys::Point& p : h.points) pts.push_back(level(apply(transform, p)));
      if (auto v = hull::hurt_volume(name, kind, pts)) out.volumes.push_back(std::move(*v));
    }
  // Covers a null `phys`, a model without hulls, and hulls that hurt_volume turned down.
  if (out.volumes.empty()) out.dropped = "trigger_hurt (no physics hull)";
  return out;
}

tesk::BakedMover mover_of(const RawEntity& e, tesk::Vec3 lo, tesk::Vec3 hi) {
  const std::array<float, 3> md = numbers(e, "movedir");
  const float cp = std::cos(md[0] * DEG), sp = std::sin(md[0] * DEG), cy = std::cos(md[1] * DEG),
              sy = std::sin(md[1] * DEG);
  // The forward vector of pitch and yaw, written directly in level axes: "0 90 0" points along
  // Source 2 +y, which is level -z. Without "movedir" it is +x.
  tesk::Vec3 dir{cp * cy, -sp, -cp * sy};
  const float len = std::sqrt(dir.x * dir.x + dir.y * dir.y + dir.z * dir.z);
  // Infinite or NaN angles give a zero direction, so the mover stays in place rather than getting
  // NaN waypoints.
  dir = len > 0 && std::isfinite(len) ? tesk::Vec3{dir.x / len, dir.y / len, dir.z / len} : tesk::Vec3{0, 0, 0};
  const float distance = e.f32("movedistance").value_or(0);
  const std::optional<float> sp_key = e.f32("speed");
  const float speed = sp_key && *sp_key > 0 ? *sp_key : 100;
  tesk::BakedMover m;
  m.kind = tesk::MoverKind::Linear;
  // Waypoints are offsets from the closed position, not world points: direction (1, 0, 0) with
  // distance 64 ends at (64, 0, 0).
  m.path = {tesk::Waypoint{{0, 0, 0}, 0, 0}, tesk::Waypoint{{dir.x * distance, dir.y * distance, dir.z * distance}, 0, speed}};
  m.lo = lo, m.hi = hi;
  // Moved by its inputs, not by who stands near it.
  m.trigger = tesk::DoorTrigger::Use;
  return m;
}

tesk::BakedDoor swing_door_of(const RawEntity& e, std::string_view classname, uint32_t model, tesk::Vec3 lo,
                              tesk::Vec3 hi) {
  float degrees = 90;
  // An opening angle below one degree, or one that is not finite, keeps the default of 90;
  // negative angles are kept and swing the other way.
  if (std::optional<float> d = e.f32("distance"); d && std::isfinite(*d) && std::abs(*d) >= 1) degrees = *d;
  // Spawn flag 2 reverses the swing for the brush door alone; prop_door_rotating ignores it here.
  if (classname == "func_door_rotating" && (ir::spawnflags(e, 0) & 2)) degrees = -degrees;
  const std::array<float, 3> o = numbers(e, "origin");
  tesk::DoorSwing swing;
  // The entity origin is the hinge point, and the axis below is level up, which is Source 2 +z.
  swing.hinge = level({o[0], o[1], o[2]});
  swing.degrees = degrees;
  swing.axis = {0, 1, 0};
  tesk::BakedDoor door;
  door.model = model;
  door.kind = swing;
  const std::optional<float> s = e.f32("speed");
  door.speed = s && std::isfinite(*s) && *s > 0 ? *s : 100;
  door.wait = e.f32("returndelay").value_or(-1);
  door.trigger = tesk::DoorTrigger::Use;
  door.lo = lo, door.hi = hi;
  return door;
}

// The entity's own key wins over the prop data even when it is 0; the fallback applies when the
// key gives no number. "12.7" yields 12.
uint32_t breakable_health(const RawEntity& e, std::optional<float> prop_health) {
  std::optional<float> h = e.f32("health");
  if (!h) h = prop_health;
  return saturate_u32(h.value_or(1));
}

}  // namespace tesk_bake::source2::scene
