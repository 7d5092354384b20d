/*
 * Reads sky settings from the WorldSpawn entity, renders them to a cube map and serves copies of a
 * stored cube. Colours are decoded to linear light before their intensity is applied, and the
 * gradient and sun glow are computed in that linear space. Sky::load depends on its cube having
 * been set beforehand and leaves it unchanged when a smaller size is asked for.
 */
#include "engines/reflex/sky/sky.h"

#include <algorithm>
#include <cmath>

#include "core/error.h"

namespace tesk_bake::reflex::sky {

namespace {

float srgb_to_linear(float x) { return x <= 0.04045f ? x / 12.92f : std::pow((x + 0.055f) / 1.055f, 2.4f); }

std::optional<float> number(const std::optional<map::Entity>& e, std::string_view name) {
  if (!e) return std::nullopt;
  return e->f32(name);
}

}  // namespace

// Red sits in bits 16 to 23, green in 8 to 15 and blue in 0 to 7, so 0xff0000ff gives {0, 0, 1}.
Rgb linear_of(uint32_t argb) {
  return {srgb_to_linear(float((argb >> 16) & 0xff) / 255.0f), srgb_to_linear(float((argb >> 8) & 0xff) / 255.0f),
          srgb_to_linear(float(argb & 0xff) / 255.0f)};
}

Rgb scaled(const map::Entity& entity, std::string_view colour, std::string_view intensity, const Rgb& fallback) {
  Rgb c = fallback;
  if (const map::Value* v = entity.get(colour); v && v->colour()) c = linear_of(v->colour()->argb);
  float k = 1;
  if (auto f = entity.f32(intensity)) k = (*f >= 0) ? *f : 0;  // NaN fails the test too
  // The intensity scales the fallback as well, and nothing is clamped to 1: the default top colour
  // at intensity 2 gives {0.4, 0.72, 1.24}.
  return {c[0] * k, c[1] * k, c[2] * k};
}

SkyParams SkyParams::of(const std::optional<map::Entity>& e) {
  SkyParams p;
  if (!e) return p;
  p.top = scaled(*e, "sky.skyTopColor", "sky.skyTopColorIntensity", p.top);
  p.horizon = scaled(*e, "sky.skyHorizonColor", "sky.skyHorizonColorIntensity", p.horizon);
  p.bottom = scaled(*e, "sky.skyBottomColor", "sky.skyBottomColorIntensity", p.bottom);
  if (const map::Value* v = e->get("sky.suncolor"); v && v->colour()) p.sun_colour = linear_of(v->colour()->argb);
  if (auto f = number(e, "sky.sunIntensitySize")) p.sun_size = *f;
  if (auto f = number(e, "sky.sunSharpness")) p.sun_sharpness = *f;
  if (auto f = number(e, "sky.timeofday")) p.time_of_day = *f;
  if (auto f = number(e, "sky.skyangle")) p.sky_angle = *f;
  return p;
}

cubemap::Cube SkyParams::cube(uint32_t n) const {
  // A size out of range goes to from_faces with no faces, before any buffer is sized from it.
  if (n == 0 || n > cubemap::MAX_SIZE) return cubemap::Cube::from_faces(n, {});
  const float pi = 3.1415927f, deg = 0.017453292f;
  // Sun elevation in degrees follows a sine over the day: 0 at hours 6 and 18, 90 at noon, about
  // 87 at the default 13, and negative at night. At 1 degree or less the sun is left out.
  const float e = std::sin((time_of_day - 6) * pi / 12) * 90;
  const bool sun = e > 1;
  float s[3] = {0, 0, 0};
  if (sun) {
    const float el = e * deg, az = sky_angle * deg;
    // Y is up. Azimuth 0 points towards -z and 90 towards +x.
    s[0] = std::sin(az) * std::cos(el);
    s[1] = std::sin(el);
    s[2] = -std::cos(az) * std::cos(el);
    const float len = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
    for (float& x : s) x /= len;
  }
  // The exponent sets how tight the glow is and f how strong. The defaults of 8 give 48 and 1; the
  // floor of 0.25 keeps the exponent at 12 or more.
  const float k = std::max(sun_sharpness * 0.125f, 0.25f) * 48;
  const float f = std::min(std::max(sun_size * 0.125f, 0.25f), 2.0f);
  cubemap::Faces faces;
  for (uint32_t face = 0; face < 6; ++face) {
    std::vector<float>& out = faces[face];
    out.resize(size_t(n) * n * 3);
    for (uint32_t r = 0; r < n; ++r) {
      for (uint32_t c = 0; c < n; ++c) {
        // Samples texel centres: at n = 4 the columns fall at -0.75, -0.25, 0.25 and 0.75, so no
        // sample lies on a face's edge.
        const float u = ((float(c) + 0.5f) / float(n)) * 2 - 1;
        const float v = ((float(r) + 0.5f) / float(n)) * 2 - 1;
        float d[3];
        // Faces run +x, -x, +y, -y, +z, -z. Row 0 is the upper edge of the four side faces, hence
        // -v for their height.
        switch (face) {
          case 0: d[0] = 1, d[1] = -v, d[2] = -u; break;
          case 1: d[0] = -1, d[1] = -v, d[2] = u; break;
          case 2: d[0] = u, d[1] = 1, d[2] = v; break;
          case 3: d[0] = u, d[1] = -1, d[2] = -v; break;
          case 4: d[0] = u, d[1] = -v, d[2] = 1; break;
          default: d[0] = -u, d[1] = -v, d[2] = -1; break;
        }
        const float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        for (float& x : d) x /= len;
        // The square root makes the colour leave the horizon quickly: at a height of 0.25 it is
        // already half way to the top or bottom colour.
        const float g = std::sqrt(std::fabs(d[1]));
        const Rgb& end = d[1] >= 0 ? top : bottom;
        float col[3];
        for (int i = 0; i < 3; ++i) col[i] = horizon[i] + (end[i] - horizon[i]) * g;
        if (sun) {
          // Directions facing away from the sun are clamped to 0, since pow of a negative base
          // with a fractional exponent is NaN. Straight at the sun the default weight is 0.35.
          const float w = std::pow(std::max(d[0] * s[0] + d[1] * s[1] + d[2] * s[2], 0.0f), k) * 0.35f * f;
          for (int i = 0; i < 3; ++i) col[i] += w * sun_colour[i];
        }
        float* at = out.data() + (size_t(r) * n + c) * 3;
        at[0] = col[0], at[1] = col[1], at[2] = col[2];
      }
    }
  }
  return cubemap::Cube::from_faces(n, std::move(faces));
}

std::optional<std::pair<std::string, float>> Sky::pick(bool, std::string_view) const { return std::nullopt; }

cubemap::Cube Sky::load(std::string_view name, uint32_t max_face) const {
  if (!cube) tesk::fail("{}: no sky was rendered for this map", name);
  cubemap::Cube out = *cube;
  // Sizes fall by halves, not to the limit itself: a face of 1024 with a limit of 300 becomes 512,
  // then 256.
  if (max_face != 0)
    while (out.size > max_face) out = out.resize(out.size / 2);
  return out;
}

}  // namespace tesk_bake::reflex::sky
