/*
 * Bakes a Quake 3 map through the engine dispatch and saves it with its symbols.
 */
#include "jobs/q3bake/bake.h"

#include "jobs/dispatch/frontend.h"
#include "jobs/run/run.h"
#include "symbols/sidecar.h"

namespace tesk_bake::q3bake {

bake::Baked bake(const q3::pk3::Vfs& vfs, const bake::report::Options& options, const tesk::Progress& progress) {
  return q3::bake_with(vfs, options, progress);
}

std::filesystem::path write(const std::string& path, const tesk::BakedLevel& level, tesk::symbols::Symbols& symbols) {
  // The level goes first, because the sidecar is stamped with the saved file's identity.
  job::save_via_temp(path, level);
  return tesk::symbols::save_for(path, symbols);
}

}  // namespace tesk_bake::q3bake
