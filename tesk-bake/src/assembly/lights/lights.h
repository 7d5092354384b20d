// Point lights derived from the level's emissive surfaces: nearby triangles of one
// material that face the same way merge into a cluster, and each cluster becomes one
// light standing just off the surface in free space.
#pragma once

#include <cstdint>
#include <vector>

#include "core/vec.h"

namespace tesk {
struct BakedLevel;
struct BakedLight;
}  // namespace tesk
namespace tesk_trace {
struct World;
}

namespace tesk_bake::lights {

// Most lights one level gets; past it the most powerful stay.
inline constexpr size_t MAX_LIGHTS = 256;
// Triangles join a cluster whose centroid is nearer than this...
inline constexpr float MERGE_DISTANCE = 96;
// ...and whose mean normal agrees with theirs by more than this dot product.
inline constexpr float MERGE_DOT = 0.7f;

struct Cluster {
  uint32_t material = 0;
  tesk::Vec3 position_sum{};  // centroids weighted by area
  tesk::Vec3 normal_sum{};    // triangle normals weighted by area
  float area = 0;

  tesk::Vec3 centroid() const { return position_sum / area; }
  // The normalised normal sum, or straight up when it has no direction.
  tesk::Vec3 normal() const;
};

// The clusters of the emissive, non-sky batches, in creation order.
std::vector<Cluster> clusters(const tesk::BakedLevel& level);

// Where a cluster's light stands: the first of 36 candidate points (off the surface,
// straight down, straight up, 8 to 96 units) where a small box is free, else 8 units
// off the surface.
tesk::Vec3 place(const tesk_trace::World& world, tesk::Vec3 centroid, tesk::Vec3 normal);

// clamp(0.35 * sqrt(area * intensity), 48, 1024).
float radius(float area, float intensity);

// The lights of the level's emissive surfaces, at most MAX_LIGHTS. The level is only
// read and the world only queried.
std::vector<tesk::BakedLight> derive(const tesk::BakedLevel& level, const tesk_trace::World& world);

}  // namespace tesk_bake::lights
