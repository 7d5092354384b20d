/*
 * Turns the placed entities of a flattened map into spawns, flag sites, triggers, teleport
 * destinations, point lights and raw key/value records. A first pass indexes the targets by
 * lower-cased name, so the second pass can resolve a jump pad or teleporter wherever its target
 * stands in the list. Positions go through one z flip before anything is measured from them. Pads
 * and teleporters that cannot be built are tallied in the report and skipped, not treated as
 * errors. The colour and falloff helpers here also serve the prop lights, and the light cap sorts
 * by strength before it cuts.
 */
#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "core/text.h"
#include "engines/reflex/build/build.h"
#include "gametypes/gametypes.h"
#include "readers/entities/entities.h"

namespace tesk_bake::reflex::scene {

namespace {

using q3::entities::lower_ascii;
using tesk::text::f32;

// Negating z mirrors the space, so {1, 2, 3} becomes {1, 2, -3}. Boxes have to be taken after this
// step, because the flip swaps which corner holds the smaller z.
tesk::Vec3 level_of(const Vec3& p) { return {p[0], p[1], -p[2]}; }

// Row 2 of the matrix is the forward axis, and the heading is the negated atan2 of its x and z in
// degrees. Forward {1, 0, 0} gives -90. The result lies in (-180, 180], so -180 comes out as 180.
float yaw_of(const Mat3& m) {
  const Vec3& f = m[2];
  float y = std::fmod(-std::atan2(f[0], f[2]) * 57.29578f, 360.0f);
  if (y > 180) y -= 360;
  if (y <= -180) y += 360;
  return y;
}

// The box spans the vertices of all the entity's brushes in level space, and is none when there
// are no vertices. Neither the entity's position nor its rotation is applied, so the vertices are
// taken as already placed.
std::optional<std::array<tesk::Vec3, 2>> bounds_of(const FlatEntity& e) {
  std::optional<std::array<tesk::Vec3, 2>> box;
  for (const map::Brush& b : e.brushes)
    for (const auto& v : b.vertices) {
      const tesk::Vec3 p = level_of(v);
      // The first vertex seeds both corners, so the box never holds a made-up starting extreme.
      if (!box) {
        box = std::array<tesk::Vec3, 2>{p, p};
        continue;
      }
      for (int k = 0; k < 3; ++k) {
        (*box)[0][k] = std::min((*box)[0][k], p[k]);
        (*box)[1][k] = std::max((*box)[1][k], p[k]);
      }
    }
  return box;
}

std::string triple(const tesk::Vec3& p) { return f32(p.x) + " " + f32(p.y) + " " + f32(p.z); }

// A spawn's switch: the editor writes only those that differ from their default, which
// is on. A written one is on when it is a true Bool or a non-zero Int.
bool switch_on(const map::Entity& e, std::string_view key) {
  const map::Value* v = e.get(key);
  if (!v) return true;
  if (const bool* b = v->bool_()) return *b;
  if (const int64_t* i = v->int_()) return *i != 0;
  // A key written with another type, such as text, counts as off; only a missing key falls back to
  // on.
  return false;
}

// The game's modes as the level's game types. A level game type is left out of a
// spawn only when every mode it stands for is switched off.
struct Mode {
  std::string_view key;
  uint32_t gametype;
};
// Two modes may share one game type, which then stays on while either is on: "modeffa" 0 alone
// leaves FREE_FOR_ALL set, and "mode1v1" must be 0 too before it is cleared.
constexpr Mode MODES[] = {
    {"modeffa", tesk::gametypes::FREE_FOR_ALL},    {"mode1v1", tesk::gametypes::FREE_FOR_ALL},
    {"modetdm", tesk::gametypes::TEAM_DEATHMATCH}, {"mode2v2", tesk::gametypes::TEAM_DEATHMATCH},
    {"modectf", tesk::gametypes::CAPTURE_THE_FLAG}, {"moderace", tesk::gametypes::JUMP},
};

// None when the spawn plays in every mode; the mode switches no game type stands for
// are noted once each.
std::optional<uint32_t> spawn_gametypes(const map::Entity& e, std::set<std::string>& unknown,
                                        bake::report::Report& report) {
  // `named` gathers the game types the table covers, `on` those with at least one mode still
  // switched on.
  uint32_t on = 0, named = 0;
  for (const Mode& m : MODES) {
    named |= m.gametype;
    if (switch_on(e, m.key)) on |= m.gametype;
  }
  for (const auto& property : e.properties) {
    const std::string& name = property.first;
    const std::string key = lower_ascii(name);
    if (!key.starts_with("mode") || switch_on(e, key)) continue;
    bool known = false;
    for (const Mode& m : MODES) known = known || key == m.key;
    // The set is shared by all spawns of one entity step, so a switch repeated on many spawns
    // yields a single note.
    if (!known && unknown.insert(key).second)
      report.note(fmt::format("spawn switch {} 0 has no level game type: those spawns keep it", name));
  }
  if ((on & named) == named) return std::nullopt;
  // Only game types that are named and fully off are removed, and those no mode names stay in.
  // With just "moderace" 0 the result is ALL without JUMP.
  return tesk::gametypes::ALL & ~(named & ~on);
}

// None covers both a missing key and a value that is not text.
std::optional<std::string> text(const map::Entity& e, std::string_view key) {
  const map::Value* v = e.get(key);
  if (v)
    if (const std::string* t = v->text_value()) return *t;
  return std::nullopt;
}

// Accepts an Int as it is and a Float cut toward zero, so 70.9 reads as 70. NaN reads as 0 and
// values out of range saturate, because casting such a float to int64_t is undefined.
std::optional<int64_t> item_number(const map::Entity& e) {
  const map::Value* v = e.get("pickuptype");
  if (!v) return std::nullopt;
  if (const int64_t* i = v->int_()) return *i;
  if (const float* f = v->float_()) {
    if (std::isnan(*f)) return 0;
    // This is the largest float below 2^63, so anything above it no longer fits. The lower bound,
    // -2^63, is itself representable and passes on to the cast.
    if (*f > 9223371487098961920.0f) return std::numeric_limits<int64_t>::max();
    if (*f < -9223372036854775808.0f) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(*f);
  }
  return std::nullopt;
}

// Finds the velocity that carries a body from `c` to `t` under gravity `g`, or none when no finite
// flight exists. The flight time comes from the vertical motion alone; the horizontal speed is
// then distance over time.
std::optional<tesk::Vec3> launch(const tesk::Vec3& c, const tesk::Vec3& t, float g) {
  // Written as a negation so that a NaN gravity is refused along with zero and negative ones.
  if (!(g > 0)) return std::nullopt;
  const float dy = t.y - c.y, dx = t.x - c.x, dz = t.z - c.z;
  float time, vy;
  // A higher target is reached exactly at the top of the arc. With g 800 and dy 100, q is 0.25,
  // time 0.5 and vy 400.
  if (dy > 0) {
    const float q = dy / (g / 2);
    time = std::sqrt(q);
    if (q == 0 || !std::isfinite(time)) return std::nullopt;
    vy = g * time;
  } else {
    // A level or lower target gets an arc whose top is a quarter of the horizontal distance above
    // the start, at least 48. With g 800, dy 0 and distance 400, d is 100, vy 400 and time 1.
    const float d = std::max(0.25f * std::sqrt(dx * dx + dz * dz), 48.0f);
    vy = std::sqrt(d * 2 * g);
    // The larger root is the descending crossing of the target's height. A NaN dy also ends up in
    // this branch and is rejected by the finite test below.
    time = (vy + std::sqrt(vy * vy - dy * 2 * g)) / g;
    if (time == 0 || !std::isfinite(time)) return std::nullopt;
  }
  return tesk::Vec3{dx / time, vy, dz / time};
}

}  // namespace

std::string describe(uint32_t, uint32_t) { return std::string(); }

// Bytes up to 10 take the straight segment, since 10/255 is below 0.04045, and 11 upwards the
// power curve. 0 maps to 0, 128 to about 0.216 and 255 to 1.
float linear(uint8_t byte) {
  const float c = float(byte) / 255.0f;
  return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

// The ratio of near to far, held in 0 to 0.99: near 8 and far 256 give 0.03125, near 300 gives
// 0.99. The floor on `far` avoids dividing by zero, and NaN is caught first because clamp would
// pass it through.
float falloff_c(float near, float far) {
  const float c = near / std::max(far, 0.001f);
  if (std::isnan(c)) return 0;
  return std::clamp(c, 0.0f, 0.99f);
}

// The numbering has gaps, so 9 to 19 for example fall through to "unknown". The views point at
// string literals and stay valid for the whole run.
std::string_view item_name(int64_t n) {
  static constexpr std::pair<int64_t, std::string_view> TABLE[] = {
      {0, "weapon_burstgun"},       {1, "weapon_shotgun"},        {2, "weapon_grenadelauncher"},
      {3, "weapon_plasmarifle"},    {4, "weapon_rocketlauncher"}, {5, "weapon_ioncannon"},
      {6, "weapon_boltrifle"},      {7, "weapon_stakelauncher"},  {8, "weapon_grapplinghook"},
      {20, "ammo_burstgun"},        {21, "ammo_shotgun"},         {22, "ammo_grenadelauncher"},
      {23, "ammo_plasmarifle"},     {24, "ammo_rocketlauncher"},  {25, "ammo_ioncannon"},
      {26, "ammo_boltrifle"},       {40, "health_5"},             {41, "health_25"},
      {42, "health_50"},            {43, "health_100"},           {50, "armor_5"},
      {51, "armor_50"},             {52, "armor_100"},            {53, "armor_150"},
      {60, "powerup_carnage"},      {61, "powerup_regen"},        {62, "powerup_resist"},
      {70, "flag_team_a"},          {71, "flag_team_b"},          {80, "training_token"}};
  for (const auto& [k, name] : TABLE)
    if (k == n) return name;
  return "unknown";
}

// The order of the puts decides who wins. A "classname" property replaces the entity's kind, but
// "origin" and "angle" properties lose to the computed values. Property names are lower-cased here
// while `extra` keys are stored as passed.
q3::entities::RawEntity raw_entity(const FlatEntity& e, const std::vector<std::pair<std::string, std::string>>& extra) {
  q3::entities::RawEntity r;
  auto put = [&](std::string k, std::string v) { r.keys.insert_or_assign(std::move(k), std::move(v)); };
  put("classname", lower_ascii(e.kind));
  for (const auto& [name, value] : e.entity.properties) put(lower_ascii(name), value.text());
  put("origin", triple(level_of(e.position)));
  put("angle", f32(yaw_of(e.rotation)));
  if (e.prefab) put("prefab", *e.prefab);
  for (const auto& [k, v] : extra) put(k, v);
  return r;
}

// The returned `effects` point into `flat.entities`, so `flat` must stay alive and unchanged for
// as long as they are used.
Entities entities(const Flat& flat, float g, bake::report::Report& report) {
  Entities out;
  std::set<std::string> unknown_modes;
  std::unordered_map<std::string, const FlatEntity*> targets;
  for (const FlatEntity& e : flat.entities)
    if (e.kind == "Target")
      if (auto name = text(e.entity, "name")) targets.insert_or_assign(lower_ascii(*name), &e);

  for (const FlatEntity& e : flat.entities) {
    const std::string& kind = e.kind;
    const tesk::Vec3 p = level_of(e.position);
    if (kind == "Target") {
      out.raw.push_back(raw_entity(e, {}));
    } else if (kind == "Effect") {
      out.effects.push_back(&e);
    } else if (kind == "PlayerSpawn") {
      tesk::Spawn s;
      s.pos = p;
      s.yaw = yaw_of(e.rotation);
      // A spawn open to both teams, or to neither, belongs to no team.
      const bool a = switch_on(e.entity, "teama"), b = switch_on(e.entity, "teamb");
      if (a && !b) {
        s.team = "red";
        s.kind = tesk::SpawnKind::Team;
      } else if (b && !a) {
        s.team = "blue";
        s.kind = tesk::SpawnKind::Team;
      } else {
        // This includes a spawn with neither switch written, as both default to on.
        s.kind = tesk::SpawnKind::Deathmatch;
      }
      s.gametypes = spawn_gametypes(e.entity, unknown_modes, report);
      out.spawns.push_back(std::move(s));
      out.raw.push_back(raw_entity(e, {}));
    } else if (kind == "Pickup") {
      const std::optional<int64_t> n = item_number(e.entity);
      const std::string_view name = n ? item_name(*n) : "unknown";
      // A flag gives a site as well as its raw record. The box is 32 units on each side and rests
      // on the origin: x and z reach 16 either way, y runs from p.y to p.y + 32.
      if (n && (*n == 70 || *n == 71)) {
        const std::string team = *n == 70 ? "red" : "blue";
        tesk::BakedSite site;
        site.name = team;
        site.team = team;
        site.kind = tesk::SiteKind::Flag;
        site.lo = {p.x - 16, p.y, p.z - 16};
        site.hi = {p.x + 16, p.y + 32, p.z + 16};
        out.sites.push_back(std::move(site));
      }
      out.raw.push_back(raw_entity(e, {{"item", std::string(name)}}));
    } else if (kind == "JumpPad" || kind == "Teleporter") {
      // Neither kind leaves a raw entity, whether it is built or dropped; the tally is the only
      // trace of a dropped one.
      const std::string lk = lower_ascii(kind);
      const auto box = bounds_of(e);
      if (!box) {
        bake::report::Report::tally(report.dropped_brush_entities, fmt::format("{} (no brushes)", lk));
        continue;
      }
      const auto target_name = text(e.entity, "target");
      // A missing key, a value that is not text and an unmatched name all end as `targets.end()`,
      // and share one tally.
      const auto it = target_name ? targets.find(lower_ascii(*target_name)) : targets.end();
      if (it == targets.end()) {
        bake::report::Report::tally(report.dropped_brush_entities, fmt::format("{} (no target)", lk));
        continue;
      }
      const FlatEntity& target = *it->second;
      const tesk::Vec3 t = level_of(target.position);
      // The box's centre, not the entity's own position, is where the jump starts.
      const tesk::Vec3 c{((*box)[0].x + (*box)[1].x) / 2, ((*box)[0].y + (*box)[1].y) / 2,
                         ((*box)[0].z + (*box)[1].z) / 2};
      tesk::BakedTrigger trigger;
      trigger.lo = (*box)[0];
      trigger.hi = (*box)[1];
      if (kind == "JumpPad") {
        const auto v = launch(c, t, g);
        if (!v) {
          bake::report::Report::tally(report.dropped_brush_entities, "jumppad (no solution)");
          continue;
        }
        trigger.kind = tesk::TriggerPush{*v};
      } else {
        // Each teleporter adds its own destination, even when two share a target. The push must
        // come first, because the trigger stores the index of the last entry.
        out.dests.push_back({t, yaw_of(target.rotation)});
        trigger.kind = tesk::TriggerTeleport{static_cast<uint32_t>(out.dests.size() - 1)};
      }
      out.triggers.push_back(std::move(trigger));
    } else if (kind == "RaceStart" || kind == "RaceFinish" || kind == "TriggerVolume") {
      std::vector<std::pair<std::string, std::string>> extra;
      // The corners travel as text keys in the raw record; without brushes the record is still
      // written, only lacking them.
      if (const auto box = bounds_of(e)) {
        extra.emplace_back("lo", triple((*box)[0]));
        extra.emplace_back("hi", triple((*box)[1]));
      }
      out.raw.push_back(raw_entity(e, extra));
    } else if (kind == "PointLight") {
      // White stands when the key is missing or not a colour. The alpha byte is not read.
      std::array<float, 3> colour{1, 1, 1};
      if (const map::Value* v = e.entity.get("color"))
        if (const map::Colour* c = v->colour())
          colour = {linear(uint8_t(c->argb >> 16)), linear(uint8_t(c->argb >> 8)), linear(uint8_t(c->argb))};
      // A written range below 8 is raised to 8, so 0 becomes 8, while a missing one becomes 256.
      const float range = e.entity.f32("farattenuation") ? std::max(*e.entity.f32("farattenuation"), 8.0f) : 256.0f;
      const float near = e.entity.f32("nearattenuation").value_or(8.0f);
      tesk::PunctualLight l;
      l.pos = p;
      l.color = {colour[0], colour[1], colour[2]};
      l.intensity = e.entity.f32("intensity").value_or(1.0f);
      l.radius = range;
      l.shape.value = tesk::LightShape::Point{};
      l.falloff.value = tesk::Falloff::SourceQuadratic{falloff_c(near, range), 0, 0, 0, 0};
      out.lights.push_back(l);
    } else {
      // An unhandled kind is tallied under its name, yet its raw record is still kept.
      bake::report::Report::tally(report.dropped_brush_entities, lower_ascii(kind));
      out.raw.push_back(raw_entity(e, {}));
    }
  }
  return out;
}

void keep_strongest(std::vector<tesk::PunctualLight>& lights) {
  if (lights.size() > 1) {
    auto key = [](const tesk::PunctualLight& l) {
      const float k = l.intensity * l.radius;
      // NaN compares false with everything, which would break the ordering std::stable_sort relies
      // on, so it is ranked as minus infinity.
      return std::isnan(k) ? -std::numeric_limits<float>::infinity() : k;
    };
    std::stable_sort(lights.begin(), lights.end(),
                     [&](const tesk::PunctualLight& a, const tesk::PunctualLight& b) { return key(a) > key(b); });
  }
  // The cut must follow the sort, so that it is the weakest lights that go.
  if (lights.size() > MAX_LIGHTS) lights.resize(MAX_LIGHTS);
}

}  // namespace tesk_bake::reflex::scene
