// Small scene routines several frontends share: the axis-aligned box test of damage
// volumes and the cameras of developer-screenshot entities.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "codec/cameras.h"
#include "readers/entities/entities.h"
#include "scene/ir/model.h"

namespace tesk_bake::bake::report {
struct Report;
}

namespace tesk_bake::ir {

// Six planes, each with a normal component past 0.9999 in magnitude. The six normals
// are not checked to run along different axes.
bool axial_box(std::span<const Plane> planes);

// Level cameras of the "point_devshot_camera" entities, sorted by name; the first is
// the thumbnail. Names the level cannot hold are cut to its limit, each with a note.
std::vector<tesk::BakedCamera> devshot_cameras(std::span<const q3::entities::RawEntity> entities,
                                               bake::report::Report& report);

}  // namespace tesk_bake::ir
