/*
 * Runs the bakes of the different games through one shared template, so the order of report, scene
 * build and assembly is written once and the entry points differ only in the scene builder they
 * pass. The Black Ops III entry stays outside that path and throws.
 */
#include "engines/iw/bake/bake.h"

#include <optional>
#include <string>
#include <utility>

#include "core/error.h"
#include "engines/iw/scene/scene.h"
#include "engines/iw/sky/sky.h"
#include "images/cubemap/cubemap.h"
#include "scene/ir/sky_source.h"
#include "scene/report/options.h"

namespace tesk_bake::bake {

namespace {

// `build` is the game's own scene function, called with the install type it was written for, so a
// mismatched pair fails to compile.
template <typename Install, typename Build>
Baked bake_iw(const Install& install, const report::Options& options, const tesk::Progress& progress, Build build) {
  report::Report report = assemble::fresh_report(options);
  // Runs before the assembly because the report it is given is moved away there, together with the
  // scene.
  ir::Scene scene = build(install, options, report, progress);
  // The temporary `Skies` lives until the end of this full expression, so it outlasts the whole
  // call.
  return assemble::finish_bake(std::move(scene), iw::sky::Skies(install), options, std::move(report), progress);
}

}  // namespace

Baked bake_cod4_with(const cod4::vfs::Cod4Vfs& install, const report::Options& options,
                     const tesk::Progress& progress) {
  return bake_iw(install, options, progress, cod4::scene::build);
}

Baked bake_mw2_with(const mw2::vfs::Mw2Vfs& install, const report::Options& options, const tesk::Progress& progress) {
  return bake_iw(install, options, progress, mw2::scene::build);
}

Baked bake_bo1_with(const bo1::vfs::Bo1Vfs& install, const report::Options& options, const tesk::Progress& progress) {
  return bake_iw(install, options, progress, bo1::scene::build);
}

Baked bake_bo3_with(const bo3::vfs::Bo3Vfs&, const report::Options& options, const tesk::Progress&) {
  // Only the map name from the options is used; install and progress stay unnamed because nothing
  // here touches them.
  tesk::fail("the Black Ops III reader cannot bake {} yet; it reads a zone's asset index but no asset bodies.",
             options.map);
}

}  // namespace tesk_bake::bake
