// Draw faces, patch prisms and collision brushes of one BSP model, each tied to a
// provenance row; unusable faces are counted in the report, never an error.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engines/q3/readers/bsp.h"
#include "engines/q3/readers/shader.h"
#include "scene/ir/model.h"
#include "sim/types.h"

namespace tesk_bake::bake::report {
struct Report;
}

namespace tesk_bake::q3::scene {

// Per map texture: its scene material (none when not drawn) and its symbol index.
struct TextureMap {
  std::span<const std::optional<uint32_t>> materials;
  std::span<const uint32_t> symbols;
};

// A lava or slime brush outside doors and movers, to become a damage volume.
struct Liquid {
  std::string name;  // "lava 12"
  tesk::HurtDamage damage;
  std::vector<ir::Plane> planes;
  bool operator==(const Liquid&) const = default;
};

// Fills `out` from BSP model `model`. `ctx` already names the model and its owner. A
// patch with solid contents and no "nonsolid" parameter gives its prisms also when its
// shader is not drawn; the face still counts as "shader not drawn".
void fill_model(const bsp::Bsp& bsp, const shader::ShaderSet& shaders, const TextureMap& textures,
                size_t fog_count, uint32_t model, bool door_or_mover, ir::SceneModel& out, ir::SymCtx& ctx,
                bake::report::Report& report, std::vector<Liquid>& liquids);

}  // namespace tesk_bake::q3::scene
