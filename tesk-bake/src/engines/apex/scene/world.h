// The render meshes of one rBSP model as the faces of a scene model: one face per kept
// mesh with its own deduplicated vertices, the material and lightmap page of its
// material sort. Tool, sky and (unless wanted) ground-cover meshes are skipped; meshes
// that cannot be read are dropped with a message. Map axes and units throughout.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/vec.h"
#include "engines/apex/bsp/bsp.h"
#include "engines/apex/material/material.h"
#include "scene/ir/model.h"

namespace tesk_bake::apex::scene {

// Most dropped-mesh messages one model keeps.
inline constexpr size_t MAX_MESSAGES = 8;

struct ModelFaces {
  ir::SceneModel model;                // faces only, in mesh order
  std::array<tesk::Vec3, 2> bounds{};  // as stored in the model record
  std::vector<std::string> messages;   // the first 8 dropped meshes', in mesh order
  uint64_t skipped = 0;                // tool, sky, ground-cover and flagged meshes
};

// Model `model` of lump 14 as faces; `remap` takes a texture-data index to the merged
// material list (indices past it are kept). The meshes convert in parallel. Fails only
// with "the level has no model {}".
ModelFaces model_faces(const bsp::Rbsp& bsp, const material::Table& table, std::span<const uint32_t> remap,
                       size_t model, bool ground_cover);

}  // namespace tesk_bake::apex::scene
