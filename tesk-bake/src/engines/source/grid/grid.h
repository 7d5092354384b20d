// The light grid of a Source map: a regular grid of ambient cubes sampled from the
// map's leaf ambient lighting over a box, empty cells flood-filled from their filled
// neighbours, in level axes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "engines/source/readers/cursors.h"
#include "scene/ir/capture.h"

namespace tesk_bake::source::bsp {
struct Bsp;
}

namespace tesk_bake::source::grid {

// Cells per axis for an extent at spacing `d`: 2 for none, else min(ceil, 4096) + 1.
uint32_t cell_count(float extent, float d);

// The spacing from 64 up, doubled while the grid would pass 2,000,000 cells or 16,384
// cells across level y × z, and the counts (level x, y, z) for the extents of a box.
std::pair<float, std::array<uint32_t, 3>> layout(float ex, float ey, float ez);

// The grid over the box between corners `a` and `b` (map axes, any order), or nothing
// when the map has no ambient samples and no leaf cube, or a corner is not finite.
std::optional<ir::GridCubeVolume> light_grid_cube(const bsp::Bsp& map, const Vec3& a, const Vec3& b);

}  // namespace tesk_bake::source::grid
