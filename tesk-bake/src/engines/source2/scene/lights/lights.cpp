/*
 * Turns light entities, given as text keys and values, into the level's punctual lights. `load`
 * filters each entity by class, enabled flag, direct-light mode and origin, then settles its cone
 * angles, and only after that asks `candela` for an intensity, because the cone's half-angle
 * decides the solid angle that lumens are spread over. Absent or unreadable brightness, angle and
 * range values fall back to defaults instead of dropping the light. No state is kept between
 * calls.
 */
#include "engines/source2/scene/lights/lights.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/text.h"

namespace tesk_bake::source2::lights {

namespace {

using entities::RawEntity;
using q3::entities::trim;
using q3::entities::white_space_at;
constexpr double PI = std::numbers::pi;

bool light_class(std::string_view c) {
  return c == "light_omni" || c == "light_spot" || c == "light_barn" || c == "light_rect" || c == "light_omni2" ||
         c == "light_ortho";
}
bool area_class(std::string_view c) { return c == "light_barn" || c == "light_rect" || c == "light_omni2"; }

// Absent and unreadable values both come back empty, so a caller's `value_or` covers the two cases
// alike.
std::optional<float> f32_of(const RawEntity& e, std::string_view key) {
  std::optional<std::string_view> v = e.get(key);
  if (!v) return std::nullopt;
  return tesk::text::parse_f32(trim(*v));
}

// Every white-space separated piece that reads as a number, in order.
std::vector<float> numbers(std::string_view s) {
  std::vector<float> out;
  for (size_t i = 0; i < s.size();) {
    if (size_t w = white_space_at(s, i)) {
      i += w;
      continue;
    }
    const size_t start = i;
    while (i < s.size() && !white_space_at(s, i)) ++i;
    // A piece that does not parse is dropped and later ones move up: "10 x 20 30" gives the three
    // numbers 10, 20 and 30.
    if (std::optional<float> f = tesk::text::parse_f32(s.substr(start, i - start))) out.push_back(*f);
  }
  return out;
}
// The fallback stands in only for an absent key. A value that is present but empty gives no
// numbers, which is why callers check the size.
std::vector<float> numbers(const RawEntity& e, std::string_view key, std::string_view fallback) {
  return numbers(e.get(key).value_or(fallback));
}

float srgb_decode(float c) { return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); }

tesk::Vec3 color_of(const RawEntity& e) {
  const std::vector<float> n = numbers(e, "color", "255 255 255");
  if (n.size() < 3) return {1, 1, 1};
  // One component above 1.5 marks the whole triple as 0..255. "255 128 0" becomes 1, 0.502, 0 and
  // decodes to about 1, 0.216, 0, while "1 0.5 0" is taken as it stands.
  const bool bytes = n[0] > 1.5f || n[1] > 1.5f || n[2] > 1.5f;
  tesk::Vec3 c;
  for (int k = 0; k < 3; ++k) c[k] = srgb_decode(std::clamp(bytes ? n[k] * (1.0f / 255.0f) : n[k], 0.0f, 1.0f));
  return c;
}

// The forward vector of pitch and yaw in level axes, normalised.
tesk::Vec3 forward(const RawEntity& e) {
  const std::vector<float> a = numbers(e, "angles", "0 0 0");
  const double p = a.size() >= 2 ? a[0] * PI / 180 : 0, y = a.size() >= 2 ? a[1] * PI / 180 : 0;
  // Uses the same axis change as the position in `load`: entity (x, y, z) becomes (x, z, -y). Yaw
  // 90 with pitch 0 gives (0, 0, -1), and a positive pitch points down. Roll is not read.
  const tesk::Vec3 d{float(std::cos(p) * std::cos(y)), float(-std::sin(p)), float(-std::cos(p) * std::sin(y))};
  const float inv = 1 / std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
  return std::isfinite(inv) && inv > 0 ? d * inv : tesk::Vec3{};
}

float lumens(const RawEntity& e, float scale, double omega) {
  return float(scale * f32_of(e, "brightness_lumens").value_or(224) / omega);
}

}  // namespace

std::optional<int64_t> i64_of(const RawEntity& e, std::string_view key) {
  std::optional<std::string_view> v = e.get(key);
  if (!v) return std::nullopt;
  std::string_view s = trim(*v);
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) neg = s[0] == '-', s.remove_prefix(1);
  // A second plus sign is refused here, before the digits reach `parse_u64`.
  if (s.empty() || s[0] == '+') return std::nullopt;
  std::optional<uint64_t> u = tesk::text::parse_u64(s);
  // The negative side reaches one further, to 2^63. Negating in unsigned arithmetic below lets
  // that magnitude become INT64_MIN without signed overflow.
  if (!u || *u > (neg ? uint64_t{1} << 63 : uint64_t(INT64_MAX))) return std::nullopt;
  return neg ? int64_t(0 - *u) : int64_t(*u);
}

