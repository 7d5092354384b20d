/*
 * Passes the dispatch's arguments unchanged to the builder in `q3::scene` and returns the scene it
 * makes.
 */
#include "dispatch/q3_scene.h"
#include "q3scene/build.h"

namespace tesk_bake::bake {

ir::Scene q3_scene(const q3::pk3::Vfs& vfs, const report::Options& options, report::Report& report,
                   const tesk::Progress& progress) {
  return q3::scene::build(vfs, options, report, progress);
}

}  // namespace tesk_bake::bake
