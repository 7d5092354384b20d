// Damage volumes from point clouds, built on the hull tools.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "core/vec.h"
#include "sim/types.h"

namespace tesk_bake::hull {

// A damage volume from a point cloud (level axes): its bounds, and the hull planes
// unless the shape is an axis-aligned box. None (the name dropped) for fewer than 4
// points, a box thinner than 0.001 on an axis, or a hull of 3 planes or fewer.
std::optional<tesk::BakedHurtVolume> hurt_volume(std::string name, tesk::HurtKind kind,
                                                 std::span<const tesk::Vec3> points);

}  // namespace tesk_bake::hull
