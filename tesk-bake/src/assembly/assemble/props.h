// The prop pass: prop models into the level's props section with reversed winding and
// detail levels, collision meshes into collision models, placements into props and
// instance colliders.
#pragma once

#include <array>
#include <vector>

#include "geometry/props.h"
#include "scene/ir/scene.h"
#include "sim/types.h"

namespace tesk_bake::bake::report {
struct Report;
}

namespace tesk_bake::assemble {

struct PropPass {
  tesk::BakedProps props;
  std::vector<tesk::BakedCollisionModel> collision_models;
  std::vector<tesk::BakedCollider> colliders;  // appended after the jobs' colliders
};

// A rotation given by its columns in scene axes, as a unit quaternion (x, y, z, w) in
// level axes; the identity when the matrix gives none.
std::array<float, 4> level_quaternion(const std::array<tesk::Vec3, 3>& columns);

// Takes the scene's props.
PropPass props_of(ir::Scene& scene, bake::report::Report& report);

}  // namespace tesk_bake::assemble
