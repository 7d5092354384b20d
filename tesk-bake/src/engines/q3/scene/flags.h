// What the scene build asks about one map texture: is it drawn, which collider flags
// do its brushes and patches carry, and which footstep surface does it have.
#pragma once

#include <cstdint>
#include <string_view>

#include "engines/q3/readers/bsp.h"
#include "engines/q3/readers/shader.h"

namespace tesk_bake::q3::scene {

// Surface flags nodraw, hint or skip, or one of the tool surfaceparm words.
bool is_invisible(const bsp::Texture& texture, const shader::ShaderSet& shaders);

// Ladder, sky, shoot- and projectile-through bits and the footstep field.
uint32_t collider_flags_of(const bsp::Texture& texture, const shader::ShaderSet& shaders);

// The footstep value already in the footstep bits: 0 concrete, 2 metal, 4 wood.
uint32_t surface_of(std::string_view name, const shader::ShaderSet& shaders);

}  // namespace tesk_bake::q3::scene