uint8_t direct_light(const RawEntity& e) {
  if (std::optional<int64_t> s = i64_of(e, "bakedshadowindex"); s && *s >= 0) return 3;
  // A number outside 0..3 is ignored, so "7" ends in the class default below.
  if (std::optional<int64_t> d = i64_of(e, "directlight"); d && *d >= 0 && *d <= 3) return uint8_t(*d);
  return area_class(e.get("classname").value_or("")) ? 2 : 1;
}

float candela(const RawEntity& e, double half_angle) {
  const float scale = f32_of(e, "brightnessscale").value_or(1);
  // Solid angle of the cone, floored so that a very narrow one cannot divide by nearly zero. A 45
  // degree cone has a half-angle of 22.5 degrees and covers about 0.478 sr, so 224 lumens give
  // about 468 candela; over the full sphere they give about 17.8.
  const double omega = half_angle >= PI ? 4 * PI : std::max(2 * PI * (1 - std::cos(half_angle)), 0.001);
  switch (i64_of(e, "brightness_units").value_or(-1)) {
    case 0:
      return scale * f32_of(e, "brightness_legacy").value_or(f32_of(e, "brightness").value_or(1));
    case 1:
      return lumens(e, scale, omega);
    case 2:
      return scale * f32_of(e, "brightness_candelas").value_or(1);
    case 3: {
      const float size = std::max(f32_of(e, "luminaire_size").value_or(1), 0.001f);
      return scale * f32_of(e, "brightness_nits").value_or(1) * size * size;
    }
    default:
      if (area_class(e.get("classname").value_or(""))) return lumens(e, scale, omega);
      return scale * f32_of(e, "brightness").value_or(1);
  }
}

std::vector<tesk::PunctualLight> load(const std::vector<RawEntity>& entities) {
  std::vector<tesk::PunctualLight> out;
  for (const RawEntity& e : entities) {
    const std::string_view cls = e.get("classname").value_or("");
    if (!light_class(cls)) continue;
    if (std::optional<std::string_view> en = e.get("enabled"); en && trim(*en) == "0") continue;
    const uint8_t mode = direct_light(e);
    if (mode == 0) continue;
    const std::vector<float> o = numbers(e, "origin", "0 0 0");
    if (o.size() < 3) continue;

    // Full cone angles in degrees.
    std::optional<float> inner = f32_of(e, "inner_angle");
    if (!inner) inner = f32_of(e, "innerconeangle");
    std::optional<float> outer = f32_of(e, "outer_angle");
    if (!outer) outer = f32_of(e, "outerconeangle");
    bool spot;
    if (outer) {
      // An outer angle of 179 or more makes a point light whatever the class, light_spot included.
      spot = !(*outer >= 179);
      if (spot && !inner) inner = *outer * 0.5f;
    } else if (inner) {
      // Capped so that doubling a wide inner angle still leaves a spot: 30 gives 60, but 100 gives
      // 179.
      outer = std::min(*inner * 2, 179.0f);
      spot = true;
    } else {
      spot = cls == "light_spot" || cls == "light_barn";
      if (spot) inner = 30, outer = 45;
    }
    const double half = spot ? *outer * PI / 180 * 0.5 : PI;
    const float intensity = candela(e, half);
    // Written as a negated comparison after the finite test, so zero, negative and non-finite
    // intensities all drop the light.
    if (!std::isfinite(intensity) || !(intensity > 0)) continue;

    tesk::PunctualLight l;
    l.pos = {o[0], o[2], -o[1]};
    if (spot)
      l.shape.value = tesk::LightShape::Spot{forward(e), float(std::cos(*inner * PI / 180 * 0.5)), float(std::cos(half))};
    else
      l.shape.value = tesk::LightShape::Point{};
    l.color = color_of(e);
    l.intensity = intensity;
    const std::optional<float> range = f32_of(e, "range");
    // A range below 1 is raised to 1; only an absent or unreadable one gives 512.
    l.radius = range ? (*range >= 1 ? *range : 1.0f) : 512.0f;
    // Narrower than the test in `direct_light`: an index of 4 still selects mode 3 but sets no
    // channel.
    if (std::optional<int64_t> s = i64_of(e, "bakedshadowindex"); s && *s >= 0 && *s <= 3) l.shadow_channel = uint8_t(*s);
    l.baked = mode == 1 || mode == 3;
    l.falloff.value = tesk::Falloff::Smooth{};
    out.push_back(std::move(l));
  }
  return out;
}

}  // namespace tesk_bake::source2::lights
