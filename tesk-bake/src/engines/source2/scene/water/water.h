// Water volumes under the drawn water of a Source 2 world: a thin prism below every
// near-horizontal water triangle, as deep as the func_water bodies holding it say.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "scene/ir/model.h"

namespace tesk_bake::bake::report {
struct Report;
}

namespace tesk_bake::source2::scene {
class Materials;
}

namespace tesk_bake::source2::water {

struct Body {
  std::array<float, 3> min{}, max{};
};

// The depth below centroid `g`: the smallest max(g.z - bottom, 16) over the bodies
// holding it (8 units of tolerance in z), else 512.
float depth_at(const std::vector<Body>& bodies, tesk::Vec3 g);

// Appends one prism hull (flags 0x40, kind 5, the face's material) per water triangle of
// the world model's faces whose `is_water(material)` holds, all under one synthetic
// provenance row, with the note; nothing without a prism. Returns the prism count.
size_t add_water_volumes(ir::SceneModel& world, const std::function<bool(uint32_t)>& is_water,
                         const std::vector<Body>& bodies, ir::Provenance& provenance, bake::report::Report& report);
// The same with the water materials those of the table carrying a water record.
size_t add_water_volumes(ir::SceneModel& world, const scene::Materials& materials, const std::vector<Body>& bodies,
                         ir::Provenance& provenance, bake::report::Report& report);

}  // namespace tesk_bake::source2::water
