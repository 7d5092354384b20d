/*
 * Runs the scene build, the assembly and the attaching in that order. They share the one report
 * inside the result, so what an earlier step counted is still there when a later one throws.
 */
#include "q3bake/bake.h"

#include "assemble/assemble.h"
#include "q3/pk3.h"
#include "q3scene/build.h"
#include "report/options.h"
#include "sky/sky.h"

namespace tesk_bake::q3bake {

Baked bake(const q3::pk3::Vfs& vfs, const bake::report::Options& options, const tesk::Progress& progress,
           bake::report::Report* failed) {
  Baked out;
  out.report.map = options.map;
  try {
    ir::Scene scene = q3::scene::build(vfs, options, out.report, progress);
    const sky::VfsSky sky(vfs);
    auto [level, symbols] = assemble::assemble(std::move(scene), sky, options, out.report, progress);
    out.level = std::move(level);
    // A level without an origin is recorded as kind 0.
    const uint8_t kind = out.level.meta.origin ? static_cast<uint8_t>(out.level.meta.origin->kind) : 0;
    attach(out.report, options, kind, std::move(symbols));
  } catch (...) {
    if (failed) *failed = std::move(out.report);
    throw;
  }
  return out;
}

}  // namespace tesk_bake::q3bake
