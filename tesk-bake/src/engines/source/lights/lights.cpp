/*
 * Turns a map's compiled world lights and light entities into the level's lights. light_styles_of
 * starts from the default pattern table and rewrites the entity-controlled styles; punctual_lights
 * takes a style table, drops lights whose pattern keeps them dark and passes the rest to
 * punctual_of. Both walk the list that world_lights picks, so styles and lights come from the same
 * source. sun_of works apart from them, on one entity, with linear_light for its colour. Results
 * leave in level axes, where a map's (x, y, z) becomes (x, z, -y).
 */
#include "engines/source/lights/lights.h"

#include <algorithm>
#include <cmath>

#include "core/text.h"

namespace tesk_bake::source::lights {
namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string_view trim_blank(std::string_view s) {
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// The world lights the map is lit by: the HDR list on HDR maps when it has any.
const std::vector<bsp::WorldLight>& world_lights(const bsp::Bsp& map) {
  // Both tests matter: an HDR map without HDR world lights falls back to the plain list instead of
  // going dark.
  return !map.hdr_lighting.empty() && !map.hdr_worldlights.empty() ? map.hdr_worldlights : map.worldlights;
}

uint32_t saturate_u32(float v) {
  // Written as a negation so that NaN also gives 0. Both bounds are checked first because
  // converting an out-of-range float to an integer is undefined.
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0f) return UINT32_MAX;
  return uint32_t(v);
}

}  // namespace

std::optional<tesk::Vec3> linear_light(const RawEntity& e, std::string_view key, bool hdr) {
  std::optional<std::array<float, 4>> use;
  if (hdr) {
    const std::string k(key);
    // A negative red channel rejects the HDR value, and the plain key is then read below.
    if (auto h = light_value(e, k + "HDR"); h && (*h)[0] >= 0) {
      // A scale that does not parse or is not above zero counts as 1, so it cannot blacken the
      // light.
      const auto scale = tesk::text::parse_f32(trim_blank(e.get(k + "scaleHDR").value_or("")));
      (*h)[3] *= scale && *scale > 0 ? *scale : 1.0f;
      use = h;
    }
  }
  if (!use) use = light_value(e, key);
  if (!use) return std::nullopt;
  // Channels go through a 2.2 power and are then multiplied by the fourth value: 255 with
  // brightness 200 gives 200, 127.5 gives about 43.5. Negative channels become 0 first, since a
  // fractional power of a negative number is NaN.
  const auto ch = [&](float c) { return (*use)[3] * std::pow(std::max(c / 255.0f, 0.0f), 2.2f); };
  return tesk::Vec3{ch((*use)[0]), ch((*use)[1]), ch((*use)[2])};
}

std::vector<std::string> light_styles() {
  std::vector<std::string> t(64, "m");
  t[1] = "mmnmmommommnonmmonqnmmo";
  t[2] = "abcdefghijklmnopqrstuvwxyzyxwvutsrqponmlkjihgfedcba";
  t[3] = "mmmmmaaaaammmmmaaaaaabcdefgabcdefg";
  t[4] = "mamamamamama";
  t[5] = "jklmnopqrstuvwxyzyxwvutsrqponmlkj";
  t[6] = "nmonqnmomnmomomno";
  t[7] = "mmmaaaabcdefgmmmmaaaammmaamm";
  t[8] = "mmmaaammmaaammmabcdefaaaammmmabcdefmmmaaaa";
  t[9] = "aaaaaaaazzzzzzzz";
  t[10] = "mmamammmmammamamaaamammma";
  t[11] = "abcdefghijklmnopqrrqponmlkjihgfedcba";
  t[12] = "mmnnmmnnnmmnn";
  // The one default pattern made of "a" alone, so punctual_lights drops style 63; light_styles_of
  // stops at 62 and leaves it so.
  t[63] = "a";
  return t;
}

std::vector<std::string> light_styles_of(const bsp::Bsp& map, std::span<const RawEntity> entities) {
  std::vector<std::string> t = light_styles();
  std::vector<std::pair<const RawEntity*, tesk::Vec3>> lights;
  for (const RawEntity& e : entities) {
    const std::string_view cls = e.get("classname").value_or("");
    if (!cls.starts_with("light")) continue;
    if (auto o = e.vec3("origin")) lights.emplace_back(&e, *o);
  }
  if (lights.empty()) return t;
  for (const bsp::WorldLight& w : world_lights(map)) {
    // Styles outside this range keep their defaults. The test also keeps the index into the table
    // valid.
    if (w.style < 32 || w.style > 62) continue;
    for (const auto& [e, o] : lights) {
      // World light and entity are paired by position, within half a unit on each axis and both
      // still in map axes. The first matching entity wins; if several world lights share a style,
      // the last matched one sets it.
      if (!(std::abs(o.x - w.origin[0]) <= 0.5f && std::abs(o.y - w.origin[1]) <= 0.5f && std::abs(o.z - w.origin[2]) <= 0.5f))
        continue;
      const auto flags = tesk::text::parse_f32(trim_blank(e->get("spawnflags").value_or("")));
      const std::string_view pattern = trim_blank(e->get("pattern").value_or(""));
      // An odd "spawnflags" value, such as 1 or 3, gives "a" even when a pattern is written, and
      // punctual_lights then skips the light.
      if (flags && (saturate_u32(*flags) & 1)) t[size_t(w.style)] = "a";
      else if (!pattern.empty()) t[size_t(w.style)] = std::string(pattern);
      else t[size_t(w.style)] = "m";
      break;
    }
  }
  return t;
}

