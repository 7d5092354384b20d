/*
 * Builds the mounted file system for a job and passes bakes on to `bake_source2_with`. `open`
 * mounts Steam content first, then the given paths, and last the map's own archive, collecting the
 * mounted roots on the way because the archive search runs over them. It may rewrite
 * `options.map`, so the bake should be given the options as `open` left them.
 */
#include "engines/source2/source2.h"

#include <fmt/format.h>

#include <optional>

#include "core/error.h"
#include "core/log.h"
#include "engines/source2/bake/bake.h"
#include "readers/pk3/pk3.h"
#include "scene/report/options.h"

namespace tesk_bake::source2 {

namespace {

constexpr std::string_view JOB_LOG = "tesk_bake::job";

}  // namespace

Mounted open(const std::vector<std::string>& paths, bool steam, bake::report::Options& options) {
  Mounted f;
  vfs::Source2Vfs& vfs = f.vfs;
  std::vector<std::string> roots;
  if (steam) {
    std::optional<std::string> owner;
    if (!options.map.empty()) owner = vfs.add_steam_game_owning(options.map);
    if (owner) {
      tesk::log::info(JOB_LOG, "mounted {}", *owner);
      roots.push_back(*owner);
    } else {
      // Fallback when no map is named or no owning game is found. Problems with single games are
      // only logged, so mounting goes on.
      vfs::SteamMounts m = vfs.add_steam_games();
      for (const std::string& root : m.mounted) {
        tesk::log::info(JOB_LOG, "mounted {}", root);
        roots.push_back(root);
      }
      for (const std::string& p : m.problems) tesk::log::warn(JOB_LOG, "--steam: {}", p);
    }
  }
  for (const std::string& path : paths) {
    tesk::with_context(fmt::format("--source2 {}", path), [&] { vfs.add_path(path); });
    roots.push_back(path);
  }
  // A copy, because `options.map` is overwritten below.
  const std::string map = options.map;
  if (map.size() >= 4 && map.ends_with(".vpk") && q3::pk3::is_regular(map)) {
    tesk::with_context(fmt::format("--map {}", map), [&] { vfs.add_path(map); });
    options.map = q3::pk3::stem_of(map);
  } else if (!map.empty()) {
    // The name becomes part of a path: one that could leave the game folder is not used.
    if (map.find('/') != std::string::npos || map.find('\\') != std::string::npos || map == "..") {
      tesk::log::warn(JOB_LOG, "map {} names a folder; no archive beside the mounted folders is tried", map);
      return f;
    }
    const std::string world = fmt::format("maps/{}/world.vwrld_c", map);
    for (const std::string& root : roots) {
      const std::string candidate = fmt::format("{}/maps/{}.vpk", root, map);
      // `contains` is asked again for every root, since a mount in an earlier pass may have
      // supplied the world; once it is reachable, archives under later roots are left unmounted.
      if (!q3::pk3::is_regular(candidate) || vfs.contains(world)) continue;
      tesk::with_context(candidate, [&] { vfs.add_path(candidate); });
    }
  }
  return f;
}

std::vector<std::string> Mounted::map_names() const { return vfs.map_names(); }

bake::Baked Mounted::bake(const bake::report::Options& options, const tesk::Progress& progress) const {
  return bake_source2_with(vfs, options, progress);
}

}  // namespace tesk_bake::source2
