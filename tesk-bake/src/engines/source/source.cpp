/*
 * Mounts the given paths into one file system, which the map listing and the bake then both read.
 */
#include "engines/source/source.h"

#include <fmt/format.h>

#include "core/error.h"
#include "engines/source/bake/bake.h"
#include "readers/pk3/pk3.h"
#include "scene/report/options.h"

namespace tesk_bake::source {

Mounted open(const std::vector<std::string>& paths, std::string_view flag, bake::report::Options& options) {
  Mounted s;
  for (const std::string& path : paths)
    tesk::with_context(fmt::format("{} {}", flag, path), [&] { s.vfs.add_path(path); });
  const std::string& map = options.map;
  if (map.size() >= 4 && map.ends_with(".bsp") && q3::pk3::is_regular(map)) {
    tesk::with_context(fmt::format("--map {}", map), [&] { s.vfs.add_path(map); });
    // `map` refers to options.map, so this assignment changes both and has to follow the mount
    // that still needs the full path. The caller's options then hold only the stem.
    options.map = q3::pk3::stem_of(map);
  }
  return s;
}

std::vector<std::string> Mounted::map_names() const { return vfs::bsp_names(vfs); }

bake::Baked Mounted::bake(const bake::report::Options& options, const tesk::Progress& progress) const {
  return bake_source_with(vfs, options, progress);
}

}  // namespace tesk_bake::source
