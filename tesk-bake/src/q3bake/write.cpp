#include "core/error.h"
#include "core/fs.h"
#include "embed/write.h"
#include "q3bake/bake.h"
#include "symbols/sidecar.h"

namespace tesk_bake::q3bake {

std::filesystem::path write(const std::string& path, const tesk::BakedLevel& level,
                            tesk::symbols::Symbols& symbols) {
  // The writer fills exactly the path it is given: give it a fresh temporary beside the
  // target so a failure never leaves a half-written level under the target's name.
  {
    tesk::fs::TempFile tmp(path);
    try {
      tesk::file::write(tmp.path(), level);
    } catch (tesk::Error& e) {
      throw std::move(e).context("write " + path);
    }
    tmp.commit();
  }
  return tesk::symbols::save_for(path, symbols);
}

}  // namespace tesk_bake::q3bake
