// The lighting part of a level (profiles, derived and punctual lights, light grid, sky
// visibility, probes, fog volumes, light styles, lightmap pages) and the codecs of the
// `lighting` and `lightmaps` sections.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "bc/image.h"
#include "core/box.h"

namespace tesk {

using Float3 = Vec3;


// The code of each enumerator is its byte in the file.
enum class SunUnits : uint8_t { Legacy = 0, Source1 = 1, Source2 = 2, Ue4 = 3, Iw3 = 4, Ow2 = 5, T5 = 6 };
enum class FogMode : uint8_t { Exp = 0, Linear = 1, ExpStart = 2, Height = 3, Gradient = 4, None = 5 };
enum class GridKind : uint8_t { AmbientDirectional = 0, AmbientCube = 1, Sh2 = 2 };
enum class LightmapEncoding : uint8_t { LinearHdr = 0, Gamma8 = 1 };

// Debug text: the variant name.
std::string_view to_string(SunUnits v);
std::string_view to_string(FogMode v);
std::string_view to_string(GridKind v);
std::string_view to_string(LightmapEncoding v);

// Identical in memory and on the wire (28 bytes).
struct Sun {
  Float3 direction{};
  Float3 color{};
  float intensity = 0.0f;
  bool operator==(const Sun&) const = default;
};
static_assert(sizeof(Sun) == 28);

// Post-processing settings of a profile. Every value travels bit for bit; the member
// initialisers are the values a reader fills in for a field it does not find.
struct PostProcess {
  uint8_t tonemap = 0;
  float exposure = 1.0f;
  std::optional<float> exposure_min;
  std::optional<float> exposure_max;
  float exposure_rate = 1.0f;
  float exposure_compensation = 0.0f;
  float bloom_scale = 0.0f;
  float bloom_threshold = 0.0f;
  float bloom_exponent = 0.0f;
  float film_contrast = 1.0f;
  float film_brightness = 0.0f;
  float film_desaturation = 0.0f;
  Float3 light_tint{0.0f, 0.0f, 0.0f};
  Float3 dark_tint{0.0f, 0.0f, 0.0f};
  float gamma = 2.2f;
  std::optional<uint32_t> lut;
  float film_slope = 0.0f;
  float film_toe = 0.0f;
  float film_shoulder = 0.0f;
  float film_black_clip = 0.0f;
  float film_white_clip = 0.0f;
  float vignette = 0.0f;
  Float3 mid_tint{1.0f, 1.0f, 1.0f};
  float mid_start = 0.0f;
  float mid_end = 1.0f;
  float dark_feather = 0.0f;
  float light_feather = 0.0f;
  Float3 contrast{1.0f, 1.0f, 1.0f};
  Float3 saturation{1.0f, 1.0f, 1.0f};
  Float3 color_temp{1.0f, 1.0f, 1.0f};
  Float3 bleach{0.0f, 0.0f, 0.0f};
  float curve_shoulder = 0.0f;
  float curve_linear = 0.0f;
  float curve_linear_angle = 0.0f;
  float curve_toe = 0.0f;
  float curve_toe_numerator = 0.0f;
  float curve_toe_denominator = 0.0f;
  bool operator==(const PostProcess&) const = default;
};

// One named lighting setup. The member initialisers give the default profile.
struct LightingProfile {
  std::string name = "map";
  std::optional<uint32_t> lightmap;  // position in the level's lightmaps
  std::optional<uint32_t> sky;       // position in the level's skies
  Float3 lightmap_scale{1.0f, 1.0f, 1.0f};
  Float3 ambient{0.0f, 0.0f, 0.0f};
  std::optional<Sun> sun;
  float light_scale = 1.0f;
  Float3 fog_color{0.55f, 0.65f, 0.8f};
  float fog_density = 0.0035f;
  // Nine RGB spherical-harmonic coefficients, bands 0 to 2.
  std::optional<std::array<Float3, 9>> sky_ambient;
  std::optional<PostProcess> post;
  std::optional<float> fog_start;
  std::optional<float> fog_end;
  std::optional<float> fog_max;
  FogMode fog_mode = FogMode::Exp;
  std::optional<float> fog_height_falloff;
  SunUnits sun_units = SunUnits::Legacy;
  std::optional<uint8_t> sun_shadow_channel;
  bool sun_baked = false;
  std::optional<float> fog_height_bottom;
  std::optional<float> fog_height_top;
  std::optional<uint32_t> variants;

