// Battlefront II collision: meshes ("coll": positions and a BSP tree whose leaves are
// convex polygons) and primitives ("prim": spheres, cylinders and boxes), each with
// the mask of what it stops.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/vec.h"
#include "engines/swbf2/ucfb/ucfb.h"
#include "engines/swbf2/world/world.h"

namespace tesk_bake::swbf2::collision {

inline constexpr unsigned PRIMITIVE_SIDES = 8;
inline constexpr unsigned MAX_TREE_DEPTH = 64;
inline constexpr float MIN_RADIUS = 0.001f;

struct Mesh {
  std::string name;
  std::vector<tesk::Vec3> positions;  // game metres, model space
  std::vector<std::vector<uint16_t>> leaves;  // 3 or more indices each
  uint8_t mask = 255;
};

struct Primitive {
  enum Kind : uint8_t { Sphere = 0, Cylinder = 1, Box = 2 };
  uint8_t kind = Box;
  tesk::Vec3 size;  // radius, half height; a box's half extents
  world::Rows rotation{1, 0, 0, 0, 1, 0, 0, 0, 1};
  tesk::Vec3 position;
  uint8_t mask = 255;
};

std::optional<Mesh> mesh(const ucfb::Chunk& coll);
// Appends the tree's leaves depth first; walks below MAX_TREE_DEPTH are cut.
void leaves(std::span<const uint8_t> tree, size_t vertex_count, std::vector<std::vector<uint16_t>>& out,
            unsigned depth = 0);
// The primitives with some size above zero, in file order.
std::vector<Primitive> primitives(const ucfb::Chunk& prim);
// A box's corners, or an n-gon prism enclosing a sphere or cylinder, in the parent space.
std::vector<tesk::Vec3> primitive_points(const Primitive& p, unsigned sides);

}  // namespace tesk_bake::swbf2::collision
