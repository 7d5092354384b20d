// Every prop model an Apex map uses (the static-prop lump's names, then the models of
// entity props), decoded in parallel with their materials added to the map's material
// table, ready for prop placement; and which models are ground cover.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "engines/apex/bsp/bsp.h"
#include "engines/apex/entities/entities.h"
#include "engines/apex/material/material.h"
#include "engines/apex/mdl/mdl.h"
#include "engines/apex/sprp/sprp.h"
#include "engines/apex/vfs/vfs.h"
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

}  // namespace tesk_bake::apex::props
