// The trace form of a level collider.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "trace/math.h"
#include "trace/mesh.h"

namespace tesk_trace {

// A point p is behind (inside) when dot(normal, p) - distance <= 0.
struct Plane {
  Vec3 normal;
  float distance = 0;
  bool operator==(const Plane&) const = default;
};

// Convex solid: the intersection of the planes' back half-spaces.
struct Planes {
  std::vector<Plane> planes;
};

struct Mesh {
  std::shared_ptr<const MeshShape> shape;
};

// A collision model placed in the level: a model point p lands at
// position + rotate(rotation, scale * p).
struct Instance {
  Vec3 position;
  Vec3 scale{1, 1, 1};
  Quat rotation;  // unit length, or not finite: then the instance is never hit
  std::shared_ptr<const MeshShape> model;
};

using Shape = std::variant<Planes, Mesh, Instance>;

struct Collider {
  std::optional<uint32_t> variants;
  std::optional<uint32_t> variants_not;
  Shape shape;
  std::optional<uint32_t> breakable;
  std::optional<uint32_t> door;
  std::optional<uint32_t> source;
  std::optional<uint32_t> material;
  std::optional<uint32_t> gametypes;
  Aabb bounds;
  uint8_t ladder = 0;
  uint8_t water = 0;
  uint8_t playerthrough = 0;
  uint8_t shootthrough = 0;
  uint8_t projectilethrough = 0;
  uint8_t enabled = 1;
  uint8_t surface = 0;  // footstep surface: 0 concrete, 1 metal, 2 wood
};

// Whether a collider exists for a query standing for these game types and variants.
inline bool present_for(const Collider& c, std::optional<uint32_t> gametypes, uint32_t variants) {
  if (gametypes && c.gametypes && (*gametypes & *c.gametypes) == 0) return false;
  if (c.variants && (*c.variants & variants) == 0) return false;
  if (c.variants_not && (*c.variants_not & variants) != 0) return false;
  return true;
}

}  // namespace tesk_trace
