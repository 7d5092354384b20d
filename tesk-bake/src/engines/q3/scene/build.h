// One Quake III Arena or Urban Terror map from a mounted search path to the bake's
// intermediate scene.
#pragma once

#include "core/progress.h"
#include "readers/pk3/pk3.h"
#include "scene/ir/scene.h"

namespace tesk_bake::bake::report {
struct Options;
struct Report;
}  // namespace tesk_bake::bake::report

namespace tesk_bake::q3::scene {

// Throws tesk::Error ("maps/x.bsp is not in the search path", a parse error, or the
// texture encoding's); the report keeps what was added before.
ir::Scene build(const pk3::Vfs& vfs, const bake::report::Options& options, bake::report::Report& report,
                const tesk::Progress& progress);

}  // namespace tesk_bake::q3::scene
