// The entity pass and the water pass over a small map whose one model resource comes
// from the fuzzer, named by a prop, a breakable, a door, a mover, a hurt trigger, a
// water body and a zone alike: the pass never fails, whatever the model holds.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/error.h"
#include "engines/source2/scene/pass/pass.h"
#include "scene/report/report.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tesk_bake::source2;
  using namespace tesk_bake::source2::scene;
  const std::vector<uint8_t> bytes(data, data + size);
  // The reader holds bytes by reference and parses them afresh on each matching request, so bytes
  // must outlive every use of it. Any other name gives nullopt. A tesk::Error from parse is thrown
  // into the caller, and this function has no catch, so one that gets out of the pass ends the
  // run.
  scene::ResourceReader read = [&](std::string_view name) -> std::optional<resource::Resource> {
    if (name != "models/fuzz.vmdl" && name != "maps/m/entities/fuzz.vmdl") return std::nullopt;
    return resource::Resource::parse(bytes);
  };
  std::vector<RawEntity> entities;
  auto add = [&](std::vector<std::pair<std::string, std::string>> kv) {
    RawEntity e;
    // Later pairs overwrite earlier ones with the same key.
    for (auto& [k, v] : kv) e.keys[k] = v;
    entities.push_back(std::move(e));
  };
  // Props and brush entities use different paths, but the reader answers both with the same bytes.
  const std::string prop = "models/fuzz.vmdl", brush = "maps/m/entities/fuzz.vmdl";
  // Each entity adds keys of its own, such as skin, health or movedistance, so that one model is
  // read along several paths in a single run.
  add({{"classname", "prop_dynamic"}, {"model", prop}, {"angles", "10 20 30"}, {"skin", "1"}});
  add({{"classname", "prop_physics"}, {"model", prop}, {"spawnflags", "4"}});
  add({{"classname", "prop_door_rotating"}, {"model", prop}, {"origin", "1 2 3"}});
  add({{"classname", "func_breakable"}, {"model", brush}, {"health", "5"}});
  add({{"classname", "func_brush"}, {"model", brush}, {"solidity", "1"}});
  add({{"classname", "func_door"}, {"model", brush}, {"movedir", "0 90 0"}});
  add({{"classname", "func_movelinear"}, {"model", brush}, {"movedir", "90 0 0"}, {"movedistance", "32"}});
  add({{"classname", "trigger_hurt"}, {"model", brush}, {"damage", "40"}});
  add({{"classname", "func_water"}, {"model", brush}});
  add({{"classname", "func_buyzone"}, {"model", brush}, {"teamnum", "2"}});
  tesk_bake::bake::report::Report report;
  Textures textures(read, 64);
  Materials materials(read);
  tesk_bake::ir::Provenance provenance;
  tesk_bake::ir::SceneModel world;
  Emit emit{.model = world};
  phys::Surfaces surfaces;
  std::vector<tesk::BakedClimb> climbs;
  PhysCounts totals;
  std::vector<tesk::BakedSite> sites;
  // The braces fill PassInput by position, so this order must follow its fields. The locals passed
  // here are declared above and stay alive through the water pass.
  PassOutput out = entity_pass(PassInput{read, entities, report, std::array<double, 3>{0, 0, 1e6}, materials, textures,
                                         provenance, emit, surfaces, climbs, {}, std::nullopt, totals, sites});
  // Runs second because it takes the water that the entity pass collected, and it goes on with the
  // same materials, provenance and report.
  water::add_water_volumes(world, materials, out.water, provenance, report);
  // There is one job more than there are models: three models need four jobs, and a pass that
  // yields no models must still give one.
  if (out.jobs.size() != out.models.size() + 1) __builtin_trap();
  return 0;
}
