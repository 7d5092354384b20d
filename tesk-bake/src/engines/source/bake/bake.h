// One Source map baked to a level: a fresh report, the scene build, the assembly and
// the report's attachment of the symbols.
#pragma once

#include "assembly/assemble/bake.h"
#include "core/progress.h"

namespace tesk_bake::bake::report {
struct Options;
}
namespace tesk_bake::source::vfs {
class SourceVfs;
}

namespace tesk_bake::source {

// Errors of the scene build and the assembly pass unchanged.
bake::Baked bake_source_with(const vfs::SourceVfs& vfs, const bake::report::Options& options,
                             const tesk::Progress& progress);

}  // namespace tesk_bake::source
