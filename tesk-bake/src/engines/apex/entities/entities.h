// The entities of an Apex map, from its entity files and the rBSP's entity lump, and
// what the level build reads of them: entity-placed props, spawn points, the brush model
// an entity names, the fog controllers in priority order and the kill volumes of
// out-of-bounds triggers.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/vec.h"
#include "engines/apex/bsp/bsp.h"
#include "readers/entities/entities.h"
#include "sim/types.h"

namespace tesk_bake::apex::entities {

using q3::entities::RawEntity;

struct EntityProp {
  std::string model;
  uint32_t entity = 0;  // index in the entity list
  tesk::Vec3 origin{}, angles{};  // map axes; degrees (pitch, yaw, roll)
  float scale = 1;
  uint32_t skin = 0;
  bool solid = true;
  bool door = false;
  bool operator==(const EntityProp&) const = default;
};

// The entities of each file in order, then of lump 0; invalid UTF-8 replaced. Never fails.
std::vector<RawEntity> read(const bsp::Rbsp& bsp, const bsp::EntityFiles& files);

// The prop-placing entities, and how many creature props were left out.
std::pair<std::vector<EntityProp>, uint64_t> entity_props(const std::vector<RawEntity>& entities);

// The human spawn points, in level axes.
std::vector<tesk::Spawn> spawns(const std::vector<RawEntity>& entities);

// The index of a "model" of "*" and a decimal number (one optional "+").
std::optional<size_t> brush_model_of(const RawEntity& entity);

// The enabled fog controllers, highest priority first, ties in entity order.
std::vector<std::reference_wrapper<const RawEntity>> fog_controllers(const std::vector<RawEntity>& entities);

struct HurtVolumes {
  std::vector<tesk::BakedHurtVolume> volumes;  // level axes
  uint64_t unreadable = 0;  // triggers whose collision gave no volume
  uint64_t survival = 0;    // triggers of the survival mode only, left out
};

// Kill volumes of the "trigger_out_of_bounds" entities, from the Base64 model collision
// of their "*coll0", "*coll1", ... keys: one per connected piece (corners welded at 1/100
// unit), pieces ordered by the bits of their first point; a piece of more than 512
// points gives none. A trigger with bad text, bad collision or no volume is counted,
// never fails.
HurtVolumes hurt_volumes(const std::vector<RawEntity>& entities);

}  // namespace tesk_bake::apex::entities
