// Battlefront II placements as entities: the property names known by their hashes, a
// placement as a key/value record, the gameplay role of a class, and the named paths
// of the map's path chunks that place team spawns.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/vec.h"
#include "engines/swbf2/cfg/cfg.h"
#include "engines/swbf2/world/world.h"
#include "readers/entities/entities.h"

namespace tesk_bake::swbf2::entity {

inline constexpr std::string_view KNOWN_KEYS[] = {"AmbientSound", "CaptureRegion", "ClassLabel", "ClassParent",
                                                  "GeometryName", "Label",         "Layer",      "MaxHealth",
                                                  "Name",         "Radius",        "SpawnPath",  "Team"};

// Name hash to the key's name in lower case.
using KnownKeys = std::map<uint32_t, std::string>;

enum class EntityRole : uint8_t { None = 0, ControlZone = 1, Flag = 2, Pickup = 3, Effect = 4 };

// A point of a path, mirrored along z into the frame of world placements: rotation
// (x, y, z, w) and position in game metres.
struct PathNode {
  std::array<float, 4> rotation{0, 0, 0, 1};
  tesk::Vec3 position;
  bool operator==(const PathNode&) const = default;
};

// Lower-case path name to its nodes in file order.
using PathNodes = std::map<std::string, std::vector<PathNode>>;

KnownKeys known_keys();

// classname, targetname, layer, origin and (when present) size, then the properties by
// their known name or "prop_{:08x}"; the first value of a key is kept and later ones go
// to `repeats` in order.
q3::entities::RawEntity raw(const world::Placed& placement, const KnownKeys& keys);

// Only "com_" classes (in any case) have a role; the first word found decides.
EntityRole role(std::string_view class_name);

// Adds every named path with usable nodes in the node's subtree, parents before
// children; a name already in `out` keeps its nodes.
void collect_paths(cfg::Node node, PathNodes& out);

}  // namespace tesk_bake::swbf2::entity
