// Every prop model an Apex map uses (the static-prop lump's names, then the models of
// entity props), decoded in parallel with their materials added to the map's material
// table; which models are ground cover; and the placement of the decoded models as the
// scene's props, door models and swinging doors.
#pragma once

#include <cstdint>
#include <array>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "engines/apex/bsp/bsp.h"
#include "engines/apex/entities/entities.h"
#include "engines/apex/material/material.h"
#include "engines/apex/mdl/mdl.h"
#include "engines/apex/sprp/sprp.h"
#include "assembly/hull/tools.h"
#include "engines/apex/vfs/vfs.h"
#include "scene/ir/model.h"
#include "scene/ir/scene.h"
#include "sim/types.h"
#include "scene/report/report.h"

namespace tesk_bake::apex::props {

struct Decoded {
  mdl::Model model;
  std::vector<uint32_t> materials;  // per material slot, its index in the material table
};

struct Loaded {
  std::vector<sprp::Record> statics;             // lump order
  std::vector<std::optional<Decoded>> models;    // name order; empty when unreadable
  std::vector<entities::EntityProp> entity_props;
  std::vector<size_t> entity_models;             // per entity prop, its index in `models`
};

// Decodes the map's prop models and resolves their materials into `table`; the report
// gets the decoded and failed counts and up to 8 failures. Fails only with the
// static-prop lump's errors.
Loaded load(const vfs::ApexVfs& vfs, const bsp::Rbsp& bsp, std::vector<entities::EntityProp> entity_props,
            material::Table& table, bake::report::Report& report);

// A path under a foliage folder naming no tree, stump, trunk, palm or log_.
bool is_ground_cover(std::string_view path);

// What a model used as a door is drawn and collides with: one detail level's meshes, the
// corners of the box around all its collision parts (none without collision) and their
// hull faces, and the flags of its hull collider.
struct DoorLeaf {
  std::vector<ir::PropFace> meshes;
  std::vector<tesk::Vec3> corners;
  hull::HullFaces hull;
  uint32_t flags = 0;
};

// Door i is scene model i + 1 (after the world model).
struct Doors {
  std::vector<ir::SceneModel> models;
  std::vector<tesk::BakedDoor> doors;
  bool operator==(const Doors&) const = default;
};

struct Placed {
  ir::Props props;
  Doors doors;
};

// The rotation of pitch, yaw and roll in degrees as its forward, left and up axes.
std::array<tesk::Vec3, 3> axes_of(tesk::Vec3 angles);

// Places the loaded models: static records and entity props become prop instances
// (exact repeats left out), door entity props door models and doors. `remap` takes a
// material table index to the merged material list (indices past it are kept). Writes
// the placement lines and the prop counters into `report`. Takes the models' meshes
// and first collision parts rather than copying them. Never fails.
Placed build(Loaded loaded, std::span<const uint32_t> remap, bake::report::Report& report, bool ground_cover);

}  // namespace tesk_bake::apex::props
