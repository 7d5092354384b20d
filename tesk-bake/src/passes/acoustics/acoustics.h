// The acoustics pass: door teams, rooms with decay and damping, and the level's
// acoustic record.
#pragma once

#include <span>
#include <vector>

#include "core/progress.h"
#include "passes/acoustics/graph.h"
#include "passes/spawns/spawns.h"

namespace tesk {
struct BakedLevel;
}
namespace tesk_trace {
struct World;
}

namespace tesk_bake::bake::acoustics {

// One door per level door, in door order, with its colliders and team.
std::vector<Door> doors_of(const tesk::BakedLevel& level);

// Groups the graph's probes into rooms and gives each room its values; `index` runs
// again at the end.
void group_rooms(Graph& graph);

// The room values for a mean size (metres) and a mean enclosure.
tesk::BakedAcousticRoom room_of(float size, float enclosure);

// `probes::build`, then the rooms.
Graph build(const tesk_trace::World& world, std::span<const Door> doors, std::span<const tesk::Vec3> spawns,
            const PlayerBox& box, const tesk::Box3& bounds, const tesk::Progress& progress);

// Fills the level's acoustic record and the report's counts and notes.
void bake(tesk::BakedLevel& level, const tesk_trace::World& world, const PlayerBox& box, report::Report& report,
          const tesk::Progress& progress);

}  // namespace tesk_bake::bake::acoustics
