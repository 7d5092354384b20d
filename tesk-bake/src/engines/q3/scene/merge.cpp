/*
 * Finds an existing material that a new surface look can share, and packs a shader stage's motion
 * into an animation record.
 */
#include "engines/q3/scene/merge.h"

namespace tesk_bake::q3::scene {

std::optional<uint32_t> same_material(const std::vector<tesk::Material>& materials, KeyMap& keys,
                                      const LookKey& key, const std::optional<tesk::MaterialShading>& shading,
                                      const std::optional<tesk::MaterialWater>& water,
                                      const tesk::MaterialPbr& evidence) {
  // Indexing inserts an empty list for an unseen look, so the map changes even when nothing is
  // found. A match adds no index.
  const auto& list = keys[key];
  const bool glows = evidence.glow.has_value(), emits = evidence.surface_light > 0;
  for (uint32_t i : list) {
    if (i >= materials.size()) continue;
    const tesk::Material& m = materials[i];
    if (m.shading != shading || m.water != water) continue;
    // Merging an emitter into a dark material would lose its light.
    if (m.pbr.glow.has_value() != glows || (m.pbr.surface_light > 0) != emits) continue;
    return i;
  }
  return std::nullopt;
}

tesk::MaterialAnim stage_anim(const shader::Stage* stage, std::vector<uint32_t> frames,
                              std::optional<tesk::Deform> deform) {
  tesk::MaterialAnim a;
  // Without a stage the motion fields keep their defaults, but frames and deform are still stored.
  if (stage) {
    a.tcmods = stage->tcmods;
    a.rgb_wave = stage->rgb_wave;
    a.alpha_wave = stage->alpha_wave;
    a.fps = stage->fps;
  }
  a.frames = std::move(frames);
  a.deform = std::move(deform);
  return a;
}

}  // namespace tesk_bake::q3::scene
