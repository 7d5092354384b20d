// The entity pass of a Source 2 scene build: entities naming a model become drawn
// geometry in the world model or a model of their own, collision, doors, movers,
// breakables, hurt volumes, water bodies and brush sites; glass overlays join the
// breakable behind them; the summary notes go to the report. Runs on the build's thread.
#pragma once

#include <array>
#include <optional>
#include <vector>

#include "assembly/hull/tools.h"
#include "engines/source2/resources/phys/phys.h"
#include "engines/source2/scene/collision/collision.h"
#include "engines/source2/scene/emit/emit.h"
#include "engines/source2/scene/materials/materials.h"
#include "engines/source2/scene/records/records.h"
#include "engines/source2/scene/textures/textures.h"
#include "engines/source2/scene/water/water.h"
#include "scene/ir/scene.h"

namespace tesk_bake::source2::scene {

struct PassInput {
  ResourceReader read;
  const std::vector<RawEntity>& entities;
  bake::report::Report& report;
  std::optional<std::array<double, 3>> region;  // x, y, radius
  Materials& materials;
  Textures& textures;
  ir::Provenance& provenance;
  const Emit& emit;  // the world's emit context
  const phys::Surfaces& surfaces;
  std::vector<tesk::BakedClimb>& climbs;
  hull::MergeLimits limits;
  std::optional<std::array<float, 3>> probe;
  PhysCounts& totals;
  std::vector<tesk::BakedSite>& sites;
};

struct PassOutput {
  std::vector<ir::SceneModel> models;  // entity model n is scene model n
  std::vector<ir::Job> jobs;           // the world's first
  std::vector<tesk::BakedDoor> doors;
  std::vector<tesk::BakedMover> movers;
  std::vector<tesk::BakedBreakable> breakables;
  std::vector<tesk::BakedHurtVolume> hurts;
  std::vector<water::Body> water;
};

PassOutput entity_pass(const PassInput& in);

}  // namespace tesk_bake::source2::scene
