// The level assembly: an intermediate scene to a level model and its provenance
// record, stage by stage, with progress, report counters and notes.
#pragma once

#include <utility>

#include "core/progress.h"
#include "level/level.h"
#include "scene/ir/scene.h"
#include "scene/ir/sky_source.h"
#include "symbols/symbols.h"

namespace tesk_bake::bake::report {
struct Options;
struct Report;
}  // namespace tesk_bake::bake::report

namespace tesk_bake::assemble {

// Consumes the scene. Throws tesk::Error; the report keeps what was added before.
std::pair<tesk::BakedLevel, tesk::symbols::Symbols> assemble(ir::Scene scene, const ir::SkySource& sky,
                                                             const bake::report::Options& options,
                                                             bake::report::Report& report,
                                                             const tesk::Progress& progress);

}  // namespace tesk_bake::assemble
