// One Source 2 map baked to a level: a fresh report, the scene build, the assembly with
// the game's skies and the report's attachment of the symbols.
#pragma once

#include "assembly/assemble/bake.h"
#include "core/progress.h"

namespace tesk_bake::bake::report {
struct Options;
}
namespace tesk_bake::source2::vfs {
class Source2Vfs;
}

namespace tesk_bake::source2 {

// Errors of the scene build and the assembly pass unchanged.
bake::Baked bake_source2_with(const vfs::Source2Vfs& vfs, const bake::report::Options& options,
                              const tesk::Progress& progress);

}  // namespace tesk_bake::source2
