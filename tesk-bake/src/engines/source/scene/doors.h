// Doors and movers of Source brush entities as level records, from their keys and the
// box of their brush model.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engines/source/bsp/bsp.h"
#include "readers/entities/entities.h"
#include "sim/types.h"

namespace tesk_bake::source::scene {

// The level-axes direction of "movedir" (pitch, yaw): +x when unreadable, zero when
// degenerate.
tesk::Vec3 move_direction(const q3::entities::RawEntity& e);

// A func_door (slide) or func_door_rotating (swing) whose box is its model's moved by
// its "origin" (level axes); nothing for other classes, a door that does not move, or a
// rotating door without an origin.
std::optional<tesk::BakedDoor> door_of(const q3::entities::RawEntity& e, const bsp::Model& model);

// A func_rotating or func_movelinear placed at `origin` (level axes); nothing for
// other classes and a linear mover with no distance or direction.
std::optional<tesk::BakedMover> mover_of(const q3::entities::RawEntity& e, const bsp::Model& model, tesk::Vec3 origin);

// A trigger_once or trigger_multiple whose touch or trigger output opens `target`.
struct OpenTrigger {
  std::string target;  // as written, trimmed; may be empty
  tesk::Vec3 lo, hi;   // level axes
  bool filtered = false;
  bool operator==(const OpenTrigger&) const = default;
};

// Over the whole entity list, in entity and output order; `models` are the map's models.
std::vector<OpenTrigger> door_open_triggers(std::span<const q3::entities::RawEntity> entities,
                                            std::span<const bsp::Model> models);

}  // namespace tesk_bake::source::scene
