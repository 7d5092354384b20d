// Whether the sun reaches each lightmap texel and each light-grid cell, stored as grey
// planes beside the lightmap page and the light grid.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/vec.h"

namespace tesk {
struct BakedLevel;
}
namespace tesk_trace {
struct World;
}
namespace tesk_bake::bake::report {
struct Report;
}

namespace tesk_bake::bake::sunvis {

// Switches off the colliders sunlight passes (sky, nodraw, glass breakables) that are
// on, in collider order, and returns exactly those; the caller switches them back on.
std::vector<uint32_t> open_the_sky(const tesk::BakedLevel& level, tesk_trace::World& world);

// Four directions about 1.5 degrees around the unit sun direction `d`.
std::array<tesk::Vec3, 4> cone(tesk::Vec3 d);

// The unit direction toward the sun of the first profile that has one.
std::optional<tesk::Vec3> sun_direction(const tesk::BakedLevel& level);

// The byte of `misses` cone rays of four that reach the sun: 0, 64, 128, 191 or 255.
uint8_t traced_value(uint32_t misses);

// The plane of the first lightmap page, when it has none yet.
void bake(tesk::BakedLevel& level, tesk_trace::World& world, report::Report& report);
// The plane of the light grid, when it has none yet.
void bake_grid(tesk::BakedLevel& level, tesk_trace::World& world, report::Report& report);

}  // namespace tesk_bake::bake::sunvis
