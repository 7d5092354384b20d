// Authored Source 2 lights (light_omni, light_spot and their kin) as the level's punctual
// lights: point or spot shape, position and direction in level axes, a linear colour,
// an intensity in candela, a range, the baked shadow channel of stationary lights and
// whether their direct light is already in the lightmap.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "engines/source2/scene/entities/entities.h"
#include "lighting/lighting.h"

namespace tesk_bake::source2::lights {

// One light per accepted entity, in entity order: a light class, not disabled, with a
// direct-light mode, three origin numbers and a finite intensity above 0. Never fails.
std::vector<tesk::PunctualLight> load(const std::vector<entities::RawEntity>& entities);
// 3 with a baked shadow index of 0 or more, else "directlight" when it is 0..3, else 2
// for light_barn, light_rect and light_omni2 and 1 for the rest.
uint8_t direct_light(const entities::RawEntity& entity);
// The luminous intensity the brightness keys give, `half_angle` the outer cone's
// half-angle in radians (π or more: no cone).
float candela(const entities::RawEntity& entity, double half_angle);
// The trimmed value as a signed decimal with an optional sign, digits only; none when
// absent, malformed or past 64 bits.
std::optional<int64_t> i64_of(const entities::RawEntity& entity, std::string_view key);

}  // namespace tesk_bake::source2::lights
