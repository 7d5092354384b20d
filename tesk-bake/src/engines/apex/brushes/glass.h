// The breakable glass panes of an Apex map: each "breachable_glass" brush entity as a
// scene model of its own (its render meshes and one convex hull) and a breakable record
// pointing at it. Other brush entities are only counted by classname.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "core/vec.h"
#include "engines/apex/bsp/bsp.h"
#include "engines/apex/material/material.h"
#include "readers/entities/entities.h"
#include "scene/ir/model.h"
#include "sim/types.h"

namespace tesk_bake::apex::brushes {

struct Glass {
  std::vector<ir::SceneModel> models;  // one per pane, entity order
  std::vector<tesk::BakedBreakable> breakables;
  std::vector<tesk::Vec3> positions;  // the panes' origins, level axes
  std::map<std::string, size_t> left_out;
};

// Pane j is scene model `first_model` + j. Fails only as `scene::model_faces` does for a
// pane's brush model.
Glass glass(const bsp::Rbsp& bsp, const material::Table& table, std::span<const uint32_t> remap,
            const std::vector<q3::entities::RawEntity>& entities, uint32_t first_model);

// The points of `points` not within 0.01 of one kept before, in order; linear in the
// point count.
std::vector<tesk::Vec3> distinct_points(std::span<const tesk::Vec3> points);

}  // namespace tesk_bake::apex::brushes
