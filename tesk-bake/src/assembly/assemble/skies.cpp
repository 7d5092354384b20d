/*
 * Bakes the scene's sky and light grid, then fills one lighting profile from the scene and derives
 * a second from it for the other time of day. The loaded sky cube supplies the baked sky, and also
 * the fog colour and ambient where the scene gives none. Profiles refer to skies by index into the
 * output list, so a profile's sky is set only once a bake has succeeded. A tesk::Error while
 * loading or baking a sky becomes a report note, and the profiles are still produced.
 */
#include "assembly/assemble/skies.h"

#include <cmath>

#include <fmt/format.h>

#include "core/error.h"
#include "images/cubemap/cubemap.h"
#include "images/lightgrid/lightgrid.h"
#include "scene/ir/scene.h"
#include "scene/ir/sky_source.h"
#include "scene/report/options.h"
#include "scene/report/report.h"

namespace tesk_bake::assemble {
namespace {

const tesk::Vec3 DEFAULT_FOG{0.55f, 0.65f, 0.8f};

std::string chained(const std::exception& e) { return e.what(); }

std::array<tesk::Vec3, 9> sky_sh(const cubemap::Cube& cube) { return cubemap::sh9(cube); }

}  // namespace

tesk::BakedSky bake_sky(const std::string& name, const cubemap::Cube& cube, uint32_t samples, float cloud_height) {
  tesk::BakedSky sky;
  sky.name = name;
  sky.cube = cubemap::bake(cube, samples);
  sky.cloud_height = cloud_height;
  return sky;
}

// Averages the lower rows of faces 0, 1, 4 and 5 after halving the cube to at most 32 texels a
// side, which bounds the work. An empty cube gives the default colour, as its count would be a
// division by zero.
std::array<float, 3> sky_fog_color(const cubemap::Cube& cube) {
  cubemap::Cube small = cube;
  while (small.size > 32) small = small.resize(small.size / 2);
  const uint32_t n = small.size;
  if (n == 0) return {DEFAULT_FOG.x, DEFAULT_FOG.y, DEFAULT_FOG.z};
  std::array<double, 3> sum{};
  for (uint32_t f : {0u, 1u, 4u, 5u})
    for (uint32_t j = n / 2; j < n; ++j)
      for (uint32_t i = 0; i < n; ++i)
        for (uint32_t c = 0; c < 3; ++c) {
          // Negative texels are clamped so that pow gets no negative base. A value of 1 becomes
          // 0.5, then about 0.73 after the gamma.
          const float v = std::max(small.faces[f][(size_t(j) * n + i) * 3 + c], 0.0f);
          sum[c] += std::pow(v / (v + 1.0f), 0.45454544f);
        }
  // An odd size puts the middle row in the lower half: n = 5 sums rows 2 to 4, three rows.
  const double count = 4.0 * double(n - n / 2) * double(n);
  return {float(sum[0] / count), float(sum[1] / count), float(sum[2] / count)};
}

tesk::LightingProfile counterpart_profile(const tesk::LightingProfile& base, const std::optional<std::string>& sky) {
  // A dim sun whose blue exceeds its red by more than a fifth counts as moonlight, so a night map
  // is recognised even when its sky's name says nothing.
  const bool night_like =
      base.sun && base.sun->color.x * 1.2f < base.sun->color.z && base.sun->intensity < 120.0f;
  const bool to_day = (sky && (sky->find("nite") != std::string::npos || sky->find("night") != std::string::npos)) ||
                      night_like;
  tesk::LightingProfile p = base;
  // The base's index names the wrong sky for this profile; the caller sets a new one if it finds a
  // sky.
  p.sky.reset();
  const tesk::Vec3 f = base.fog_color;
  if (to_day) {
    p.name = "day";
    if (p.sun) {
      p.sun->color = {1.0f, 0.97f, 0.9f};
      // The floor lifts weak moons: 30 gives 180 rather than 120, while 100 gives 400.
      p.sun->intensity = std::max(base.sun->intensity * 4.0f, 180.0f);
    }
    p.lightmap_scale = {2.6f, 2.5f, 2.2f};
    p.light_scale = 0.15f;
    p.fog_color = {std::min(f.x * 3.2f, 0.62f), std::min(f.y * 3.0f, 0.7f), std::min(f.z * 2.6f, 0.82f)};
  } else {
    p.name = "night";
    if (p.sun) {
      p.sun->color = tesk::mul(base.sun->color, {0.35f, 0.4f, 0.7f});
      p.sun->intensity = base.sun->intensity * 0.25f;
    }
    p.lightmap_scale = {0.16f, 0.18f, 0.3f};
    p.light_scale = 8.0f;
    p.fog_color = {f.x * 0.35f, f.y * 0.35f, f.z * 0.4f};
  }
  return p;
}

Skies skies(ir::Scene& scene, const ir::SkySource& source, bool has_atlas, const bake::report::Options& options,
            bake::report::Report& report) {
  Skies out;
  std::optional<cubemap::Cube> main;
  if (scene.sky) {
    const auto& [name, cloud] = *scene.sky;
    try {
      cubemap::Cube cube = source.load(name, options.sky_max);
      tesk::BakedSky baked = bake_sky(name, cube, options.probe_samples, cloud);
      if (options.sky_out) {
        // Caught separately, so a failed PNG write does not discard the baked sky.
        try {
          cubemap::write_png(cube, *options.sky_out);
        } catch (const tesk::Error& e) {
          report.note(fmt::format("sky png {}: {}", *options.sky_out, chained(e)));
        }
      }
      report.sky = name;
      report.sky_face = cube.size;
      report.sky_bytes = baked.cube.bytes.size();
      const tesk::Vec3 m = cube.mean();
      report.sky_mean = 0.2126f * m.x + 0.7152f * m.y + 0.0722f * m.z;
      out.skies.push_back(std::move(baked));
      // Moved last, after the report has read the cube; main is therefore set only when the sky
      // was stored.
      main = std::move(cube);
    } catch (const tesk::Error& e) {
      report.note(fmt::format("no skybox: {}", chained(e)));
    }
  }
  if (scene.sun) report.sun = tesk::to_array(scene.sun->direction);

  out.light_grid = ir::scene_light_grid(scene, report);
  if (out.light_grid) report.lightgrid = out.light_grid->dims;

  tesk::Vec3 fog_color = DEFAULT_FOG;
  if (main) {
    const auto c = sky_fog_color(*main);
    fog_color = {c[0], c[1], c[2]};
  }
  float fog_density = scene.fog_mode == tesk::FogMode::None ? 0.0f : 0.0035f;
  // Fog given by the scene replaces both colour and density, whatever the fog mode.
  if (scene.fog) {
    fog_color = tesk::to_vec(scene.fog->first);
    fog_density = scene.fog->second;
  }
  std::optional<std::array<tesk::Vec3, 9>> ambient;
  if (scene.sky_ambient) {
    ambient.emplace();
    // Nine RGB coefficients lie flat in 27 floats; coefficient 2 reads entries 6 to 8.
    for (size_t i = 0; i < 9; ++i)
      (*ambient)[i] = {(*scene.sky_ambient)[i * 3], (*scene.sky_ambient)[i * 3 + 1], (*scene.sky_ambient)[i * 3 + 2]};
  } else if (main) {
    ambient = sky_sh(*main);
  }

  tesk::LightingProfile map = tesk::LightingProfile::default_profile();
  if (has_atlas) map.lightmap = 0;
  if (!out.skies.empty()) map.sky = 0;
  map.sun = scene.sun;
  map.fog_start = scene.fog_start;
  map.fog_end = scene.fog_end;
  map.fog_max = scene.fog_max;
  map.fog_height_falloff = scene.fog_height_falloff;
  map.fog_height_bottom = scene.fog_height_bottom;
  map.fog_height_top = scene.fog_height_top;
  map.post = scene.post;
  map.sun_shadow_channel = scene.sun_shadow_channel;
  map.sun_baked = scene.sun_baked;
  map.fog_mode = scene.fog_mode;
  map.sun_units = scene.sun_units;
  map.sky_ambient = ambient;
  map.fog_color = fog_color;
  map.fog_density = fog_density;

  std::optional<std::string> sky_name;
  if (scene.sky) sky_name = scene.sky->first;
  // Copies map, so every field the two profiles share must be filled before this call.
  tesk::LightingProfile other = counterpart_profile(map, sky_name);
  const bool want_day = other.name == "day";
  if (auto pick = source.pick(want_day, sky_name ? *sky_name : std::string())) {
    try {
      cubemap::Cube cube = source.load(pick->first, options.sky_max);
      tesk::BakedSky baked = bake_sky(pick->first, cube, options.probe_samples, 128.0f);
      // Taken before the push, so it is the new sky's index: 1 after a main sky, 0 if that failed.
      other.sky = static_cast<uint32_t>(out.skies.size());
      const auto c = sky_fog_color(cube);
      other.fog_color = {c[0], c[1], c[2]};
      other.sky_ambient = sky_sh(cube);
      report.counterpart = bake::report::Counterpart{pick->first, pick->second};
      out.skies.push_back(std::move(baked));
    } catch (const tesk::Error& e) {
      report.note(fmt::format("no counterpart sky: {}", chained(e)));
    }
  }
  report.profiles.push_back(map.name);
  report.profiles.push_back(other.name);
  out.profiles.push_back(std::move(map));
  out.profiles.push_back(std::move(other));
  return out;
}

}  // namespace tesk_bake::assemble
