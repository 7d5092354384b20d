// Battlefront II collision: meshes ("coll": positions and a BSP tree whose leaves are
// convex polygons) and primitives ("prim": spheres, cylinders and boxes), each with
// the mask of what it stops.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/vec.h"
#include "assembly/hull/tools.h"
#include "engines/swbf2/ucfb/ucfb.h"
#include "engines/swbf2/vfs/vfs.h"
#include "scene/ir/model.h"
#include "engines/swbf2/world/world.h"

namespace tesk_bake::swbf2::collision {

inline constexpr unsigned PRIMITIVE_SIDES = 8;
inline constexpr unsigned MAX_TREE_DEPTH = 64;
inline constexpr float MIN_RADIUS = 0.001f;
inline constexpr hull::MergeLimits MERGE_LIMITS{512, 4, 0.5f, 1024, 0.0001f};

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

// What a placement takes from its class, read once per class: the collision mesh's
// model-space points and triangles (when the mesh stops anything) and the corner points
// of each stopping primitive, in file order.
struct ClassShapes {
  struct Piece {
    std::vector<tesk::Vec3> points;
    uint8_t mask = 255;
  };
  std::optional<Piece> mesh;
  std::vector<hull::Tri> triangles;  // the mesh's leaves fanned out
  std::vector<Piece> primitives;
};

ClassShapes class_shapes(const vfs::Level& level, std::optional<uint32_t> mode_layer, std::string_view class_name);

// One placement of a class with a prop: its collision mesh and primitives become hulls
// of `world` in world position (q = s·P·(R·p + t)), all under one provenance row made
// even when no hull follows. Returns the number of hulls added.
size_t place(const ClassShapes& shapes, const world::Rows& rotation, tesk::Vec3 position, uint32_t prop_instance,
             float scale, ir::SceneModel& world, ir::SymCtx& ctx);
// The same with the class read afresh.
size_t place(const vfs::Level& level, std::optional<uint32_t> mode_layer, std::string_view class_name,
             const world::Rows& rotation, tesk::Vec3 position, uint32_t prop_instance, float scale,
             ir::SceneModel& world, ir::SymCtx& ctx);

}  // namespace tesk_bake::swbf2::collision
