// The entity pass over a small in-memory map: props drawn into the world, unlisted
// and disabled entities, hurt volumes, water bodies, movers, doors, breakables and the
// glass overlay that joins one, with the summary notes.
#include "engines/source2/scene/pass/pass.h"

#include <gtest/gtest.h>

#include <map>

#include "scene/report/report.h"

namespace tesk_bake::source2 {
namespace {

using namespace scene;

RawEntity ent(std::vector<std::pair<std::string, std::string>> kv) {
  RawEntity e;
  for (auto& [k, v] : kv) e.keys[k] = v;
  return e;
}

struct Map {
  std::vector<RawEntity> entities;
  bake::report::Report report;
  ResourceReader read = [](std::string_view) { return std::optional<resource::Resource>(); };
  Textures textures{read, 0};
  Materials materials{read};
  ir::Provenance provenance;
  ir::SceneModel world;
  Emit emit{.model = world};
  phys::Surfaces surfaces;
  std::vector<tesk::BakedClimb> climbs;
  PhysCounts totals;
  std::vector<tesk::BakedSite> sites;
  PassOutput run() {
    return entity_pass(PassInput{read, entities, report, std::nullopt, materials, textures, provenance, emit, surfaces,
                                 climbs, {}, std::nullopt, totals, sites});
  }
};

TEST(S2EntityPass, ModelsThatDoNotResolve) {
  Map m;
  m.entities = {ent({{"classname", "prop_static"}, {"model", "Models\\Crate.VMDL"}}),
                ent({{"classname", "info_target"}, {"model", "models/a.vmdl"}}),
                ent({{"classname", "func_wall"}, {"model", "models/a.vmdl"}}),
                ent({{"classname", "prop_dynamic"}, {"model", "models/b.vmdl"}, {"startdisabled", " 1 "}}),
                ent({{"classname", "prop_dynamic"}, {"model", "models/b.mdl"}}),
                ent({{"classname", "func_buyzone"}, {"model", "maps/x/entities/zone.vmdl"}})};
  PassOutput out = m.run();
  EXPECT_EQ(m.report.unresolved_models, std::vector<std::string>{"models/crate.vmdl: missing"});
  EXPECT_EQ(m.report.dropped_brush_entities["info_target"], 1u);
  EXPECT_EQ(m.report.dropped_brush_entities["func_wall"], 1u) << "a brush class with a prop model";
  EXPECT_EQ(m.report.dropped_brush_entities["func_buyzone (no physics hull)"], 1u);
  ASSERT_EQ(out.jobs.size(), 1u);
  EXPECT_EQ(out.jobs[0], ir::Job{});
  ASSERT_FALSE(m.report.notes.empty());
  EXPECT_EQ(m.report.notes.back(),
            "0 entity props placed, 1 entities start disabled, 0 drawn but never solid, 0 props a player walks through, "
            "0 draw calls in a skin of their own, 0 breakable by their model's prop_data");
}

}  // namespace
}  // namespace tesk_bake::source2
