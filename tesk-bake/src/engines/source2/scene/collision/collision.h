// Collision of Source 2 physics: convex hulls become hull colliders, triangle meshes
// are welded, have their lips flattened and become mesh cells (world) or merged
// polygon hulls (entities), with collider flags from the collision attributes and
// surfaces, provenance rows and ladder climbs.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "assembly/hull/tools.h"
#include "engines/source2/resources/phys/phys.h"
#include "readers/entities/entities.h"
#include "scene/ir/model.h"
#include "sim/types.h"

namespace tesk_bake::bake::report {
struct Report;
}

namespace tesk_bake::source2::scene {

using Mat3x4 = std::array<std::array<float, 4>, 3>;

struct PhysCounts {
  uint64_t hulls = 0;       // convex hulls pushed
  uint64_t pieces = 0;      // mesh-collider triangles plus polygon hulls
  uint64_t lips = 0;        // lip vertices flattened
  uint64_t coincident = 0;  // polygon hulls dropped as already met
  bool operator==(const PhysCounts&) const = default;
};

// Whether a shape of attribute index `i` becomes collision.
bool keeps(const phys::Phys& phys, size_t attribute);
// The collider flags of a shape with attribute and surface indices.
uint32_t collider_flags(const phys::Phys& phys, const phys::Surfaces& surfaces, size_t attribute, size_t surface,
                        uint32_t extra_flags);

// Adds the collision of one physics resource to `model`; never fails. `owner` is the
// entity's number, -1 for the world.
PhysCounts add_phys(const phys::Phys& phys, const std::optional<Mat3x4>& transform, ir::SceneModel& model,
                    bake::report::Report& report, const std::optional<std::array<float, 3>>& probe,
                    std::string_view name, ir::Provenance& provenance, int32_t owner, const hull::MergeLimits& limits,
                    bool world, const phys::Surfaces& surfaces, std::vector<tesk::BakedClimb>& climbs,
                    uint32_t extra_flags);

// The box of every hull point, then every mesh point, transformed; none without points.
std::optional<std::array<std::array<float, 3>, 2>> phys_bounds(const phys::Phys& phys,
                                                               const std::optional<Mat3x4>& transform);

struct Slide {
  tesk::Vec3 direction;  // level axes, unit
  float distance = 0;
  float wait = 4;
  bool use = false;
  bool operator==(const Slide&) const = default;
};
// The slide of a door over the box of its collision (level axes), or none.
std::optional<Slide> slide_of(const q3::entities::RawEntity& entity, tesk::Vec3 min, tesk::Vec3 max);

}  // namespace tesk_bake::source2::scene
