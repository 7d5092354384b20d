/*
 * Builds the scene first, with a fresh report passed in, then makes the skies from the same vfs,
 * and finally moves scene and report into finish_bake, so neither may be used after that call.
 */
#include "engines/source2/bake/bake.h"

#include <utility>

#include "engines/source2/resources/vfs/vfs.h"
#include "engines/source2/scene/build/build.h"
#include "engines/source2/scene/sky/sky.h"
#include "scene/report/options.h"

namespace tesk_bake::source2 {

bake::Baked bake_source2_with(const vfs::Source2Vfs& vfs, const bake::report::Options& options,
                              const tesk::Progress& progress) {
  bake::report::Report report = assemble::fresh_report(options);
  ir::Scene scene = scene::build(vfs, options, report, progress);
  const sky::Skies skies(vfs, options.source_exposure);
  return assemble::finish_bake(std::move(scene), skies, options, std::move(report), progress);
}

}  // namespace tesk_bake::source2
