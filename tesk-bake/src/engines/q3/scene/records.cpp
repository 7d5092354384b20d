/*
 * Turns Quake map entities, one at a time, into the level's gameplay records, changing z-up
 * positions (x, y, z) to y-up ones (x, z, -y). The record builders return nothing for an entity of
 * another class or with unusable values, so a caller may offer them an entity without sorting it
 * first. Builders for brush entities also take the model's bounds, still in Quake axes. Target
 * links are looked up in the map from by_targetname, which holds pointers into the caller's entity
 * array, so that array must stay in place while the map is used.
 */
#include "engines/q3/scene/records.h"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>

#include "core/text.h"
#include "gametypes/gametypes.h"
#include "passes/play/sites.h"
#include "scene/ir/keys.h"
#include "scene/report/report.h"

namespace tesk_bake::q3::scene {
namespace {

using tesk::Vec3;

constexpr float DEG = 0.017453292f;

// A rotation, not a mirror, so handedness is kept: (1, 2, 3) becomes (1, 3, -2).
Vec3 level(Vec3 q) { return {q.x, q.z, -q.y}; }

// An infinite or NaN value reads as a missing key, so the caller's default takes over.
std::optional<float> number(const RawEntity& e, std::string_view key) {
  auto v = e.f32(key);
  if (v && std::isfinite(*v)) return v;
  return std::nullopt;
}

std::optional<Vec3> origin(const RawEntity& e) {
  auto v = e.vec3("origin");
  if (v && finite(*v)) return v;
  return std::nullopt;
}

// An entity without a classname matches no class.
bool is_class(const RawEntity& e, std::string_view cls) {
  auto c = e.get("classname");
  return c && *c == cls;
}

// The bound is strict, so codes one apart cannot both match: -1.4 counts as -1, while -1.5 is
// neither -1 nor -2.
bool near(float a, float b) { return std::fabs(a - b) < 0.5f; }

// Unit vector in level axes for a Quake angle, where -1 is up and -2 is down. Other values are
// headings: 90 is Quake +y and gives about (0, 0, -1). A NaN angle comes out as NaN, so callers
// test the angle first.
Vec3 direction(float a) {
  if (near(a, -1)) return {0, 1, 0};
  if (near(a, -2)) return {0, -1, 0};
  const Vec3 d{std::cos(a * DEG), 0, -std::sin(a * DEG)};
  const float len = std::sqrt(d.x * d.x + d.z * d.z);
  return len > 0 ? Vec3{d.x / len, 0, d.z / len} : d;
}

// Negating y swaps which corner is the smaller, so z takes its low end from the maximum: Quake y
// from 10 to 30 becomes level z from -30 to -10.
std::pair<Vec3, Vec3> level_box(const Bounds& b) {
  return {{b.first.x, b.first.z, -b.second.y}, {b.second.x, b.second.z, -b.first.y}};
}

// The result holds a value even without either key, so callers dereference it directly. It may
// still be infinite or NaN, which they must test.
std::optional<float> door_angle(const RawEntity& e) {
  auto a = e.f32("angle");
  if (!a) a = e.f32("ANGLE");
  return a.value_or(0.0f);
}

// Zero, negative and non-finite values all take the fallback. A fallback of 0 lets the caller
// detect that no usable value was given.
float positive_or(const RawEntity& e, std::string_view key, float fallback) {
  auto v = number(e, key);
  return v && *v > 0 ? *v : fallback;
}

// A destination's yaw: only the "up" and "down" codes mean no heading.
float dest_yaw(const RawEntity& e) {
  std::optional<float> a = number(e, "angle");
  if (!a) {
    if (auto v = e.vec3("angles"); v && std::isfinite(v->y)) a = v->y;
  }
  if (!a || near(*a, -1) || near(*a, -2)) return -90.0f;
  // Level yaw lags the Quake heading by 90 degrees: heading 90 becomes 0, and a destination
  // without a heading gets the same -90 as heading 0.
  return *a - 90.0f;
}

}  // namespace

// The second key is read only when the first is absent, so a "gametype" whose text names nothing
// still hides "g_gametype".
std::optional<uint32_t> entity_gametypes(const RawEntity& e) {
  auto v = e.get("gametype");
  if (!v) v = e.get("g_gametype");
  if (!v) return std::nullopt;
  return ir::gametype_mask(*v);
}

Targetnames by_targetname(std::span<const RawEntity> entities) {
  Targetnames out;
  // emplace leaves an existing key alone, which is what makes the first of several entities with
  // one name win.
  for (const auto& e : entities)
    if (auto n = e.get("targetname")) out.emplace(std::string(*n), &e);
  return out;
}

const RawEntity* follow_target(const Targetnames& names, const RawEntity& entity) {
  const RawEntity* at = &entity;
  // Each relay uses up one lookup, so three relays and the final entity fit in four steps. The
  // limit also ends relays that target each other in a circle.
  for (int i = 0; i < 4; ++i) {
    auto t = at->get("target");
    if (!t) return nullptr;
    auto it = names.find(*t);
    if (it == names.end()) return nullptr;
    at = it->second;
    if (!is_class(*at, "target_teleporter")) return at;
  }
  return nullptr;
}

std::optional<tesk::Spawn> spawn_of(const RawEntity& e) {
  tesk::Spawn s;
  // The capture-the-flag starts and respawns of each side; their team is the colour
  // word the map's flags carry.
  const char* ctf_team = nullptr;
  if (is_class(e, "info_player_deathmatch"))
    s.kind = tesk::SpawnKind::Deathmatch;
  else if (is_class(e, "info_player_start"))
    s.kind = tesk::SpawnKind::Start;
  else if (is_class(e, "info_ut_spawn"))
    s.kind = tesk::SpawnKind::UrbanTerror;
  else if (is_class(e, "team_CTF_redspawn") || is_class(e, "team_CTF_redplayer"))
    ctf_team = "red";
  else if (is_class(e, "team_CTF_bluespawn") || is_class(e, "team_CTF_blueplayer"))
    ctf_team = "blue";
  else
    return std::nullopt;
  auto o = origin(e);
  if (!o) return std::nullopt;
  // The spawn lies 24 units below the entity's origin, as the floor of a site box and a teleport
  // destination do: Quake z 64 gives y 40.
  s.pos = {o->x, o->z - 24, -o->y};
  if (auto a = number(e, "angle"))
    s.yaw = *a - 90;
  else if (auto v = e.vec3("angles"); v && std::isfinite(v->y))
    s.yaw = v->y - 90;
  else
    s.yaw = -90;
  if (auto t = e.get("team")) s.team = std::string(*t);
  s.gametypes = entity_gametypes(e);
  // Comes after the "team" key is read, so the side given by the class replaces any team the
  // entity names.
  if (ctf_team) {
    s.kind = tesk::SpawnKind::Team;
    s.team = ctf_team;
    // The game uses them in its flag modes only, unless the map says otherwise.
    if (!s.gametypes) s.gametypes = tesk::gametypes::CAPTURE_THE_FLAG;
  }
  return s;
}

std::optional<tesk::BakedSite> site_of(const RawEntity& e) {
  tesk::BakedSite s;
  float h = 16, v = 16;
  std::string colour;
  if (is_class(e, "team_CTF_redflag")) {
    s.kind = tesk::SiteKind::Flag;
    colour = "red";
  } else if (is_class(e, "team_CTF_blueflag")) {
    s.kind = tesk::SiteKind::Flag;
    colour = "blue";
  } else if (is_class(e, "team_CAH_capturepoint")) {
    s.kind = tesk::SiteKind::Capture;
  } else if (is_class(e, "info_ut_bombsite")) {
    s.kind = tesk::SiteKind::Bombsite;
    h = positive_or(e, "range", 64);
    v = 28;
  } else {
    return std::nullopt;
  }
  // Read without the finite test of origin(), so that a site with an infinite coordinate still
  // comes back and spawns_and_sites can report it by name.
  auto o = e.vec3("origin");
  if (!o) return std::nullopt;
  if (!colour.empty()) s.team = colour;
  // h is half the width and v half the height. A flag at Quake (100, 200, 50) gets the box (84,
  // 26, -216) to (116, 58, -184).
  s.lo = {o->x - h, o->z - 24, -o->y - h};
  s.hi = {o->x + h, o->z - 24 + 2 * v, -o->y + h};
  if (auto n = e.get("targetname"))
    s.name = std::string(*n);
  else
    s.name = colour;
  s.gametypes = entity_gametypes(e);
  return s;
}

// A func_door slides along its angle and a func_rotating_door swings about its origin. The two
// place their boxes differently: the first uses the model's bounds as they are, the second offsets
// them by the hinge.
std::optional<tesk::BakedDoor> door_of(const RawEntity& e, const Bounds& model) {
  auto [lo, hi] = level_box(model);
  tesk::BakedDoor d;
  d.trigger = tesk::DoorTrigger::Proximity;
  if (is_class(e, "func_door")) {
    const float a = *door_angle(e);
    if (!std::isfinite(a)) return std::nullopt;
    const Vec3 dir = direction(a);
    // The distance is the box's extent along the direction of motion less the lip: a door 128
    // units wide at angle 0 with the default lip of 8 slides 120.
    const float travel = std::max(
        std::fabs((hi.x - lo.x) * dir.x) + std::fabs((hi.y - lo.y) * dir.y) + std::fabs((hi.z - lo.z) * dir.z) -
            number(e, "lip").value_or(8.0f),
        0.0f);
    // Written as a negated comparison so that NaN is refused along with a door whose lip leaves no
    // travel.
    if (!(travel > 0) || !std::isfinite(travel)) return std::nullopt;
    d.kind = tesk::DoorSlide{dir, travel};
    d.speed = positive_or(e, "speed", 100);
    d.wait = number(e, "wait").value_or(2.0f);
    d.lo = lo;
    d.hi = hi;
    return d;
  }
  if (is_class(e, "func_rotating_door")) {
    auto o = origin(e);
    if (!o) return std::nullopt;
    const Vec3 hinge = level(*o);
    auto dirn = e.f32("direction");
    // A missing, negative or NaN "direction" swings by -90 degrees; zero and above swing by 90.
    d.kind = tesk::DoorSwing{hinge, dirn && *dirn >= 0 ? 90.0f : -90.0f, {0, 1, 0}};
    d.speed = positive_or(e, "speed", 180);
    d.wait = number(e, "wait").value_or(-1.0f);
    // The bounds are taken relative to the entity's origin, so a swinging door needs a finite
    // origin to be placed at all.
    d.lo = lo + hinge;
    d.hi = hi + hinge;
    return d;
  }
  return std::nullopt;
}

// Path points hold an offset from the position in the map, a wait and a speed. A mover with a
// targetname is set to be run by automation, one without by proximity.
std::optional<tesk::BakedMover> mover_of(const RawEntity& e, const Bounds& model, const Targetnames& names) {
  auto [lo, hi] = level_box(model);
  tesk::BakedMover m;
  m.lo = lo;
  m.hi = hi;
  m.trigger = e.get("targetname") ? tesk::DoorTrigger::Automation : tesk::DoorTrigger::Proximity;
  m.gametypes = entity_gametypes(e);
  const float wait = number(e, "wait").value_or(0.0f);
  const uint32_t flags = ir::spawnflags(e, 0);
  if (is_class(e, "func_plat")) {
    float travel = positive_or(e, "height", 0);
    // Without a usable height the plat travels its own height less the lip: 136 units tall with
    // the default lip moves 128.
    if (!(travel > 0)) travel = std::max(hi.y - lo.y - number(e, "lip").value_or(8.0f), 0.0f);
    if (!(travel > 0) || !std::isfinite(travel)) return std::nullopt;
    m.kind = tesk::MoverKind::Lift;
    m.start = tesk::MoverStart::AtStart;
    // The first point is where the map draws the plat and the second lies the travel distance
    // below it.
    m.path = {{{0, 0, 0}, wait, 0}, {{0, -travel, 0}, 0, positive_or(e, "speed", 200)}};
    return m;
  }
  if (is_class(e, "func_bobbing")) {
    auto hv = number(e, "height");
    // Unlike the plat's height this may be negative, which reverses the offset; only zero or an
    // unusable value gives 32.
    const float height = hv && *hv != 0 ? *hv : 32.0f;
    Vec3 off{0, height, 0};
    // Flag 4 moves along x and flag 8 along Quake y, which is level -z. With both set, 4 wins.
    if (flags & 4)
      off = {height, 0, 0};
    else if (flags & 8)
      off = {0, 0, -height};
    m.kind = tesk::MoverKind::Linear;
    m.start = tesk::MoverStart::Moving;
    m.path = {{{0, 0, 0}, wait, 0}, {off, 0, positive_or(e, "speed", 200)}};
    return m;
  }
  if (is_class(e, "func_train")) {
    auto t = e.get("target");
    if (!t) return std::nullopt;
    auto it = names.find(*t);
    if (it == names.end()) return std::nullopt;
    const RawEntity* first = it->second;
    auto o0 = origin(*first);
    if (!o0) return std::nullopt;
    const float speed = positive_or(*first, "speed", 100);
    const RawEntity* at = first;
    // Follows the chain of corners until a link or origin is missing or the chain returns to its
    // first corner. The cap of 64 ends a chain that circles without passing the first corner
    // again, such as A, B, C, B.
    while (m.path.size() < 64) {
      auto o = origin(*at);
      if (!o) break;
      // Offsets are relative to the first corner: from Quake (0, 0, 0) to (0, 128, 64) gives (0,
      // 64, -128). A corner without a positive speed takes the first corner's, not the previous
      // one's.
      m.path.push_back({{o->x - o0->x, o->z - o0->z, o0->y - o->y},
                        number(*at, "wait").value_or(0.0f),
                        positive_or(*at, "speed", speed)});
      auto nt = at->get("target");
      if (!nt) break;
      auto nx = names.find(*nt);
      if (nx == names.end() || nx->second == first) break;
      at = nx->second;
    }
    if (m.path.size() < 2) return std::nullopt;
    m.kind = tesk::MoverKind::Train;
    m.start = tesk::MoverStart::Moving;
    return m;
  }
  if (is_class(e, "func_rotating")) {
    const float speed = positive_or(e, "speed", 100);
    // The same flags as for bobbing pick the axis. Turning about Quake y is turning about level
    // -z, hence the negative speed.
    m.spin = flags & 4 ? Vec3{speed, 0, 0} : (flags & 8 ? Vec3{0, 0, -speed} : Vec3{0, speed, 0});
    m.kind = tesk::MoverKind::Rotate;
    m.start = tesk::MoverStart::Moving;
    m.path = {{{0, 0, 0}, wait, 0}};
    return m;
  }
  return std::nullopt;
}

std::optional<tesk::BakedTrigger> trigger_of(const RawEntity& e, const Bounds& model, const Targetnames& names,
                                             std::vector<tesk::BakedTeleportDest>& dests, float gravity) {
  auto [lo, hi] = level_box(model);
  tesk::BakedTrigger t;
  t.lo = lo;
  t.hi = hi;
  t.gametypes = entity_gametypes(e);
  const RawEntity* dest = follow_target(names, e);
  std::optional<Vec3> dest_origin = dest ? origin(*dest) : std::nullopt;
  if (is_class(e, "trigger_teleport")) {
    if (!dest_origin) return std::nullopt;
    // The trigger refers to its destination by index in the list shared between calls, so entries
    // must keep their order. Nothing is added before the destination's origin has been checked.
    dests.push_back({{dest_origin->x, dest_origin->z - 24, -dest_origin->y}, dest_yaw(*dest)});
    t.kind = tesk::TriggerTeleport{static_cast<uint32_t>(dests.size() - 1)};
    return t;
  }
  if (!is_class(e, "trigger_push")) return std::nullopt;
  Vec3 vel;
  if (dest_origin) {
    const Vec3 mid{(model.first.x + model.second.x) / 2, (model.first.y + model.second.y) / 2,
                   (model.first.z + model.second.z) / 2};
    const float h = dest_origin->z - mid.z;
    if (!(h > 0)) return std::nullopt;
    // The time to fall h from rest, so the push peaks at the destination's height. With gravity
    // 800 and h 100 it is 0.5 seconds, giving an upward speed of 400; 200 units sideways then
    // needs another 400.
    const float time = std::sqrt(h / (0.5f * gravity));
    // Zero gravity gives an infinite time and negative gravity NaN; both are refused here.
    if (!(std::isfinite(time) && time > 0)) return std::nullopt;
    const float dx = dest_origin->x - mid.x, dy = dest_origin->y - mid.y;
    // The test gives a straight-up push plain zeros, where -dy would leave a minus zero.
    vel = {dx == 0 && dy == 0 ? 0 : dx / time, gravity * time, dx == 0 && dy == 0 ? 0 : -dy / time};
  } else {
    // Without a destination that has a usable origin, the push needs its own positive speed and an
    // angle key.
    auto speed = number(e, "speed");
    if (!speed || !(*speed > 0)) return std::nullopt;
    float p = 0, w = 0;
    if (auto a = e.vec3("angles")) {
      p = a->x;
      w = a->y;
    } else if (auto y = e.f32("angle")) {
      w = *y;
    } else {
      return std::nullopt;
    }
    // The up and down codes are recognised in the yaw from either key, and the pitch is then
    // ignored.
    if (near(w, -1))
      vel = {0, *speed, 0};
    else if (near(w, -2))
      vel = {0, -*speed, 0};
    else
      vel = {*speed * std::cos(p * DEG) * std::cos(w * DEG), -*speed * std::sin(p * DEG),
             -*speed * std::cos(p * DEG) * std::sin(w * DEG)};
  }
  // The angles were read without a finite test, so a bad one shows up here as a NaN velocity.
  if (!finite(vel)) return std::nullopt;
  t.kind = tesk::TriggerPush{vel};
  return t;
}

std::optional<tesk::BakedUse> button_of(const RawEntity& e, const Bounds& model, const Driven& driven,
                                        bake::report::Report& report) {
  tesk::BakedUse u;
  // Names that drive nothing are skipped, so a button survives as long as one of its targets is
  // known.
  auto take = [&](std::string_view name) {
    if (auto it = driven.find(name); it != driven.end()) u.targets.push_back(it->second);
  };
  for (const auto& [k, v] : e.keys)
    if (k == "target") take(v);
  // Further "target" keys on the same entity are held apart from the first, so both lists are
  // searched for a button that drives several things.
  for (const auto& [k, v] : e.repeats)
    if (k == "target") take(v);
  if (u.targets.empty()) {
    bake::report::Report::tally(report.entity_notes, "func_button (nothing to aim at)");
    return std::nullopt;
  }
  u.kind = tesk::UseKind::Button;
  u.team = ir::only_team(e);
  if (u.team && u.team->empty()) u.team.reset();
  u.gametypes = entity_gametypes(e);
  auto [lo, hi] = level_box(model);
  u.lo = lo;
  u.hi = hi;
  const float a = *door_angle(e);
  // An angle that is not finite leaves the look direction at its default instead of storing NaN.
  if (std::isfinite(a)) {
    const Vec3 d = direction(a);
    u.look = {-d.x, -d.y, -d.z};
  }
  u.reach = 64;
  // Only a negative wait makes the button work once; a missing one counts as 0.
  u.once = number(e, "wait").value_or(0.0f) < 0;
  return u;
}

void spawns_and_sites(std::span<const RawEntity> entities, std::vector<tesk::Spawn>& spawns,
                      std::vector<tesk::BakedSite>& sites, bake::report::Report& report) {
  for (const auto& e : entities) {
    if (auto s = spawn_of(e)) spawns.push_back(std::move(*s));
    if (auto s = site_of(e)) {
      // Also catches finite origins so large that adding the box size overflowed.
      if (!finite(s->lo) || !finite(s->hi)) {
        report.note(fmt::format("site {} dropped: its box is not finite", tesk::text::quoted(s->name)));
        continue;
      }
      sites.push_back(std::move(*s));
    }
  }
  // Naming waits until the list is complete, so dropped sites play no part in it, and the notes
  // then see the final names.
  bake::sites::autoname(sites);
  bake::sites::note(report, sites);
}

}  // namespace tesk_bake::q3::scene
