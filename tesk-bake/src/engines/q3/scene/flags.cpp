/*
 * Turns one map texture's flag words and shader parameters into the answers the scene build needs.
 * Visibility and collider flags each combine the texture's own bits with its shader definition,
 * and either source alone can set a property. The footstep value is ORed into the collider flags,
 * so its bits must stay clear of the ladder, sky and pass-through bits.
 */
#include "engines/q3/scene/flags.h"

#include <array>

#include "scene/ir/names.h"

namespace tesk_bake::q3::scene {
namespace {

constexpr uint32_t SURF_LADDER = 0x8, SURF_SKY = 0x4, SURF_NODRAW = 0x80, SURF_HINT = 0x100, SURF_SKIP = 0x200;
constexpr uint32_t CONTENTS_SOLID = 0x1, CONTENTS_CLIPS = 0x10000 | 0x20000 | 0x400000;
constexpr uint32_t LADDER = 0x1, SKY = 0x8, SHOOTTHROUGH = 0x20, PROJECTILETHROUGH = 0x100;

constexpr std::array<std::string_view, 12> TOOL_WORDS = {
    "nodraw", "hint",   "skip",  "trigger",  "clip",    "playerclip",
    "botclip", "weaponclip", "nodrop", "lightgrid", "cluster", "origin"};

// Accepts a null definition, so callers can pass on a failed shader lookup; the word must match
// exactly.
bool has_parm(const shader::ShaderDef* def, std::string_view word) {
  return def && def->surface_parms.contains(std::string(word));
}

}  // namespace

bool is_invisible(const bsp::Texture& texture, const shader::ShaderSet& shaders) {
  // Tested before the shader lookup, so a texture without a shader can still be hidden by its
  // flags.
  if (static_cast<uint32_t>(texture.flags) & (SURF_NODRAW | SURF_HINT | SURF_SKIP)) return true;
  const shader::ShaderDef* def = shaders.get(texture.name);
  if (!def) return false;
  for (std::string_view w : TOOL_WORDS)
    if (has_parm(def, w)) return true;
  return false;
}

uint32_t surface_of(std::string_view name, const shader::ShaderSet& shaders) {
  const shader::ShaderDef* def = shaders.get(name);
  // The shader parameter wins over whatever the texture name suggests.
  if (has_parm(def, "metalsteps") || has_parm(def, "metalstep")) return 2;
  return ir::surface_from_name(name);
}

uint32_t collider_flags_of(const bsp::Texture& texture, const shader::ShaderSet& shaders) {
  const uint32_t surf = static_cast<uint32_t>(texture.flags);
  const uint32_t contents = static_cast<uint32_t>(texture.contents);
  const shader::ShaderDef* def = shaders.get(texture.name);
  uint32_t out = 0;
  const bool ladder = (surf & SURF_LADDER) || has_parm(def, "ladder");
  if (ladder) out |= LADDER;
  if ((surf & SURF_SKY) || (def && def->kind().sky)) out |= SKY;
  // A clip brush that is not solid passes shots and projectiles: contents 0x10000 gives 0x20 |
  // 0x100 = 0x120. With the solid bit too, 0x10001, it gets neither unless it is a ladder. Ladders
  // pass shots in every branch.
  if (contents & CONTENTS_CLIPS) {
    if (contents & CONTENTS_SOLID) {
      if (ladder) out |= SHOOTTHROUGH;
    } else {
      out |= SHOOTTHROUGH | PROJECTILETHROUGH;
    }
  } else if (ladder) {
    out |= SHOOTTHROUGH;
  }
  return out | surface_of(texture.name, shaders);
}

}  // namespace tesk_bake::q3::scene
