// The lighting style of a level: what its map kind, first lighting profile and lightmap
// page say about exposure, fog, sun and gamma, condensed into the numbers the programs read.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace tesk {
struct LightingProfile;
struct BakedLightmap;
}  // namespace tesk

namespace tesk_render::style {

using F3 = std::array<float, 3>;

struct FrameStyle {
  float brightness = 1;
  float exponent = 1;
  float inv_brightness = 1;
  F3 lightmap_gain{1, 1, 1};
  F3 sun_dir{0, 1, 0};
  F3 sun_color{1, 1, 1};
  float sun_intensity = 0;
  F3 fog_color{0, 0, 0};  // linear
  float fog_density = 0;
  float fog_mode = 0;
  float fog_start = 0;
  float fog_end = 0;
  float fog_max = 0;
  F3 ambient{0, 0, 0};
  float zenith = 1.25f;
  float exposure = 1;
  bool gamma_space = false;
  bool directional_lightmaps = false;
  bool sun_term = false;
  bool clamp = false;
  bool measure_exposure = true;
  bool operator==(const FrameStyle&) const = default;
};

// `map_kind` is the number of the level's `MapKind`; `lightmap` is the page the profile
// names (page 0 without one), absent when that page does not exist.
FrameStyle style_of(uint8_t map_kind, const tesk::LightingProfile* profile,
                    const tesk::BakedLightmap* lightmap);

// The factor to scale the exposure by after measuring 4096 luminance samples of a frame;
// none with 64 usable samples or fewer.
std::optional<float> calibration(std::span<const float> samples);

}  // namespace tesk_render::style
