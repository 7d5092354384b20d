/*
 * Opens the maps folder a job names and returns it inside a Mounted, which owns it and forwards
 * name listing and baking to it.
 */
#include "engines/halo2/halo2.h"

#include <fmt/format.h>

#include <optional>

#include "core/error.h"
#include "core/log.h"
#include "engines/halo2/scene/scene.h"

namespace tesk_bake::halo2 {

namespace {

constexpr std::string_view JOB_LOG = "tesk_bake::job";

}  // namespace

Mounted open(const std::string& path, std::string_view flag) {
  std::optional<vfs::Halo2Vfs> found;
  // The match is exact, so "Steam" or "./steam" is opened as an ordinary folder path.
  if (path == "steam") {
    found = vfs::Halo2Vfs::steam();
    // `fail` must not return here, as `found` is dereferenced below without another check.
    if (!found)
      tesk::fail(
          "--halo2 steam: no Halo 2 maps folder in the local Steam libraries. The Master Chief Collection installs "
          "Halo 2 as an optional component; without it there is no h2_maps_win64_dx11 to read.");
  } else {
    found = tesk::with_context(fmt::format("{} {}", flag, path), [&] { return vfs::Halo2Vfs::open(path); });
  }
  // Listed only for the log, and before the folder is moved out of `found`; Mounted::map_names
  // asks the vfs again.
  const std::vector<std::string> maps = found->map_names();
  tesk::log::info(JOB_LOG, "{} maps under {}", maps.size(), found->folder.native());
  return Mounted{std::move(*found)};
}

std::vector<std::string> Mounted::map_names() const { return vfs.map_names(); }

bake::Baked Mounted::bake(const bake::report::Options& options, const tesk::Progress& progress) const {
  return bake_halo2_with(vfs, options, progress);
}

}  // namespace tesk_bake::halo2
