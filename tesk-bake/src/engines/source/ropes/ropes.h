// Cables and ropes of a Source map: each "move_rope"/"keyframe_rope" whose NextKey names
// another rope point becomes a sagging six-sided tube on the world model, lit once at
// its middle.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "engines/source/props/props.h"
#include "readers/entities/entities.h"

namespace tesk_bake::source::ropes {

// The rope's material name: lower case, a leading "materials/" and every trailing
// ".vmt" dropped; "cable/cable" when nothing is left to name.
std::string material_name(std::string_view value);

// Segments of a span from its "Subdiv" value: min(4 s + 4, 32), 12 when unreadable.
uint32_t segments(std::optional<float> subdiv);

// Every span hung as one face of the world model with a synthetic provenance row; spans
// touching the room's box (map axes, bounds included) and spans whose material or tube
// comes out empty are dropped. One note counts the spans and those naming no point.
void add_ropes(const bsp::Bsp& map, const vfs::SourceVfs& vfs, const std::vector<q3::entities::RawEntity>& entities,
               scene::MaterialTable& materials, scene::TextureCache& textures, ir::SceneModel& world,
               const std::optional<std::pair<Vec3, Vec3>>& room, const std::optional<props::Sun>& sun,
               bake::report::Report& report, ir::Provenance& symbols);

}  // namespace tesk_bake::source::ropes
