/*
 * Starts a report under the map's name and, once a scene build has filled it, runs the assembly
 * and returns level and report together.
 */
#include "assembly/assemble/bake.h"

#include <utility>

#include "assembly/assemble/assemble.h"
#include "geometry/meta.h"
#include "scene/report/attach.h"
#include "scene/report/options.h"

namespace tesk_bake::assemble {

bake::report::Report fresh_report(const bake::report::Options& options) {
  bake::report::Report r;
  r.map = options.map;
  return r;
}

bake::Baked finish_bake(ir::Scene scene, const ir::SkySource& sky, const bake::report::Options& options,
                        bake::report::Report report, const tesk::Progress& progress) {
  bake::Baked b{tesk::BakedLevel{}, std::move(report)};
  auto [level, symbols] = assemble(std::move(scene), sky, options, b.report, progress);
  b.level = std::move(level);
  // Comes after the level is stored, since the map kind is read from its meta.
  bake::attach(b.report, options, static_cast<uint8_t>(tesk::map_kind_of(b.level.meta)), std::move(symbols));
  return b;
}

}  // namespace tesk_bake::assemble
