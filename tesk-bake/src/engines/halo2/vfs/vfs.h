// A Halo 2 maps folder ("h2_maps_win64_dx11"): finding it, listing its maps, and
// opening one map with the shared caches its tags live in.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "engines/halo2/cache/cache.h"

namespace tesk_bake::halo2::vfs {

inline constexpr const char* MAPS_DIR = "h2_maps_win64_dx11";

// Whether the folder holds an entry whose extension is "map" in any case; an
// unreadable folder holds none.
bool has_any_map(const std::filesystem::path& folder);

// One opened map. The caches are held by pointer so a `Ref` into them survives moving
// the `Maps`; every `Ref` stays valid while the `Maps` lives.
struct Maps {
  std::unique_ptr<cache::Cache> map;
  std::vector<std::unique_ptr<cache::Cache>> shared;  // lookup order
  std::optional<std::filesystem::path> textures;      // "textures.dat", when a regular file
  std::filesystem::path folder;                       // the maps folder

  // The cache file `file` ("shared.map" and the like): one of `shared` when it was
  // opened, else opened from the folder on first use and kept. Null when the folder
  // has no such file; errors of opening it carry the file name outermost, and a file
  // that failed to open fails again at once, unread. Not safe to call from several
  // threads at once.
  const cache::Cache* cache_file(std::string_view file) const;

  // The first byte of tag `index`'s data, in whichever cache holds it.
  cache::Ref meta(uint32_t index) const;
  // The name of the map's tag item `index`; empty past the list or for an empty slot.
  std::string tag_name(uint32_t index) const;

 private:
  mutable std::vector<std::unique_ptr<cache::Cache>> opened_;  // by `cache_file`
  mutable std::vector<std::pair<std::string, tesk::Error>> refused_;  // file, why it failed
};

class Halo2Vfs {
 public:
  std::filesystem::path folder;

  static Halo2Vfs open(const std::filesystem::path& path);
  // The maps folder of the first Steam library that has one.
  static std::optional<Halo2Vfs> steam();
  // The map names (file stems), shared caches left out, sorted by bytes; never fails.
  std::vector<std::string> map_names() const;
  Maps load(std::string_view name) const;
};

}  // namespace tesk_bake::halo2::vfs
