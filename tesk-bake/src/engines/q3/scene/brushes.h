// Brush entities of a Quake 3 map: which BSP model each becomes (drawn and solid with
// an owner, a damage volume, a push or teleport trigger, or nothing), the model jobs,
// and the gameplay records made from them.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <utility>
#include <vector>

#include "engines/q3/readers/bsp.h"
#include "engines/q3/scene/records.h"
#include "scene/ir/scene.h"

namespace tesk_bake::bake::report {
struct Report;
}

namespace tesk_bake::q3::scene {

// BSP model number to the index of the entity that owns it; the first claim holds.
std::map<uint32_t, uint32_t> model_owners(std::span<const RawEntity> entities);

struct Brushes {
  std::vector<ir::Job> jobs;                              // sorted by model; the world's first
  std::vector<std::pair<const RawEntity*, uint32_t>> buttons;  // in the order met
  Driven driven;                                          // door and mover targets
};

// Appends breakables, doors, triggers, teleport destinations, movers and hurt volumes
// to `scene`; counts what it leaves out in the report.
Brushes brush_entities(std::span<const RawEntity> entities, const bsp::Bsp& bsp, const Targetnames& names,
                       float gravity, ir::Scene& scene, bake::report::Report& report);

}  // namespace tesk_bake::q3::scene
