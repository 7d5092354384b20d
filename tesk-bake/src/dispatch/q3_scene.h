// The Quake 3 scene builder as the dispatch calls it.
#pragma once

#include "core/progress.h"
#include "ir/scene.h"
#include "q3/pk3.h"

namespace tesk_bake::bake::report {
struct Options;
struct Report;
}  // namespace tesk_bake::bake::report

namespace tesk_bake::bake {

ir::Scene q3_scene(const q3::pk3::Vfs& vfs, const report::Options& options, report::Report& report,
                   const tesk::Progress& progress);

}  // namespace tesk_bake::bake
