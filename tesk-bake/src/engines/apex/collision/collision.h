// World collision of an Apex map: the triangles of a model's collision tree, classified
// into the level's collider flags and gathered into cells of a size-graded grid, one
// triangle-mesh collider per cell. `Cell` is the triangle accumulator that model
// collision shares.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/vec.h"
#include "engines/apex/bsp/bsp.h"
#include "scene/ir/model.h"
#include "scene/report/report.h"

namespace tesk_bake::apex::collision {

// Triangles over vertices stored once each, found by their exact bits (0.0 and -0.0
// apart).
struct Cell {
  std::vector<tesk::Vec3> vertices;
  std::vector<uint32_t> indices;

  // Appends one triangle, corners in order.
  void push(const tesk::Vec3& a, const tesk::Vec3& b, const tesk::Vec3& c);

 private:
  // Open addressing from a vertex's bits to its index + 1 (0: empty), at most half full.
  std::vector<uint32_t> slots_;
  uint32_t index_of(const tesk::Vec3& v);
};

// The collider flags of a contents value, or none for a triangle that blocks nothing.
std::optional<uint32_t> flags_of(uint32_t contents);

// One collider per non-empty cell of model `model`'s tree, sorted by flags, the first
// vertex's bits, the index count, then the cell. For model 0 the tree, dropped-triangle
// and cell lines go to `report`, only on success. Fails as `bvh::Model::of` and the walk.
std::vector<ir::MeshCollider> model_colliders(const bsp::Rbsp& bsp, size_t model, bake::report::Report& report);

}  // namespace tesk_bake::apex::collision