std::optional<tesk::PunctualLight> punctual_of(const bsp::WorldLight& w) {
  tesk::PunctualLight p;
  if (w.emit_type == 1) {
    p.shape.value = tesk::LightShape::Point{};
  } else if (w.emit_type == 2) {
    // Map axes to level axes: a spot facing straight down, (0, 0, -1), becomes (0, -1, 0).
    const tesk::Vec3 d{w.normal[0], w.normal[2], -w.normal[1]};
    const float inv = 1.0f / std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    // A zero normal makes the inverse length infinite, and an overflowing one makes it 0; neither
    // has a usable direction, so there is no light.
    if (!(std::isfinite(inv) && inv > 0)) return std::nullopt;
    const tesk::Vec3 u{d.x * inv, d.y * inv, d.z * inv};
    if (u.x == 0 && u.y == 0 && u.z == 0) return std::nullopt;
    p.shape.value = tesk::LightShape::Spot{u, w.inner_cone, w.outer_cone};
  } else {
    return std::nullopt;
  }
  const tesk::Vec3 c{w.intensity[0] / 255.0f, w.intensity[1] / 255.0f, w.intensity[2] / 255.0f};
  // The largest channel becomes the intensity and the colour is divided by it: (510, 255, 0) gives
  // intensity 2 and colour (1, 0.5, 0). Testing it first keeps dark lights from dividing by zero.
  const float m = std::max({c.x, c.y, c.z, 0.0f});
  if (!(m > 0)) return std::nullopt;
  p.color = {c.x / m, c.y / m, c.z / m};
  p.intensity = m;
  p.pos = {w.origin[0], w.origin[2], -w.origin[1]};
  if (w.radius > 0) {
    p.radius = w.radius;
  } else {
    // Without a stored radius, solve constant + linear * r + quadratic * r^2 = t, the distance
    // where the brightest raw channel has fallen to 1. A peak of 10000 with only quadratic 1 gives
    // sqrt(40000) / 2 = 100. With no distance term the light never fades, so the cap of 16384 is
    // used.
    const float cc = w.constant_attn, l = w.linear_attn, q = w.quadratic_attn, t = 255.0f * m;
    float r;
    if (cc >= t) r = 0;
    else if (q > 0) r = (std::sqrt(std::max((t - cc) * 4 * q + l * l, 0.0f)) - l) / (2 * q);
    else if (l > 0) r = (t - cc) / l;
    else r = 16384;
    p.radius = std::clamp(r, 0.0f, 16384.0f);
  }
  p.falloff.value = tesk::Falloff::SourceQuadratic{w.constant_attn, w.linear_attn, w.quadratic_attn, 0, 0};
  p.baked = true;
  return p;
}

std::vector<tesk::PunctualLight> punctual_lights(const bsp::Bsp& map, std::span<const std::string> styles) {
  std::vector<tesk::PunctualLight> out;
  for (const bsp::WorldLight& w : world_lights(map)) {
    // A style outside the table counts as lit, and so does an empty pattern, for which all_of
    // alone would answer true.
    if (w.style >= 0 && w.style <= 255 && size_t(w.style) < styles.size()) {
      const std::string& s = styles[size_t(w.style)];
      if (!s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c == 'a'; })) continue;
    }
    if (auto p = punctual_of(w)) out.push_back(*p);
  }
  return out;
}

std::optional<tesk::Sun> sun_of(const RawEntity& e, bool hdr) {
  const auto colour = linear_light(e, "_light", hdr);
  if (!colour) return std::nullopt;
  const tesk::Vec3 a = e.vec3("angles").value_or(tesk::Vec3{});
  const auto pitch = tesk::text::parse_f32(trim_blank(e.get("pitch").value_or("")));
  // A "pitch" key replaces the pitch in "angles" and has the opposite sign, hence the negation of
  // a.x.
  const float y = a.y * 0.017453292f, p = (pitch ? *pitch : -a.x) * 0.017453292f;
  // The forward vector of the angles, moved to level axes and negated, so it points back against
  // the light. Yaw 0 and pitch -90 give (0, 1, 0), straight up.
  const tesk::Vec3 d{-std::cos(y) * std::cos(p), -std::sin(p), std::sin(y) * std::cos(p)};
  const float inv = 1.0f / std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
  if (!std::isfinite(inv)) return std::nullopt;
  const tesk::Vec3 u{d.x * inv, d.y * inv, d.z * inv};
  if (u.x == 0 && u.y == 0 && u.z == 0) return std::nullopt;
  const float w = std::max({colour->x, colour->y, colour->z, 0.0f});
  if (!(w > 0)) return std::nullopt;
  return tesk::Sun{u, {colour->x / w, colour->y / w, colour->z / w}, w};
}

}  // namespace tesk_bake::source::lights
