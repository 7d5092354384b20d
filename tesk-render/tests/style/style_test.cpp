/*
 * Checks two functions by table: style_of, which turns a map kind, an optional lighting profile
 * and an optional lightmap into the values a frame is drawn with, and calibration, which turns
 * luminance samples into an exposure factor or none. Small builders make inputs that differ from
 * the defaults in a few fields, so each row isolates one rule. The style rows pair an input with a
 * check of the fields that rule touches, and the calibration rows pair samples with the expected
 * factor. No GPU is needed, and the rows share no mutable state, so their order is free.
 */
#include "style/style.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "lighting/lighting.h"

namespace {

using tesk_render::style::calibration;
using tesk_render::style::FrameStyle;
using tesk_render::style::style_of;

// Holds its parts by value, so a profile built inside a table row lives as long as the table. An
// empty initializer means kind 0 with neither profile nor lightmap.
struct Input {
  uint8_t kind = 0;
  std::optional<tesk::LightingProfile> profile;
  std::optional<tesk::BakedLightmap> lightmap;
};

// An absent part becomes a null pointer, which is how style_of is told there is none. The pointers
// reach into the caller's Input, which outlives the call.
FrameStyle run(const Input& in) {
  return style_of(in.kind, in.profile ? &*in.profile : nullptr, in.lightmap ? &*in.lightmap : nullptr);
}

tesk::LightingProfile profile() { return tesk::LightingProfile::default_profile(); }

// Passing {} for lo or hi leaves that bound unset, which is a different input from a bound of 0:
// the source2 and ow2 rows cover one each.
tesk::LightingProfile with_post(tesk::SunUnits units, std::optional<float> lo, std::optional<float> hi,
                                float exposure = 1, float compensation = 0) {
  auto p = profile();
  p.sun_units = units;
  tesk::PostProcess post;
  post.exposure_min = lo;
  post.exposure_max = hi;
  post.exposure = exposure;
  post.exposure_compensation = compensation;
  p.post = post;
  return p;
}

// Carries no size or texels. The l1 flag only makes the optional present, with default contents,
// and that alone must switch directional lightmaps on.
tesk::BakedLightmap page(tesk::LightmapEncoding enc, float gain = 0, bool l1 = false) {
  tesk::BakedLightmap l;
  l.encoding = enc;
  l.gain = gain;
  if (l1) l.l1.emplace();
  return l;
}

TEST(RenderStyle, StyleOfTable) {
  struct Case {
    const char* name;
    Input in;
    std::function<void(const FrameStyle&)> check;
  };
  // The direction has length 2 on purpose, so an expected {0, 1, 0} also proves normalization.
  auto sunny = [](float intensity, bool baked) {
    auto p = profile();
    p.sun = tesk::Sun{{0, 2, 0}, {1, 0.9f, 0.8f}, intensity};
    p.sun_baked = baked;
    return p;
  };
  // An unset max lets the kind or fog mode supply its own cap, while a given one tests how
  // explicit values are limited.
  auto fog = [](tesk::FogMode m, std::optional<float> max, float density = 1) {
    auto p = profile();
    p.fog_mode = m;
    p.fog_max = max;
    p.fog_density = density;
    return p;
  };
  auto scaled = [](tesk::Float3 s) {
    auto p = profile();
    p.lightmap_scale = s;
    return p;
  };
  // Several rows guard against NaN: a zero sun direction must not be divided by its zero length,
  // and a NaN fog maximum must become 0 rather than slip through comparisons that are false for
  // NaN. In the ue4 range row the two factors of 2 cancel, leaving 0.18, while equal bounds give
  // the plain exposure, 1.5. Crossed source2 bounds of 4 and 1 give 4.
  const Case cases[] = {
      {"no profile, no lightmap", {},
       [](const FrameStyle& s) {
         EXPECT_EQ(s.exposure, 1);
         EXPECT_FLOAT_EQ(s.fog_max, 0.6f);
         EXPECT_EQ(s.fog_density, 0);
         // The fallback direction is (0.4, 1, 0.3), of length sqrt(1.25), about 1.118, so y comes
         // to about 0.894.
         float l = std::sqrt(0.4f * 0.4f + 1 + 0.3f * 0.3f);
         EXPECT_FLOAT_EQ(s.sun_dir[0], 0.4f / l);
         EXPECT_FLOAT_EQ(s.sun_dir[1], 1.0f / l);
         EXPECT_FLOAT_EQ(s.zenith, 1.9f);
         EXPECT_FLOAT_EQ(s.fog_color[0], std::pow(0.5f, 2.2f));
         EXPECT_FALSE(s.gamma_space);
         EXPECT_FALSE(s.clamp);
         EXPECT_TRUE(s.measure_exposure);
         EXPECT_FALSE(s.sun_term);
       }},
      {"zero lightmap scale reads as one", {0, scaled({0, 0, 0}), page(tesk::LightmapEncoding::LinearHdr, 2)},
       [](const FrameStyle& s) { EXPECT_EQ(s.lightmap_gain, (std::array<float, 3>{2, 2, 2})); }},
      {"one positive scale component keeps the scale", {0, scaled({0, 0.5f, -1}), std::nullopt},
       [](const FrameStyle& s) { EXPECT_EQ(s.lightmap_gain, (std::array<float, 3>{0, 0.5f, -1})); }},
      {"gamma8 page: gamma space and clamp for any kind", {4, profile(), page(tesk::LightmapEncoding::Gamma8)},
       [](const FrameStyle& s) {
         // The page's encoding wins over the kind in both directions: here it turns gamma space
         // on, and in the next row a linear page turns it off for kind 1.
         EXPECT_TRUE(s.gamma_space);
         EXPECT_TRUE(s.clamp);
         EXPECT_FALSE(s.measure_exposure);
       }},
      {"linear page overrides the gamma kinds", {1, std::nullopt, page(tesk::LightmapEncoding::LinearHdr)},
       [](const FrameStyle& s) { EXPECT_FALSE(s.gamma_space); }},
      {"kind 2 without page is gamma space", {2, std::nullopt, std::nullopt},
       [](const FrameStyle& s) { EXPECT_TRUE(s.gamma_space); }},
      {"kind 13: gain at least 2, exponent 1", {13, with_post(tesk::SunUnits::Legacy, {}, {}, 3), std::nullopt},
       [](const FrameStyle& s) {
         // The post exposure of 3 must arrive as brightness, with exposure left at 1, or it would
         // be applied twice.
         EXPECT_EQ(s.lightmap_gain, (std::array<float, 3>{2, 2, 2}));
         EXPECT_EQ(s.exponent, 1);
         EXPECT_EQ(s.brightness, 3);
         EXPECT_FLOAT_EQ(s.inv_brightness, 1.0f / 3);
         EXPECT_EQ(s.exposure, 1);
       }},
      {"gamma space exponent from the post gamma", {1, with_post(tesk::SunUnits::Legacy, {}, {}, 0.5f), std::nullopt},
       [](const FrameStyle& s) {
         EXPECT_FLOAT_EQ(s.exponent, 1 / 2.2f);
         // The post exposure of 0.5 does not lower brightness below 1.
         EXPECT_EQ(s.brightness, 1);
       }},
      {"kinds 3, 8..11 clamp", {9, std::nullopt, std::nullopt},
       [](const FrameStyle& s) {
         // Clamping does not imply gamma space: this kind has the first without the second.
         EXPECT_TRUE(s.clamp);
         EXPECT_FALSE(s.gamma_space);
       }},
      {"live sun on kind 4 capped at 4", {4, sunny(9, false), std::nullopt},
       [](const FrameStyle& s) {
         EXPECT_TRUE(s.sun_term);
         EXPECT_EQ(s.sun_intensity, 4);
         EXPECT_EQ(s.sun_dir, (std::array<float, 3>{0, 1, 0}));
       }},
      {"kind 15 divides by 120", {15, sunny(240, false), std::nullopt},
       [](const FrameStyle& s) { EXPECT_FLOAT_EQ(s.sun_intensity, 2); }},
      {"kind 6 capped at 3", {6, sunny(5, false), std::nullopt},
       [](const FrameStyle& s) { EXPECT_EQ(s.sun_intensity, 3); }},
      {"baked sun has no term", {4, sunny(2, true), std::nullopt},
       [](const FrameStyle& s) {
         // The intensity of 2 is dropped because a baked sun is already in the lightmap, and a
         // live term would add it again.
         EXPECT_FALSE(s.sun_term);
         EXPECT_EQ(s.sun_intensity, 0);
       }},
      {"sun on other kinds has no term", {0, sunny(2, false), std::nullopt},
       [](const FrameStyle& s) { EXPECT_FALSE(s.sun_term); }},
      {"zero sun direction stays zero", {4, [] { auto p = profile(); p.sun = tesk::Sun{{0, 0, 0}, {1, 1, 1}, 1}; return p; }(), std::nullopt},
       [](const FrameStyle& s) { EXPECT_EQ(s.sun_dir, (std::array<float, 3>{0, 0, 0})); }},
      {"kind 6 never fogs", {6, fog(tesk::FogMode::Linear, 0.9f), std::nullopt},
       [](const FrameStyle& s) { EXPECT_EQ(s.fog_max, 0); }},
      {"kind 15 caps fog at 0.85", {15, fog(tesk::FogMode::Linear, {}), std::nullopt},
       [](const FrameStyle& s) { EXPECT_FLOAT_EQ(s.fog_max, 0.85f); }},
      {"height fog caps at 0.3 and thins", {0, fog(tesk::FogMode::Height, {}, 2), std::nullopt},
       [](const FrameStyle& s) {
         EXPECT_FLOAT_EQ(s.fog_max, 0.3f);
         // With a profile density of 2 this is 0.0375.
         EXPECT_FLOAT_EQ(s.fog_density, 2 * 0.03125f * 0.6f);
         EXPECT_EQ(s.fog_mode, 3);
       }},
      {"gradient density is an exponent", {0, fog(tesk::FogMode::Gradient, {}, 0), std::nullopt},
       [](const FrameStyle& s) {
         // A density of 0 is raised to 0.001, since an exponent of 0 would turn every base into 1.
         EXPECT_FLOAT_EQ(s.fog_density, 0.001f);
         EXPECT_EQ(s.fog_max, 1);
       }},
      {"fog max above one clamps", {0, fog(tesk::FogMode::Exp, 7), std::nullopt},
       [](const FrameStyle& s) { EXPECT_EQ(s.fog_max, 1); }},
      {"NaN fog max gives no fog", {0, fog(tesk::FogMode::Exp, std::numeric_limits<float>::quiet_NaN()), std::nullopt},
       [](const FrameStyle& s) { EXPECT_EQ(s.fog_max, 0); }},
      {"dark fog colour: low zenith, clamped to zero", {0, [] { auto p = profile(); p.fog_color = {-1, 0.1f, 0.1f}; return p; }(), std::nullopt},
       [](const FrameStyle& s) {
         EXPECT_FLOAT_EQ(s.zenith, 1.25f);
         // The negative channel has to be clamped before the 2.2 power, as std::pow of a negative
         // base with a fractional exponent is NaN.
         EXPECT_EQ(s.fog_color[0], 0);
       }},
      {"source2 without bounds", {0, with_post(tesk::SunUnits::Source2, {}, {}), std::nullopt},
       [](const FrameStyle& s) { EXPECT_FLOAT_EQ(s.exposure, 1); }},
      {"source2 min 4 max 1", {0, with_post(tesk::SunUnits::Source2, 4, 1), std::nullopt},
       [](const FrameStyle& s) { EXPECT_FLOAT_EQ(s.exposure, 4); }},
      {"ow2 min 0 clamps to 0.001", {0, with_post(tesk::SunUnits::Ow2, 0, 1000), std::nullopt},
       [](const FrameStyle& s) { EXPECT_FLOAT_EQ(s.exposure, 1); }},
      {"ue4 range", {0, with_post(tesk::SunUnits::Ue4, 4, 1, 1, 1), std::nullopt},
       [](const FrameStyle& s) { EXPECT_FLOAT_EQ(s.exposure, 0.18f * 2 / 2); }},
      {"ue4 equal bounds fall back", {0, with_post(tesk::SunUnits::Ue4, 2, 2, 1.5f), std::nullopt},
       [](const FrameStyle& s) { EXPECT_FLOAT_EQ(s.exposure, 1.5f); }},
      {"legacy non-positive exposure reads as 1", {0, with_post(tesk::SunUnits::Legacy, {}, {}, -2), std::nullopt},
       [](const FrameStyle& s) { EXPECT_EQ(s.exposure, 1); }},
      {"gamma space ignores the post exposure", {0, with_post(tesk::SunUnits::Source2, 4, 1), page(tesk::LightmapEncoding::Gamma8)},
       [](const FrameStyle& s) { EXPECT_EQ(s.exposure, 1); }},
      {"L1 bands", {0, std::nullopt, page(tesk::LightmapEncoding::LinearHdr, 0, true)},
       [](const FrameStyle& s) { EXPECT_TRUE(s.directional_lightmaps); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.check(run(c.in));
  }
}

// The result is in ascending order only while p95 is at least p50; otherwise the two indices no
// longer hold those percentiles after sorting.
std::vector<float> samples_with(float p95, float p50) {
  // 100 samples: index 95 holds p95, index 50 holds p50.
  std::vector<float> v(100);
  for (int i = 0; i < 100; ++i) v[i] = i < 50 ? p50 * 0.5f : (i < 95 ? p50 : p95);
  return v;
}

TEST(RenderStyle, CalibrationTable) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    std::vector<float> samples;
    std::optional<float> factor;
  };
  std::vector<float> black(4096, 0.0f);
  std::vector<float> few(64, 1.0f);
  std::vector<float> just_enough(65, 1.0f);
  std::vector<float> noisy = samples_with(1.4f, 0.5f);
  // Puts ten non-finite values at indices 0, 7, up to 63: five NaN, three negative and two
  // positive infinities. Dropping them leaves the original 100 samples, so the factor stays 0.5.
  // NaN must go before any sort, because it breaks the ordering std::sort relies on.
  for (int i = 0; i < 10; ++i) noisy.insert(noisy.begin() + i * 7, i % 2 ? nan : (i % 3 ? -inf : inf));
  std::vector<float> unsorted = samples_with(1.4f, 0.5f);
  std::reverse(unsorted.begin(), unsorted.end());
  // The unbounded rows fit 0.7 / p95: 0.7 / 1.4 is 0.5, and 65 ones give 0.7. By the same rule a
  // p95 of 7 would give 0.1 and one of 0.001 would give 700, but the expected limits are 0.35 and
  // 4. Having 64 samples is still too few, and 4096 black ones give no factor despite their
  // number.
  const Case cases[] = {
      {"all black", black, std::nullopt},
      {"64 usable samples", few, std::nullopt},
      {"65 usable samples", just_enough, 0.7f},
      {"p95 7, median 1: lower bound", samples_with(7, 1), 0.35f},
      {"p95 1.4, median 0.5", samples_with(1.4f, 0.5f), 0.5f},
      {"median 0.001: upper bound", samples_with(0.001f, 0.001f), 4.0f},
      {"non-finite samples are dropped", noisy, 0.5f},
      {"order does not matter", unsorted, 0.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = calibration(c.samples);
    // Fatal, so a mismatch in presence ends the test before the factors are dereferenced.
    ASSERT_EQ(got.has_value(), c.factor.has_value());
    if (got) {
      EXPECT_FLOAT_EQ(*got, *c.factor);
    }
  }
}

}  // namespace
