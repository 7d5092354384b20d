// The game sun: the map's sun from the game's own light data, else from the worldspawn
// keys; and its conversion into the scene sun.
#include <algorithm>
#include <cmath>

#include "engines/iw/scene/stages.h"

namespace tesk_bake::iw::scene {
namespace {

using tesk::Vec3;

Vec3 vec(const std::array<float, 3>& a) { return {a[0], a[1], a[2]}; }

// A stored light direction longer than 0.5 (a NaN length fails), made unit length.
std::optional<Sun> stored(const std::array<float, 3>& direction, const std::array<float, 3>& color) {
  const Vec3 d = vec(direction);
  const float len = tesk::length(d);
  if (!(len > 0.5f)) return std::nullopt;
  return Sun{d * (1.0f / len), vec(color)};
}

float brightest(Vec3 c) { return std::max({std::max(c.x, 0.0f), c.y, c.z, 0.001f}); }

}  // namespace

std::optional<Sun> worldspawn_sun(std::string_view entity_text) {
  for (const q3::entities::RawEntity& e : q3::entities::parse(entity_text)) {
    const auto cls = e.keys.find("classname");
    if (cls == e.keys.end() || cls->second != "worldspawn") continue;
    const std::optional<Vec3> angles = e.vec3("sundirection");
    if (!angles) return std::nullopt;
    const float p = angles->x * 0.017453292f, y = angles->y * 0.017453292f;
    Vec3 d{std::cos(p) * std::cos(y), std::cos(p) * std::sin(y), -std::sin(p)};
    const float r = 1.0f / tesk::length(d);
    d = std::isfinite(r) && r > 0 ? d * r : Vec3{0, 0, 1};
    const float sunlight = e.f32("sunlight").value_or(1), ambient = e.f32("ambient").value_or(0);
    const float diffuse = std::clamp(e.f32("diffusefraction").value_or(0.5f), 0.0f, 1.0f);
    const Vec3 c = e.vec3("suncolor").value_or(Vec3{1, 1, 1});
    const float intensity = std::max(sunlight - ambient, 0.05f);
    const float m = brightest(c);
    return Sun{d, Vec3{c.x / m, c.y / m, c.z / m} * (intensity * (1 - diffuse))};
  }
  return std::nullopt;
}

std::optional<Sun> game_sun_iw3(const cod4::zone::world::GfxWorld& world, std::string_view entity_text) {
  if (world.sun)
    if (std::optional<Sun> s = stored(world.sun->direction, world.sun->color)) return s;
  return worldspawn_sun(entity_text);
}

// A comworld light is taken as: byte0 its type, vec0 its colour, vec1 its direction,
// vec2 its origin, value0..2 its radius and outer and inner cone cosines.
std::optional<Sun> game_sun_iw4(const std::vector<mw2::zone::Asset>& assets, uint32_t sun_light,
                                std::string_view entity_text) {
  for (const mw2::zone::Asset& a : assets) {
    const auto* com = std::get_if<zone::ComWorld>(&a);
    if (!com) continue;
    if (sun_light < com->lights.size()) {
      const zone::ComLight& l = com->lights[sun_light];
      if (std::optional<Sun> s = stored(l.vec1, l.vec0)) return s;
    }
    break;
  }
  return worldspawn_sun(entity_text);
}

// The Black Ops world's own sun settings (pitch, yaw, colour, sun light) are not placed
// in the world record the zone reader keeps, so that source is passed over: the sun
// light record, then the worldspawn decide.
std::optional<Sun> game_sun_t5(const bo1::zone::world::GfxWorld& world, std::string_view entity_text) {
  if (world.sun)
    if (std::optional<Sun> s = stored(world.sun->direction, world.sun->color)) return s;
  return worldspawn_sun(entity_text);
}

std::optional<tesk::Sun> scene_sun(const std::optional<Sun>& sun, float scale) {
  if (!sun) return std::nullopt;
  Vec3 d{sun->direction.x, sun->direction.z, -sun->direction.y};
  const float r = 1.0f / tesk::length(d);
  d = std::isfinite(r) && r > 0 ? d * r : Vec3{};
  if (d.x == 0 && d.y == 0 && d.z == 0) return std::nullopt;
  const Vec3 c = sun->color * scale;
  const float m = brightest(c);
  tesk::Sun out;
  out.direction = d;
  out.color = {std::clamp(c.x / m, 0.0f, 1.0f), std::clamp(c.y / m, 0.0f, 1.0f), std::clamp(c.z / m, 0.0f, 1.0f)};
  out.intensity = m;
  return out;
}

template <typename Game>
std::optional<Sun> game_sun_of(const State<Game>& s) {
  if constexpr (Game::IW4)
    return game_sun_iw4(s.zone->assets, s.world->sun_primary_light, s.entity_text);
  else if constexpr (Game::IS_T5)
    return game_sun_t5(*s.world, s.entity_text);
  else
    return game_sun_iw3(*s.world, s.entity_text);
}

template std::optional<Sun> game_sun_of(const State<zone::Iw3>&);
template std::optional<Sun> game_sun_of(const State<zone::Iw4>&);
template std::optional<Sun> game_sun_of(const State<zone::T5>&);

}  // namespace tesk_bake::iw::scene
