// Material merging and stage animation of the Quake 3 classification.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "engines/q3/readers/shader.h"
#include "geometry/material.h"

namespace tesk_bake::q3::scene {

struct LookKey {
  uint32_t albedo = 0;
  tesk::MaterialKind kind;
  bool operator==(const LookKey&) const = default;
};

struct LookKeyHash {
  size_t operator()(const LookKey& k) const noexcept {
    return tesk::hash_combine(std::hash<uint32_t>{}(k.albedo), k.kind.hash());
  }
};

// Look to the materials made with it, in creation order.
using KeyMap = std::unordered_map<LookKey, std::vector<uint32_t>, LookKeyHash>;

// The first material under `key` with equal shading and water whose light is of the
// same sort: both or neither have a glow map, and both or neither emit. Emitters of
// different strength still merge; the first keeps its values. Registers a new key.
std::optional<uint32_t> same_material(const std::vector<tesk::Material>& materials, KeyMap& keys,
                                      const LookKey& key, const std::optional<tesk::MaterialShading>& shading,
                                      const std::optional<tesk::MaterialWater>& water,
                                      const tesk::MaterialPbr& evidence);

tesk::MaterialAnim stage_anim(const shader::Stage* stage, std::vector<uint32_t> frames,
                              std::optional<tesk::Deform> deform);

}  // namespace tesk_bake::q3::scene
