/*
 * Turns decoded map data into small scene pieces: key/value entities, trigger box corners, the
 * world's bounding box and the sun. The functions share no state and pass their results by value.
 * The sun takes two steps: the sky tag's lights are read into a list that tolerates unreadable
 * fields, then one is chosen from it, with the lightmap's incident direction as the alternative.
 */
#include <fmt/core.h>

#include <algorithm>
#include <cmath>

#include "core/error.h"
#include "engines/halo2/scene/scene.h"

namespace tesk_bake::halo2::scene {

q3::entities::RawEntity entity(const std::string& classname, const std::vector<std::pair<std::string, std::string>>& pairs) {
  q3::entities::RawEntity e;
  e.keys["classname"] = classname;
  for (const auto& [k, v] : pairs) e.keys[k] = v;
  return e;
}

std::optional<std::array<Vec3, 8>> trigger_volume_points(const tags::TriggerVolume& volume, float s) {
  const Vec3 f = tesk::normalized(volume.forward).value_or(Vec3{});
  const Vec3 u = tesk::normalized(volume.up).value_or(Vec3{});
  const Vec3 s0 = tesk::cross(u, f);
  // A failed normalisation leaves a zero vector, so the cross product is zero and ends here. The
  // negated comparison also rejects NaN.
  if (!(tesk::dot(s0, s0) >= 0.000001f)) return std::nullopt;
  const Vec3 side = s0 / tesk::length(s0);
  const Vec3 e = volume.extents;
  std::array<Vec3, 8> out;
  for (int k = 0; k < 8; ++k) {
    // Bits 0, 1 and 2 of k step along forward, side and up from the corner at `position`; k = 5 is
    // forward plus up.
    const float b0 = float(k & 1), b1 = float((k >> 1) & 1), b2 = float((k >> 2) & 1);
    out[k] = (volume.position + f * (b0 * e.x) + side * (b1 * e.y) + u * (b2 * e.z)) * s;
  }
  return out;
}

std::array<Vec3, 2> extent(const ir::SceneModel& world, const tags::StructureBsp& bsp, float s) {
  Vec3 lo = tesk::splat(INFINITY), hi = tesk::splat(-INFINITY);
  auto grow = [&](Vec3 p) {
    for (int a = 0; a < 3; ++a) {
      lo[a] = std::min(lo[a], p[a]);
      hi[a] = std::max(hi[a], p[a]);
    }
  };
  for (const ir::SceneFace& f : world.faces)
    for (const ir::SceneVertex& v : f.vertices) grow(v.position);
  for (const ir::Hull& h : world.hulls)
    for (const Vec3& p : h.points) grow(p);
  // With no points lo stays +infinity and hi -infinity, so this test fails. Only the fallback is
  // scaled by `s`; gathered points are used as they are.
  if (!(lo.x <= hi.x)) return {bsp.bounds_min * s, bsp.bounds_max * s};
  return {lo, hi};
}

std::vector<SkyLight> read_sky_lights(cache::Ref sky) {
  std::vector<SkyLight> out;
  cache::Block lights;
  try {
    lights = sky.block(cache::SKY.lights);
  } catch (const tesk::Error&) {
    return out;
  }
  auto f32_or = [](cache::Ref r, uint64_t off, float fallback) {
    try {
      return r.f32(off);
    } catch (const tesk::Error&) {
      return fallback;
    }
  };
  for (cache::Ref e : lights) {
    SkyLight l;
    const float yaw = f32_or(e, cache::SKY_LIGHT.yaw, 0), pitch = f32_or(e, cache::SKY_LIGHT.pitch, 0);
    l.direction = {std::cos(pitch) * std::cos(yaw), std::cos(pitch) * std::sin(yaw), std::sin(pitch)};
    try {
      const cache::Block b = e.block(cache::SKY_LIGHT.colours);
      if (!b.empty()) {
        const cache::Ref c = b.at(0);
        try {
          constexpr auto L = cache::SKY_LIGHT_COLOUR;
          l.colour = {c.f32(L.red), c.f32(L.green), c.f32(L.blue)};
        } catch (const tesk::Error&) {
          // One unreadable channel makes the whole colour white, while power is still read
          // separately below.
          l.colour = {1, 1, 1};
        }
        l.power = f32_or(c, cache::SKY_LIGHT_COLOUR.power, 0);
      }
    } catch (const tesk::Error&) {
    }
    // A light whose colour block is empty or unreadable is kept with power 0, which `pick_sun`
    // skips.
    out.push_back(l);
  }
  return out;
}

std::optional<tesk::Sun> pick_sun(const std::vector<SkyLight>& lights, const std::optional<Vec3>& incident,
                                  bake::report::Report& report) {
  const SkyLight* sun = nullptr;
  const SkyLight* fallback = nullptr;
  for (const SkyLight& l : lights) {
    if (!(l.power > 0)) continue;
    if (!fallback) fallback = &l;
    // The first powered light high enough wins, not the strongest; z 0.05 is about 3 degrees up
    // for a unit direction.
    if (!sun && l.direction.z > 0.05f) sun = &l;
  }
  Vec3 d, c;
  float p = 0;
  if (sun) {
    if (incident) {
      // Rounding can push the dot product just past 1, where acos would give NaN.
      const float angle = std::acos(std::clamp(tesk::dot(sun->direction, *incident), -1.0f, 1.0f)) * 57.29578f;
      report.note(fmt::format("sun from the sky tag, power {:.2f}, {:.1f} degrees from the lightmap's incident light",
                              sun->power, angle));
    } else {
      report.note(fmt::format("sun from the sky tag, power {:.2f}", sun->power));
    }
    d = sun->direction;
    c = sun->colour;
    p = sun->power;
  } else if (incident) {
    d = *incident;
    if (fallback) {
      report.note(fmt::format(
          "the sky light points below the horizon (z {:.2f}); the sun direction comes from the lightmap's incident light",
          fallback->direction.z));
      c = fallback->colour;
      p = fallback->power;
    } else {
      report.note("the sky has no light; the sun direction comes from the lightmap's incident light");
      c = {1.0f, 0.98f, 0.92f};
      p = 0.3f;
    }
  } else {
    return std::nullopt;
  }
  tesk::Sun out;
  // Turns z-up map axes into y-up: (0, 0, 1) becomes (0, 1, 0).
  out.direction = tesk::normalized(Vec3{d.x, d.z, -d.y}).value_or(Vec3{0, 1, 0});
  // Scales the largest channel to 1, so {2, 1, 0.5} becomes {1, 0.5, 0.25}; the 0.001 floor keeps
  // black from dividing by zero.
  out.color = c / std::max(std::max({c.x, c.y, c.z, 0.0f}), 0.001f);
  out.intensity = 100 * std::max(p, 0.1f);
  return out;
}

}  // namespace tesk_bake::halo2::scene
