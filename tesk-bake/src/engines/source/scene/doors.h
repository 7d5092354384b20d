// Doors and movers of Source brush entities as level records, from their keys and the
// box of their brush model.
#pragma once

#include <optional>

#include "engines/source/bsp/bsp.h"
#include "readers/entities/entities.h"
#include "sim/types.h"

namespace tesk_bake::source::scene {

// The level-axes direction of "movedir" (pitch, yaw): +x when unreadable, zero when
// degenerate.
tesk::Vec3 move_direction(const q3::entities::RawEntity& e);

// A func_door (slide) or func_door_rotating (swing); nothing for other classes, a door
// that does not move, or a rotating door without an origin.
std::optional<tesk::BakedDoor> door_of(const q3::entities::RawEntity& e, const bsp::Model& model);

// A func_rotating or func_movelinear placed at `origin` (level axes); nothing for
// other classes and a linear mover with no distance or direction.
std::optional<tesk::BakedMover> mover_of(const q3::entities::RawEntity& e, const bsp::Model& model, tesk::Vec3 origin);

}  // namespace tesk_bake::source::scene
