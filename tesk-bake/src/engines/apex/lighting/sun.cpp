/*
 * Builds the sun and the fog from entity keys. The sun's light is split into a colour with its
 * brightest channel at 1 and a strength, which is brought to the scale of the baked light by the
 * median passed in. The fog takes the controllers already filtered and sorted by priority, chooses
 * one and turns its half distances into a start and an end.
 */
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "core/text.h"
#include "engines/apex/entities/entities.h"
#include "engines/apex/lighting/lighting.h"
#include "readers/entities/light_value.h"

namespace tesk_bake::apex::lighting {

namespace {

constexpr float DEGREE = 0.017453292f;

bool is(const RawEntity& e, std::string_view classname) {
  const auto c = e.get("classname");
  return c && *c == classname;
}

// (r, g, b) of a light value: each channel (max(c / 255, 0))^2.2 times the brightness.
std::array<float, 3> linear(const std::array<float, 4>& v) {
  std::array<float, 3> out;
  for (size_t k = 0; k < 3; ++k) out[k] = std::pow(std::max(v[k] / 255.0f, 0.0f), 2.2f) * v[3];
  return out;
}

}  // namespace

std::optional<tesk::Sun> sun(const std::vector<RawEntity>& entities, std::optional<float> median,
                             bake::report::Report& report) {
  const auto env = std::find_if(entities.begin(), entities.end(), [](const RawEntity& e) { return is(e, "light_environment"); });
  if (env == entities.end()) return std::nullopt;
  const auto light = source::lights::light_value(*env, "_light");
  if (!light) return std::nullopt;
  const std::array<float, 3> colour = linear(*light);
  const tesk::Vec3 angles = env->vec3("angles").value_or(tesk::Vec3{});
  // A pitch key replaces the first angle and has the opposite sign. Angles of (-45, 0, 0) without
  // it give a pitch of 45 degrees and d = (-0.71, -0.71, 0), pointing down.
  const float pitch = env->f32("pitch").value_or(-angles.x) * DEGREE, yaw = angles.y * DEGREE;
  tesk::Vec3 d{-std::cos(yaw) * std::cos(pitch), -std::sin(pitch), std::sin(yaw) * std::cos(pitch)};
  const float inv = 1.0f / std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
  // Non-finite angles end up here as a NaN length; the zero vector then makes the function return
  // none.
  d = std::isfinite(inv) ? tesk::Vec3{d.x * inv, d.y * inv, d.z * inv} : tesk::Vec3{};
  if (d == tesk::Vec3{}) return std::nullopt;
  const float m = std::max({colour[0], colour[1], colour[2], 0.0f});
  if (!(m > 0)) return std::nullopt;
  std::optional<float> scale;
  if (const auto ambient = source::lights::light_value(*env, "_ambient"); median && ambient) {
    const std::array<float, 3> a = linear(*ambient);
    const float lum = 0.2126f * a[0] + 0.7152f * a[1] + 0.0722f * a[2];
    // A median of 0.8 over an ambient luminance of 400 gives 0.002. An ambient of zero leaves
    // scale unset, so the fallback applies.
    if (lum > 0) scale = *median / lum;
  }
  if (!scale) {
    report.note("the sun's strength is a guess: no open ground or no _ambient to scale it by");
    scale = 0.001664f;
  }
  tesk::Sun out;
  out.direction = {d.x, d.y, d.z};
  out.color = {colour[0] / m, colour[1] / m, colour[2] / m};
  out.intensity = m * *scale;
  report.note(fmt::format("sun at {:.2f} {:.2f} {:.2f}, {:.3f} in Source 2's units, lit at runtime over the baked "
                          "shadow mask",
                          d.x, d.y, d.z, out.intensity));
  return out;
}

std::optional<Fog> fog(const std::vector<RawEntity>& entities) {
  // A name before :: is looked up among namespaces and types only, so the parameter called
  // entities does not hide the namespace.
  const auto controllers = entities::fog_controllers(entities);
  if (controllers.empty()) return std::nullopt;
  auto chosen = std::find_if(controllers.begin(), controllers.end(), [](const RawEntity& e) {
    const auto f = tesk::text::parse_u32(e.get("spawnflags").value_or(""));
    return f && (*f & 1);
  });
  const RawEntity& c = chosen == controllers.end() ? controllers.front().get() : chosen->get();
  const auto colour = c.vec3("fogcolor");
  if (!colour) return std::nullopt;
  auto positive = [&](std::string_view key) -> std::optional<float> {
    const auto v = c.f32(key);
    return v && *v > 0 ? v : std::nullopt;
  };
  const auto top = positive("foghalfdisttop"), bottom = positive("foghalfdistbottom");
  if (!top && !bottom) return std::nullopt;
  // Half distances of 1000 and 3000 average to 2000; with an offset of 100 the fog runs from 100
  // to 6100.
  const float half = top && bottom ? (*top + *bottom) / 2 : top ? *top : *bottom;
  Fog out;
  out.start = positive("fogdistoffset").value_or(0.0f);
  out.end = out.start + 3 * half;
  // With 0 as its first argument, std::max turns a NaN density into 0.
  out.density = std::min(1.0f, std::max(0.0f, c.f32("fogdensity").value_or(1.0f)));
  for (int k = 0; k < 3; ++k) out.colour[size_t(k)] = std::min(1.0f, std::max(0.0f, (*colour)[k] / 255.0f));
  return out;
}

}  // namespace tesk_bake::apex::lighting
