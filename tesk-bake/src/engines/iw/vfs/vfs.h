// The installs of the IW games: finds the folder of fastfiles under zone/, mounts the
// .iwd archives of main/, lists the maps, reads and inflates a map's fastfile by name and
// reads images from the archives. Black Ops III is only recognised and listed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engines/iw/vfs/image_files.h"
#include "readers/pk3/pk3.h"

namespace tesk_bake::iw::vfs {

enum class Game : uint8_t { Cod4, Mw2, Bo1 };

// One install of Call of Duty 4, Modern Warfare 2 or Black Ops; read-only once opened.
struct Install : ImageFiles {
  std::filesystem::path root;      // empty when the named folder had no parent to climb to
  std::filesystem::path zone_dir;  // the folder of .ff files
  q3::pk3::Vfs vfs;                // one archive source per mounted .iwd, in path order
  size_t archives = 0;
  Game game = Game::Cod4;

  // Opens from the install folder, its zone folder or a folder directly inside zone.
  static Install open(const std::filesystem::path& path, Game game);
  // Map names in byte order, each once; an unlistable folder gives none.
  std::vector<std::string> map_names() const;
  // The zone bytes of "{name}.ff" in `zone_dir`, with the path as context. A name that
  // could leave the folder (empty, ".", "..", or holding "/", "\" or NUL) is refused. A
  // zone inflating past `limit` bytes fails.
  std::vector<uint8_t> fastfile(std::string_view name, uint64_t limit) const;
  std::vector<uint8_t> fastfile(std::string_view name) const { return fastfile(name, zone_limit()); }
  // The largest zone a bake inflates: its memory budget, at most the largest zone an
  // IW4 size field can describe.
  static uint64_t zone_limit();

  std::optional<std::vector<uint8_t>> read_image(std::string_view name) const override;
  std::vector<std::string> image_names() const override;
};

// The "english" folder under Z, else the first folder in sorted order.
std::filesystem::path pick_language(const std::filesystem::path& zone);
// The first folder under Z (listing order) named "common" in any case.
std::filesystem::path common_dir(const std::filesystem::path& zone);
// The stems of the .ff entries (any-case extension) of a folder, unsorted.
std::vector<std::string> fastfile_stems(const std::filesystem::path& dir);

}  // namespace tesk_bake::iw::vfs

namespace tesk_bake::cod4::vfs {
struct Cod4Vfs : iw::vfs::Install {
  explicit Cod4Vfs(iw::vfs::Install i) : Install(std::move(i)) {}
  static Cod4Vfs open(const std::filesystem::path& p) { return Cod4Vfs(Install::open(p, iw::vfs::Game::Cod4)); }
};
using iw::vfs::pick_language;
}  // namespace tesk_bake::cod4::vfs
namespace tesk_bake::mw2::vfs {
struct Mw2Vfs : iw::vfs::Install {
  explicit Mw2Vfs(iw::vfs::Install i) : Install(std::move(i)) {}
  static Mw2Vfs open(const std::filesystem::path& p) { return Mw2Vfs(Install::open(p, iw::vfs::Game::Mw2)); }
};
}  // namespace tesk_bake::mw2::vfs
namespace tesk_bake::bo1::vfs {
struct Bo1Vfs : iw::vfs::Install {
  explicit Bo1Vfs(iw::vfs::Install i) : Install(std::move(i)) {}
  static Bo1Vfs open(const std::filesystem::path& p) { return Bo1Vfs(Install::open(p, iw::vfs::Game::Bo1)); }
};
using iw::vfs::common_dir;
}  // namespace tesk_bake::bo1::vfs

namespace tesk_bake::bo3::vfs {
// A Black Ops III install: recognised and its maps listed, never read.
struct Bo3Vfs {
  std::filesystem::path root;
  std::filesystem::path zone_dir;  // the zone folder itself
  static Bo3Vfs open(const std::filesystem::path& path);
  std::vector<std::string> map_names() const;
};
}  // namespace tesk_bake::bo3::vfs
