/*
 * Bakes one opened Source map by running the scene build, then the sky lookup and the assembly
 * over one report, which is moved into the last step and must not be used afterwards.
 */
#include "engines/source/bake/bake.h"

#include <utility>

#include "engines/source/scene/build.h"
#include "engines/source/sky/sky.h"
#include "engines/source/vfs/vfs.h"
#include "scene/report/options.h"

namespace tesk_bake::source {

bake::Baked bake_source_with(const vfs::SourceVfs& vfs, const bake::report::Options& options,
                             const tesk::Progress& progress) {
  bake::report::Report report = assemble::fresh_report(options);
  ir::Scene scene = scene::build(vfs, options, report, progress);
  const sky::Skies skies(vfs);
  return assemble::finish_bake(std::move(scene), skies, options, std::move(report), progress);
}

}  // namespace tesk_bake::source
