// The lights of a Source map as level lighting: numeric light keys, the sun of a
// "light_environment", the 64 light-style patterns, and the compiled world lights as
// punctual lights. Pure functions of the parsed map and its entity records.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engines/source/bsp/bsp.h"
#include "lighting/lighting.h"
#include "readers/entities/entities.h"
#include "readers/entities/light_value.h"

namespace tesk_bake::source::lights {

using q3::entities::RawEntity;

// Linear RGB times brightness; on HDR maps the key + "HDR" value with its scale wins.
std::optional<tesk::Vec3> linear_light(const RawEntity& e, std::string_view key, bool hdr);

// The default table: all "m" but styles 1 to 12 and 63.
std::vector<std::string> light_styles();
// Styles 32 to 62 taken from the "light*" entities at their world lights.
std::vector<std::string> light_styles_of(const bsp::Bsp& map, std::span<const RawEntity> entities);

// One world light as a baked point or spot light; none for other kinds and dark lights.
std::optional<tesk::PunctualLight> punctual_of(const bsp::WorldLight& light);
// The world lights whose style is not switched off.
std::vector<tesk::PunctualLight> punctual_lights(const bsp::Bsp& map, std::span<const std::string> styles);

// The sun of a sun entity in level axes, colour scaled to a largest channel of 1.
std::optional<tesk::Sun> sun_of(const RawEntity& e, bool hdr);

}  // namespace tesk_bake::source::lights
