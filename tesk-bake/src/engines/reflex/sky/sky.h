// The gradient sky of a Reflex map: the "sky." settings of its WorldSpawn entity, the
// cube map they render to, and that cube served to assembly as the frontend's sky.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "engines/reflex/map/map.h"
#include "images/cubemap/cubemap.h"
#include "scene/ir/sky_source.h"

namespace tesk_bake::reflex::sky {

using Rgb = std::array<float, 3>;

struct SkyParams {
  Rgb top{0.2f, 0.36f, 0.62f};
  Rgb horizon{0.62f, 0.7f, 0.8f};
  Rgb bottom{0.18f, 0.17f, 0.16f};
  Rgb sun_colour{1.0f, 0.95f, 0.85f};
  float sun_size = 8, sun_sharpness = 8;
  float time_of_day = 13;  // hours
  float sky_angle = 0;     // sun azimuth, degrees

  // The settings of the WorldSpawn entity (names ignore ASCII case, the first match
  // decides); every field keeps its default without an entity or a usable value.
  static SkyParams of(const std::optional<map::Entity>& worldspawn);
  // The gradient with its sun at face size `n`, through `Cube::from_faces`.
  cubemap::Cube cube(uint32_t n) const;
};

// The colour property decoded from sRGB when it is a Colour (else `fallback`), times
// the intensity property (negative or NaN: 0; missing: 1).
Rgb scaled(const map::Entity& entity, std::string_view colour, std::string_view intensity, const Rgb& fallback);

// A Colour value's red, green and blue bytes (the top byte ignored) as linear light.
Rgb linear_of(uint32_t argb);

struct Sky final : ir::SkySource {
  std::optional<cubemap::Cube> cube;

  // Never proposes another sky.
  std::optional<std::pair<std::string, float>> pick(bool want_day, std::string_view current) const override;
  // A copy of the cube, halved while its face is larger than `max_face` (0: no
  // limit). Fails with "{name}: no sky was rendered for this map" without one.
  cubemap::Cube load(std::string_view name, uint32_t max_face) const override;
};

}  // namespace tesk_bake::reflex::sky
