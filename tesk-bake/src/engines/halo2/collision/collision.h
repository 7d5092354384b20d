// Halo 2 collision BSPs: winged-edge surfaces walked into polygons, oriented by their
// planes and merged per surface key into the scene's thin convex hulls.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "core/vec.h"
#include "engines/halo2/cache/cache.h"
#include "scene/ir/model.h"

namespace tesk_bake::halo2::collision {

struct CollisionSurface {
  uint16_t plane = 0;  // low 15 bits index the planes, the top bit flips the normal
  uint16_t first_edge = 0;
  int16_t material = -1;
  uint8_t flags = 0;  // 16: left out; 4: carried into the surface key
  uint8_t breakable = 0;
};

struct Bsp {
  cache::Block planes;    // 16-byte elements
  cache::Block surfaces;  // 8
  cache::Block edges;     // 12
  cache::Block vertices;  // 16

  std::optional<CollisionSurface> surface(uint32_t i) const;
  std::optional<tesk::Vec3> normal(uint16_t plane) const;
  std::vector<tesk::Vec3> points() const;
  // Surface i's vertices in walking order; none when the walk does not close or gives
  // fewer than three vertices.
  std::optional<std::vector<int32_t>> loop_of(uint32_t i) const;
  // The same walk drawing its steps from `budget`; an exhausted budget gives none.
  std::optional<std::vector<int32_t>> loop_of(uint32_t i, uint64_t& budget) const;
};

Bsp read(cache::Ref ref, uint64_t planes, uint64_t surfaces, uint64_t edges, uint64_t vertices);
// The same, with the blocks where `layout` puts them.
Bsp read(cache::Ref ref, const cache::CollisionBspLayout& layout);

// Hulls of every surface, grouped by ascending key; `key_of` maps a surface's material
// to its collider flags. Open or out-of-range loops are added to `unclosed`. A sound
// BSP walks each edge twice in all; the walks share a budget of a few times that, so
// hostile surfaces that each wander the whole edge list cannot take quadratic time.
std::vector<tesk_bake::ir::Hull> hulls(const Bsp& bsp, const std::function<uint32_t(int16_t)>& key_of,
                                       uint64_t& unclosed, float scale);

// A copy moved by three rows of four; the material word is cleared.
tesk_bake::ir::Hull transform(const tesk_bake::ir::Hull& hull, const std::array<float, 12>& m);

}  // namespace tesk_bake::halo2::collision
