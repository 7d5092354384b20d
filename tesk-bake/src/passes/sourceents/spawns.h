// Spawn points of Source-family maps, from entity records alone, read the way the
// games read them, so every Source-family baker takes the same spawns from a map.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/vec.h"
#include "readers/entities/entities.h"
#include "sim/types.h"

namespace tesk_bake::bake::report {
struct Report;
}

namespace tesk_bake::bake::sourceents {

// A spawn point in level axes, or nothing for other classes, disabled ones and ones
// without an origin. "origin" and "angles" are read as the game reads vectors
// (`game_vec3`); each value that needed it adds to `notes`, when given, the line
// "{entity} {key} {value} read as {x} {y} {z}".
std::optional<tesk::Spawn> spawn_of(const q3::entities::RawEntity& e, std::vector<std::string>* notes = nullptr);

// The notes `spawn_of` gave, into the report: the first 16, then a count of the rest.
void note_spawn_values(std::vector<std::string>& notes, bake::report::Report& report);

// A vector as the game reads one: the value's white-space separated pieces in order,
// each read as far as it parses as a number (0 when no number starts it), pieces past the
// third ignored and missing ones 0. `exact` is false when a piece was read only in part
// or not at all, or fewer than three were given.
struct GameVec3 {
  tesk::Vec3 v{};
  bool exact = true;
};
GameVec3 game_vec3(std::string_view value);

// `s` without the spaces, tabs and line ends around it, as the game trims key values.
std::string_view trim_space(std::string_view s);

}  // namespace tesk_bake::bake::sourceents