  // The profile named "map" that a level without profiles gets.
  static LightingProfile default_profile() { return LightingProfile{}; }
  bool operator==(const LightingProfile&) const = default;
};

// A derived area light: the same 52 bytes in memory and in the file.
struct BakedLight {
  Float3 position{};
  Float3 normal{};
  Float3 color{};
  float intensity = 0.0f;
  float range = 0.0f;
  float area = 0.0f;
  uint32_t material = 0;
  bool operator==(const BakedLight&) const = default;
};
static_assert(sizeof(BakedLight) == 52);

struct LightShape {
  struct Point {
    bool operator==(const Point&) const = default;
  };
  struct Spot {
    Float3 dir{};
    float inner_cos = 0.0f;
    float outer_cos = 0.0f;
    bool operator==(const Spot&) const = default;
  };
  std::variant<Point, Spot> value;
  bool operator==(const LightShape&) const = default;
};

struct Falloff {
  struct Smooth {
    bool operator==(const Smooth&) const = default;
  };
  struct SourceQuadratic {
    float c = 0.0f;
    float l = 0.0f;
    float q = 0.0f;
    float fifty = 0.0f;
    float hundred = 0.0f;
    bool operator==(const SourceQuadratic&) const = default;
  };
  struct Iw3 {
    float radius = 0.0f;
    bool operator==(const Iw3&) const = default;
  };
  std::variant<Smooth, SourceQuadratic, Iw3> value;
  bool operator==(const Falloff&) const = default;
};

// "Smooth", "SourceQuadratic { c: 1.0, l: 0.0, ... }", "Iw3 { radius: 2.5 }".
std::string to_string(const Falloff& f);

struct PunctualLight {
  Float3 pos{};
  Float3 color{};
  float intensity = 0.0f;
  float radius = 0.0f;
  LightShape shape;
  bool baked = false;
  std::optional<uint8_t> shadow_channel;
  Falloff falloff;
  std::optional<uint32_t> variants;
  std::optional<uint32_t> variants_not;
  bool operator==(const PunctualLight&) const = default;
};

struct ProbeParallax {
  struct Box {
    Float3 lo{};
    Float3 hi{};
    bool operator==(const Box&) const = default;
  };
  struct Sphere {
    float radius = 0.0f;
    bool operator==(const Sphere&) const = default;
  };
  std::variant<Box, Sphere> value;
  bool operator==(const ProbeParallax&) const = default;
};

struct ReflectionProbe {
  Float3 pos{};
  Box3 influence;
  std::optional<ProbeParallax> parallax;
  uint32_t cubemap = 0;  // position in the level's cube maps
  int32_t priority = 0;
  float fade = 0.0f;
  float intensity = 0.0f;
  bool operator==(const ReflectionProbe&) const = default;
};

struct FogVolume {
  Box3 bounds;
  Float3 color{};
  float depth = 0.0f;
  std::optional<uint32_t> variants;
  std::optional<uint32_t> variants_not;
  bool operator==(const FogVolume&) const = default;
};

// Cell (x, y, z) of every image is texel (z * dims.y + y) * dims.x + x.
struct BakedLightGrid {
  BakedImage ambient;
  BakedImage directional;
  BakedImage direction;
  std::optional<std::array<BakedImage, 6>> faces;
  std::optional<BakedImage> sun_visibility;
  Float3 origin{};
  Float3 step{};
  std::array<uint32_t, 3> dims{};
  float gain = 1.0f;
  GridKind kind = GridKind::AmbientDirectional;
  LightmapEncoding encoding = LightmapEncoding::LinearHdr;
  bool operator==(const BakedLightGrid&) const = default;
};

struct BakedSkyVis {
  BakedImage image;
  Float3 origin{};
  float step = 0.0f;
  std::array<uint32_t, 3> dims{};
  bool operator==(const BakedSkyVis&) const = default;
};

struct StyledLayer {
  BakedImage color;
  uint8_t style = 0;
  bool operator==(const StyledLayer&) const = default;
};

// One lightmap page.
struct BakedLightmap {
  BakedImage color;
  std::optional<std::array<BakedImage, 3>> l1;  // red, green, blue
  std::optional<BakedImage> sun_visibility;
  std::optional<std::array<BakedImage, 3>> bump;
  std::vector<StyledLayer> styles;
  float gain = 0.0f;
  LightmapEncoding encoding = LightmapEncoding::LinearHdr;
  bool operator==(const BakedLightmap&) const = default;
};

namespace file {

// What a lighting section decodes to; empty when a level has no lighting section.
struct Lighting {
  std::vector<LightingProfile> profiles;
  std::vector<BakedLight> lights;
  std::optional<BakedLightGrid> light_grid;
  std::optional<BakedSkyVis> sky_vis;
  std::vector<ReflectionProbe> probes;
  std::vector<PunctualLight> punctual_lights;
  std::vector<FogVolume> fog_volumes;
  std::vector<std::string> light_styles;
  bool operator==(const Lighting&) const = default;
};

}  // namespace file

// The lighting members of a level as the encoder reads them, wherever they are held.
struct LightingView {
  std::span<const LightingProfile> profiles;
  std::span<const BakedLight> lights;
  const BakedLightGrid* light_grid = nullptr;
  const BakedSkyVis* sky_vis = nullptr;
  std::span<const ReflectionProbe> probes;
  std::span<const PunctualLight> punctual_lights;
  std::span<const FogVolume> fog_volumes;
  std::span<const std::string> light_styles;
};

LightingView view_of(const file::Lighting& l);

// The lighting members of a level model (`BakedLevel`), which bears the same names.
template <typename Level>
LightingView lighting_of(const Level& l) {
  LightingView v;
  v.profiles = l.profiles;
  v.lights = l.lights;
  v.light_grid = l.light_grid ? &*l.light_grid : nullptr;
  v.sky_vis = l.sky_vis ? &*l.sky_vis : nullptr;
  v.probes = l.probes;
  v.punctual_lights = l.punctual_lights;
  v.fog_volumes = l.fog_volumes;
  v.light_styles = l.light_styles;
  return v;
}

namespace codec {

// The whole `lighting` section payload (schema version 2). Does not fail.
std::vector<uint8_t> lighting_encode(const LightingView& level);
std::vector<uint8_t> lighting_encode(const file::Lighting& level);

// Reads a lighting payload of schema version 0 to 2; throws tesk::Error.
file::Lighting lighting_decode(std::span<const uint8_t> bytes);

// The whole `lightmaps` section payload (schema version 0). Does not fail.
std::vector<uint8_t> lightmaps_encode(std::span<const BakedLightmap> pages);

// Throws tesk::Error.
std::vector<BakedLightmap> lightmaps_decode(std::span<const uint8_t> bytes);

// Stored code to enumeration; throw "unknown light grid kind {}" / "unknown lightmap
// encoding {}".
GridKind grid_kind_in(uint8_t code);
LightmapEncoding lightmap_encoding_in(uint8_t code);

}  // namespace codec
}  // namespace tesk
