// The collision world of a level: colliders in trace form, a fine and a coarse
// uniform grid over them, the colliders every query tests, the water list, and the
// level's triggers and teleport destinations for the world's users. y is up.
//
// A world is a small per-world part plus a large base shared by reference count and
// copied on first change, so that switching colliders off in one world never changes
// another; door and breakable pieces are switched in private copies and never copy
// the base.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "trace/clip.h"
#include "trace/collider.h"
#include "trace/grid.h"
#include "trace/shared.h"

namespace tesk {
struct BakedCollider;
struct BakedCollisionModel;
struct BakedTrigger;
struct BakedTeleportDest;
}  // namespace tesk

namespace tesk_trace {

constexpr uint32_t NO_SLOT = 0xFFFFFFFF;

struct PushTrigger {
  Vec3 velocity;
};
struct TeleportTrigger {
  uint32_t destination = 0;  // into the world's destinations
};

struct Trigger {
  std::variant<PushTrigger, TeleportTrigger> kind;
  std::optional<uint32_t> gametypes;
  std::optional<uint32_t> variants;
  std::optional<uint32_t> variants_not;
  Aabb box;
};

struct Destination {
  Vec3 position;
  float yaw = 0;  // degrees
};

struct Index {
  Grid fine;                    // cells of 256 refined down to 64
  Grid coarse;                  // cells of 4096
  std::vector<uint32_t> always;  // ascending, tested by every query

  struct Cost {
    bool walk = false;
    float cost = 0;
  };
  // Whether a swept query from `start` to `end` with margins `radius` should walk the
  // grids rather than test all `colliders`, and the estimated cost of the walk.
  Cost worth_it_swept(Vec3 start, Vec3 end, Vec3 radius, size_t colliders) const;
};

struct WorldBase {
  std::vector<Collider> colliders;  // index = level collider number
  std::vector<uint32_t> slots;      // position in the world's `live`, or NO_SLOT
  Index index;
  std::vector<uint32_t> water;  // ascending
};

struct World {
  Shared<WorldBase> base = Shared<WorldBase>::make();
  std::vector<Collider> live;  // private copies of door and breakable pieces
  std::vector<Trigger> triggers;
  std::vector<Destination> destinations;
  std::optional<uint32_t> gametypes;  // of the queries; absent matches every piece
  uint32_t variants = 0;              // of the queries

  static World from_baked_with_models(std::span<const tesk::BakedCollider> colliders,
                                      std::span<const tesk::BakedCollisionModel> models,
                                      std::span<const tesk::BakedTrigger> triggers,
                                      std::span<const tesk::BakedTeleportDest> destinations);

  // Builds the index, slot map, water list and private copies.
  void finish();
  // The base's collider list for replacement, after copying a shared base and
  // dropping everything derived from it; `finish` must follow.
  std::vector<Collider>& colliders_mut();
  // Switches a collider on or off for this world only; out-of-range numbers are ignored.
  void set_enabled(uint32_t index, bool enabled);
  // Whether the point lies inside an enabled water collider.
  bool water_at(Vec3 point) const;

  size_t collider_count() const { return base->colliders.size(); }
  // Collider number i: the private copy when it has one, else the base's; a number
  // past the end is a programming error.
  const Collider& collider(uint32_t i) const;
  const Index& index() const { return base->index; }

 private:
  void own_base();
};

// The trace form of one level collider; `shapes` are the collision models' mesh
// shapes (may be empty).
Collider collider_of_with(const tesk::BakedCollider& collider, std::span<const std::shared_ptr<const MeshShape>> shapes);

// One shape per collision model, in model order.
std::vector<std::shared_ptr<const MeshShape>> mesh_models(std::span<const tesk::BakedCollisionModel> models);

struct RayHit {
  std::optional<uint32_t> collider;
  Vec3 point;
  Vec3 normal;
  float distance = 0;
};

// Sweeps a box (half extents; start and end are bottom-centre points) and reports the
// first contact; epsilon is the distance kept from the planes the sweep stops at.
Trace trace_box(const World& world, Vec3 half_extents, Vec3 start, Vec3 end, float epsilon);

// Casts a segment of `length` along `direction` (normalised inside).
std::optional<RayHit> ray(const World& world, Vec3 origin, Vec3 direction, float length);

// How a query visits the colliders: as the cost test decides, always through the
// grids, or every collider in number order. The two forced routes give the same
// answers; they exist to measure and check one against the other.
enum class Route : uint8_t { Auto, Walk, Every };
Trace trace_box_via(const World& world, Route route, Vec3 half_extents, Vec3 start, Vec3 end, float epsilon);
std::optional<RayHit> ray_via(const World& world, Route route, Vec3 origin, Vec3 direction, float length);

}  // namespace tesk_trace
