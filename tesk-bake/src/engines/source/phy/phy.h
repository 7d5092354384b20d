// The collision file of a studio model (.phy): its solids' convex pieces as point sets,
// the solid each piece came from, and the names, surface property and mass its text
// section gives. Pure: bytes in, a model or an error out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engines/source/readers/cursors.h"

namespace tesk_bake::source::phy {

struct PhyModel {
  // Solid by solid, each in tree order (left before right); at least 4 points per piece,
  // ascending by their index in the file, in map axes and units.
  std::vector<std::vector<Vec3>> pieces;
  std::vector<uint32_t> piece_solid;  // one per piece
  std::vector<std::optional<std::string>> solid_names;  // one per solid, lower case
  std::optional<std::string> surface_prop;  // lower case
  std::optional<float> mass;
};

// Pieces over all solids of one file; a file holding more fails "too many convex pieces"
// at the next node.
inline constexpr size_t MAX_PIECES = 256;

// The state of one solid's walk: the pieces of the whole file so far and how many more
// nodes this solid may visit (its surface size / 28), so that a tree whose children
// share nodes fails "ledge tree too large" instead of being walked without end.
struct Walk {
  std::vector<std::vector<Vec3>>& pieces;
  uint64_t nodes_left = 0;
};

// Walks the ledge tree of `surface` (a solid's surface data) from the node at `node`,
// appending each ledge of at least 4 distinct points to `w.pieces`. Fails with "ledge
// tree too deep", "too many convex pieces", "ledge tree too large", "right node
// overflow", "ledge offset overflow", "ledge points behind the ledge", "ledge with {}
// triangles", "ledge with too many points" or "truncated".
void walk(std::span<const uint8_t> surface, int64_t node, uint32_t depth, Walk& w);

// The whole file. Fails with "truncated", "phy header size {}", "phy with {} solids",
// "phy solid size {}", "truncated solid", "not a VPHY solid", "bad ledge tree root",
// "no convex pieces" or a walk's error; a text section that does not parse only drops
// the names, surface property and mass.
PhyModel load(std::span<const uint8_t> bytes);

}  // namespace tesk_bake::source::phy
