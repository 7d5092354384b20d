#include "engines/source2/bake/bake.h"

#include <utility>

#include "assembly/assemble/assemble.h"
#include "engines/source2/resources/vfs/vfs.h"
#include "engines/source2/scene/build/build.h"
#include "engines/source2/scene/sky/sky.h"
#include "geometry/meta.h"
#include "scene/report/attach.h"
#include "scene/report/options.h"

namespace tesk_bake::source2 {

Source2Baked bake_source2_with(const vfs::Source2Vfs& vfs, const bake::report::Options& options,
                               const tesk::Progress& progress) {
  Source2Baked b;
  b.report.map = options.map;
  ir::Scene scene = scene::build(vfs, options, b.report, progress);
  const sky::Skies skies(vfs, options.source_exposure);
  auto [level, symbols] = assemble::assemble(std::move(scene), skies, options, b.report, progress);
  b.level = std::move(level);
  bake::attach(b.report, options, static_cast<uint8_t>(tesk::map_kind_of(b.level.meta)), std::move(symbols));
  return b;
}

}  // namespace tesk_bake::source2
