// The bakes of one Call of Duty map from a mounted install: a fresh report, the game's
// scene build, then assembly with the install's skies and the report's attachment.
// Black Ops III installs are only listed; their bake refuses at once.
#pragma once

#include <string_view>

#include "assembly/assemble/bake.h"
#include "core/progress.h"
#include "engines/iw/vfs/vfs.h"

namespace tesk_bake::bake::report {
struct Options;
}

namespace tesk_bake::bake {

Baked bake_cod4_with(const cod4::vfs::Cod4Vfs& install, const report::Options& options,
                     const tesk::Progress& progress);
Baked bake_mw2_with(const mw2::vfs::Mw2Vfs& install, const report::Options& options,
                    const tesk::Progress& progress);
Baked bake_bo1_with(const bo1::vfs::Bo1Vfs& install, const report::Options& options,
                    const tesk::Progress& progress);
// Fails with "the Black Ops III reader cannot bake {map} yet; ..." and reads nothing.
Baked bake_bo3_with(const bo3::vfs::Bo3Vfs& install, const report::Options& options,
                    const tesk::Progress& progress);

}  // namespace tesk_bake::bake
