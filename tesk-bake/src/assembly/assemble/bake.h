// The frame of every engine's bake of one map: a report started for the map, which the
// engine's scene build fills; then the assembly of that scene and the report's
// attachment of the symbols. What differs between engines (the file system, the scene
// build and the sky source) stays with each engine.
#pragma once

#include "core/progress.h"
#include "level/level.h"
#include "scene/ir/scene.h"
#include "scene/ir/sky_source.h"
#include "scene/report/report.h"

namespace tesk_bake::bake::report {
struct Options;
}

namespace tesk_bake::bake {

// One map's bake: the level and what was counted and noted on the way.
struct Baked {
  tesk::BakedLevel level;
  report::Report report;
};

}  // namespace tesk_bake::bake

namespace tesk_bake::assemble {

// The report a scene build starts from: empty but for the map's name. Never fails.
bake::report::Report fresh_report(const bake::report::Options& options);

// `scene` assembled under `sky` with `report` (the one its build filled), then the
// symbols and the level's map kind attached to the report. Errors of the assembly pass
// unchanged.
bake::Baked finish_bake(ir::Scene scene, const ir::SkySource& sky, const bake::report::Options& options,
                        bake::report::Report report, const tesk::Progress& progress);

}  // namespace tesk_bake::assemble
