// Apex entity text over arbitrary bytes, as one entity file: `read`, then the props,
// spawns, brush models, fog controllers and kill volumes taken from it.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engines/apex/entities/entities.h"

using namespace tesk_bake::apex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  bsp::EntityFiles files = {{"fuzz.ent", std::vector<uint8_t>(data, data + size)}};
  auto ents = entities::read(bsp::Rbsp{}, files);
  auto [props, creatures] = entities::entity_props(ents);
  for (const auto& p : props)
    if (p.entity >= ents.size()) __builtin_trap();
  entities::spawns(ents);
  for (const auto& e : ents) entities::brush_model_of(e);
  if (entities::fog_controllers(ents).size() > ents.size()) __builtin_trap();
  auto hurt = entities::hurt_volumes(ents);
  if (hurt.unreadable + hurt.survival > ents.size()) __builtin_trap();
  return 0;
}
