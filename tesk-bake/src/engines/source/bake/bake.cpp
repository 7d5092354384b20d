#include "engines/source/bake/bake.h"

#include <utility>

#include "assembly/assemble/assemble.h"
#include "geometry/meta.h"
#include "core/error.h"
#include "engines/source/scene/build.h"
#include "engines/source/sky/sky.h"
#include "engines/source/vfs/vfs.h"
#include "images/cubemap/cubemap.h"
#include "scene/ir/sky_source.h"
#include "scene/report/attach.h"
#include "scene/report/options.h"

namespace tesk_bake::source {

SourceBaked bake_source_with(const vfs::SourceVfs& vfs, const bake::report::Options& options,
                             const tesk::Progress& progress) {
  SourceBaked b;
  b.report.map = options.map;
  ir::Scene scene = scene::build(vfs, options, b.report, progress);
  const sky::Skies skies(vfs);
  auto [level, symbols] = assemble::assemble(std::move(scene), skies, options, b.report, progress);
  b.level = std::move(level);
  bake::attach(b.report, options, static_cast<uint8_t>(tesk::map_kind_of(b.level.meta)), std::move(symbols));
  return b;
}

}  // namespace tesk_bake::source
