/*
 * Condenses a map kind, a lighting profile and a lightmap page into one FrameStyle, and separately
 * turns measured luminance samples into an exposure factor. style_of settles gamma_space first,
 * because brightness, exponent, exposure, clamping and measuring all hang on it. Either pointer
 * may be null, and each has fallback values. Neither function keeps state between calls.
 */
#include "style/style.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "lighting/lighting.h"

namespace tesk_render::style {

namespace {

bool kind_in(uint8_t k, std::initializer_list<uint8_t> ks) {
  return std::find(ks.begin(), ks.end(), k) != ks.end();
}

}  // namespace

FrameStyle style_of(uint8_t k, const tesk::LightingProfile* p, const tesk::BakedLightmap* l) {
  FrameStyle s;
  const tesk::PostProcess* post = p && p->post ? &*p->post : nullptr;

  s.gamma_space = l ? l->encoding == tesk::LightmapEncoding::Gamma8 : kind_in(k, {1, 2, 13});

  F3 scale{1, 1, 1};
  if (p) {
    const auto& ls = p->lightmap_scale;
    // Ignored only when all three parts are zero or below; (0, 0.5, 0) is taken as it stands.
    if (!(ls[0] <= 0 && ls[1] <= 0 && ls[2] <= 0)) scale = tesk::to_array(ls);
  }
  float g = l && l->gain > 0 ? l->gain : 1.0f;
  if (k == 13 && s.gamma_space) g = std::max(g, 2.0f);
  for (int i = 0; i < 3; ++i) s.lightmap_gain[i] = scale[i] * g;

  // At least 1, so the inverse below never divides by zero.
  s.brightness = s.gamma_space && post ? std::max(post->exposure, 1.0f) : 1.0f;
  if (s.gamma_space) {
    if (k == 13) {
      s.exponent = 1;
    } else {
      float w = post && post->gamma > 0 ? post->gamma : 1.0f;
      s.exponent = 1 / w;
    }
  } else {
    s.exponent = 1;
  }
  s.inv_brightness = 1 / s.brightness;

  F3 dir{0.4f, 1.0f, 0.3f};
  if (p && p->sun) {
    dir = tesk::to_array(p->sun->direction);
    s.sun_color = tesk::to_array(p->sun->color);
    s.sun_term = !p->sun_baked && kind_in(k, {4, 6, 12, 15});
    float in = p->sun->intensity;
    if (!s.sun_term) {
      s.sun_intensity = 0;
    } else if (k == 6) {
      s.sun_intensity = std::min(in, 3.0f);
    } else if (k == 15) {
      s.sun_intensity = std::min(in / 120.0f, 3.0f);
    } else {
      s.sun_intensity = std::min(in, 4.0f);
    }
  }
  // A zero direction skips the division and stays zero instead of turning into NaN.
  float dl = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
  if (dl > 0)
    for (float& c : dir) c /= dl;
  s.sun_dir = dir;

  F3 fog = p ? tesk::to_array(p->fog_color) : F3{0.5f, 0.55f, 0.6f};
  // Negative parts are cut first, since pow of a negative base with a fractional exponent is NaN.
  // 0.5 becomes about 0.218.
  for (int i = 0; i < 3; ++i) s.fog_color[i] = std::pow(std::max(fog[i], 0.0f), 2.2f);
  auto mode = p ? p->fog_mode : tesk::FogMode::Exp;
  s.fog_mode = float(static_cast<uint8_t>(mode));
  if (!p) {
    s.fog_density = 0;
  } else if (mode == tesk::FogMode::Gradient) {
    s.fog_density = std::max(p->fog_density, 0.001f);
  } else {
    s.fog_density = p->fog_density * 0.03125f;
    if (mode == tesk::FogMode::Height) s.fog_density *= 0.6f;
  }

  // The profile's own limit wins over the mode's default, but the caps below apply to both. Kind 6
  // stays at 0, as the Height cap can only lower it.
  float fmax = p && p->fog_max ? *p->fog_max
               : (mode == tesk::FogMode::Linear || mode == tesk::FogMode::Gradient) ? 1.0f
                                                                                  : 0.6f;
  if (k == 15) fmax = std::min(fmax, 0.85f);
  if (k == 6) fmax = 0;
  if (mode == tesk::FogMode::Height) fmax = std::min(fmax, 0.3f);
  // NaN fails both comparisons of std::clamp's contract; keep it out of the range.
  s.fog_max = std::isnan(fmax) ? 0.0f : std::clamp(fmax, 0.0f, 1.0f);

  s.fog_start = p && p->fog_start ? *p->fog_start : 0.0f;
  s.fog_end = p && p->fog_end ? *p->fog_end : 0.0f;
  s.ambient = p ? tesk::to_array(p->ambient) : F3{0, 0, 0};

  // Weighs the fog colour as given, not the linear one: the default fog comes to about 0.54, so
  // zenith is 1.9.
  float lum = 0.2126f * fog[0] + 0.7152f * fog[1] + 0.0722f * fog[2];
  s.zenith = lum > 0.25f ? 1.9f : 1.25f;

  s.exposure = 1;
  if (!s.gamma_space && post) {
    auto units = p->sun_units;
    if (units == tesk::SunUnits::Source2 || units == tesk::SunUnits::Ow2) {
      float lo = post->exposure_min ? std::max(*post->exposure_min, 0.001f) : 0.5f;
      float hi = post->exposure_max ? *post->exposure_max : 2.0f;
      // Geometric mean of the range: the defaults 0.5 and 2 give 1. A high end below the low one
      // counts as equal to it.
      s.exposure = std::sqrt(lo * std::max(lo, hi));
    } else if (units == tesk::SunUnits::Ue4 && post->exposure_min && post->exposure_max &&
               std::fabs(*post->exposure_min - *post->exposure_max) > 1e-6f) {
      // Reached only when the limits differ; equal ones fall through to the plain exposure. Limits
      // 0.5 and 2 with compensation 1 give 0.18 * 2 / 1 = 0.36.
      float larger = std::max(*post->exposure_min, *post->exposure_max);
      float smaller = std::min(*post->exposure_min, *post->exposure_max);
      s.exposure = 0.18f * std::exp2(post->exposure_compensation) /
                   std::sqrt(std::max(larger, 1e-4f) * std::max(smaller, 1e-4f));
    } else {
      s.exposure = post->exposure > 0 ? post->exposure : 1.0f;
    }
  }

  s.clamp = s.gamma_space || kind_in(k, {3, 8, 9, 10, 11});
  s.directional_lightmaps = l && l->l1.has_value();
  s.measure_exposure = !s.gamma_space;
  return s;
}

std::optional<float> calibration(std::span<const float> samples) {
  std::vector<float> kept;
  kept.reserve(samples.size());
  for (float v : samples)
    if (std::isfinite(v) && v > 1e-5f) kept.push_back(v);
  if (kept.size() <= 64) return std::nullopt;
  std::sort(kept.begin(), kept.end());  // finite values only: the plain order is total
  size_t n = kept.size();
  // The index stays below n: 65 samples give 61, 4096 give 3891.
  float p95 = kept[size_t(std::floor(0.95 * double(n)))];
  float p50 = kept[n / 2];
  float a = 0.7f / std::max(p95, 1e-4f);
  float b = std::min(0.12f / std::max(p50, 1e-4f), 4.0f);
  // The larger factor wins, so a dark median can lift a frame past what its highlights ask: p95
  // 1.4 and p50 0.1 give 0.5 and 1.2, hence 1.2.
  return std::clamp(std::max(a, b), 0.35f, 4.0f);
}

}  // namespace tesk_render::style
