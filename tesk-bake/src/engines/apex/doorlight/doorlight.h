// Doors lent the baked light of the floor under them: each door finds the lit world
// triangle below its centre (or the nearest within 256 units) and takes its lightmap
// tile, its vertices the floor's lightmap coordinates at their own x and y.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "scene/ir/model.h"

namespace tesk_bake::apex::doorlight {

using Xy = std::array<float, 2>;

// One candidate floor of a door.
struct Floor {
  uint32_t door = 0;
  std::array<Xy, 3> corners{};
  std::array<Xy, 3> uv{};
  float distance = 0;  // from the door's centre, 0 over the triangle
  float height = 0;    // of the floor under that point
  uint32_t tile = 0;
};

// Barycentric weights of `p` for the triangle's corners; none when its doubled area is
// below 1e-9.
std::optional<std::array<float, 3>> weights(const std::array<Xy, 3>& corners, Xy p);

// The point on the triangle's edges nearest to `p` (the earlier edge on a tie).
Xy nearest_on(const std::array<Xy, 3>& corners, Xy p);

// Rewrites the faces of every door that finds a floor; returns how many did.
size_t light_doors(const ir::SceneModel& world, std::span<ir::SceneModel> doors);

}  // namespace tesk_bake::apex::doorlight
