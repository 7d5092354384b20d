// The map's light grid and fog lump as level-form lighting records.
#pragma once

#include <optional>
#include <vector>

#include "core/vec.h"
#include "engines/q3/readers/bsp.h"
#include "engines/q3/readers/shader.h"
#include "lighting/lighting.h"

namespace tesk_bake::bake::report {
struct Report;
}

namespace tesk_bake::q3::scene {

// The light direction of a cell's two angle bytes, level axes, unit or zero.
tesk::Vec3 grid_direction(uint8_t elevation, uint8_t azimuth);

// None when the lump does not match the world box at this grid size exactly.
std::optional<tesk::BakedLightGrid> light_grid(const bsp::Bsp& bsp, tesk::Vec3 grid_size);

// One volume per fog record, coloured by its shader's fogparms (black, depth 1 without).
std::vector<tesk::FogVolume> fog_volumes(const bsp::Bsp& bsp, const shader::ShaderSet& shaders,
                                         bake::report::Report& report);

}  // namespace tesk_bake::q3::scene
