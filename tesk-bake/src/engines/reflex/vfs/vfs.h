// The opened game data of the Reflex Arena frontend: the folders and single .map files
// a job names, the game's .pak archives (ZIP) stacked as the search path for its mesh,
// effect, material and texture-set assets, and the table of the maps found.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "readers/pk3/pk3.h"

namespace tesk_bake::reflex::vfs {

struct ReflexVfs {
  std::vector<std::string> roots;  // every given path, in order; named in messages
  q3::pk3::Vfs vfs;                // archive sources only, in mount order; empty for lone .map files
  std::map<std::string, std::string> maps;  // map name (lossy UTF-8 stem) -> .map path, byte order

  // Each path in order: a regular .map file (any case) is registered; a folder mounts
  // its base/*.pak regular files in path order and registers the .map files of maps/,
  // of itself and of its all-digit subfolders, in that order (the first name wins).
  // Fails with "--reflex {path}: {} is not a directory or a .map file", "--reflex
  // {path}: read {base}" and "--reflex {path}: open {archive}: ..."; with "no .map
  // files under {paths}" when no map was found. Other entries of base/ named like an
  // archive are skipped with a warning.
  static ReflexVfs open(const std::vector<std::string>& paths);
  // The game's Steam install (steamapps/common/reflexfps with a maps/ folder) and its
  // workshop folder (steamapps/workshop/content/328070) of every library, opened; none
  // when nothing is found or the open fails.
  static std::optional<ReflexVfs> steam();

  // The file of the map named exactly `name`, else of the first same-length name equal
  // ignoring ASCII case, in table order.
  std::optional<std::string> map_path(std::string_view name) const;
  // The map's whole text, invalid UTF-8 replaced. Fails with "{name}: no such map
  // under {roots}" or "read {path}: ...".
  std::string load_map(std::string_view name) const;

  // The steps of `open`.
  void add_paks(const std::string& base);
  void add_maps_in(const std::string& folder);
  void add_map(const std::string& file);
};

}  // namespace tesk_bake::reflex::vfs
