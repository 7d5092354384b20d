// The file system of a Source 2 game (Counter-Strike 2, Deadlock): loose folders and
// VPK archive sets stacked in mount order, read from the last mounted down, every name
// looked up by its `normalize`d key; game folders expand through gameinfo.gi, and the
// installed games are found in the local Steam libraries.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engines/source2/resources/resource/resource.h"

namespace tesk_bake::source::vpk {
class Vpk;
}

namespace tesk_bake::source2::vfs {

// The files of a loose folder, walked once when it is mounted.
struct Listing;

struct Src {
  struct Dir {
    std::string path;
    std::shared_ptr<const Listing> listing;
  };
  struct Vpk {
    std::shared_ptr<const source::vpk::Vpk> vpk;
  };
  std::variant<Dir, Vpk> v;
};

// The known Steam games, in the order they are tried and mounted (the last one wins).
struct SteamGame {
  std::string_view steam_folder;  // under "steamapps/common"
  std::string_view game_folder;   // under "game"
};
inline constexpr std::array<SteamGame, 2> STEAM_GAMES = {{
    {"Counter-Strike Global Offensive", "csgo"},
    {"Deadlock", "citadel"},
}};

struct SteamMounts {
  std::vector<std::string> mounted;   // game folders, in table order
  std::vector<std::string> problems;  // "{steam folder}: {error chain}"
};

// Mounting is not transactional (a failing mount keeps what it pushed) and needs the
// file system to itself; the queries may then run on several threads. Copies share the
// archives and listings.
class Source2Vfs {
 public:
  // A folder: `add_game_dir` when it holds a regular "gameinfo.gi", else
  // `add_plain_dir`. A file: a .vpk archive set. Fails with "{}: does not exist", "{}:
  // not a .vpk or a directory", "{}: a numbered archive; point at the *_dir.vpk beside
  // it instead", or the archive reader's error.
  void add_path(const std::string& path);
  // The folder's gameinfo.gi Game entries, joined to its parent and mounted last to
  // first (so the first entry wins) with `add_plain_dir`; entries that do not exist are
  // passed over, absolute ones and ones climbing above the parent are skipped with a
  // warning. Fails with "read {}/gameinfo.gi", "{}/gameinfo.gi" over the errors of
  // `game_search_paths`, and "{}: none of the search paths in gameinfo.gi exist ({})".
  void add_game_dir(const std::string& dir);
  // The folder's regular *_dir.vpk files in path order, then the folder itself. The
  // first archive that fails to open fails the mount ("read {}" when the folder cannot
  // be listed).
  void add_plain_dir(const std::string& dir);
  // `steam_game_dir`, then `add_game_dir`: the game folder mounted, or "no Steam install
  // of {} found" and the mount's errors.
  std::string add_steam_game(std::string_view steam_folder, std::string_view game_folder);
  // Every installed known game; never fails as a whole.
  SteamMounts add_steam_games();
  // The first known game installed whose folder holds "maps/{map}.vpk", mounted: its
  // folder, or none (also when that mount fails; what it pushed is taken off again).
  std::optional<std::string> add_steam_game_owning(std::string_view map);

  // The bytes of a name from the last source down, or none. A source that fails is
  // logged under "tesk_bake::source2::vfs" and the next one is tried; when no later one
  // gives the name, the first archive's failure is raised under the name. A loose file
  // past the archive entry cap is refused so.
  std::optional<std::vector<uint8_t>> read(std::string_view name) const;
  // "{key}_c", else the key itself, parsed as a resource container; its parse errors
  // come under the compiled key. None when neither exists.
  std::optional<resource::Resource> read_resource(std::string_view name) const;
  bool contains(std::string_view name) const;
  // Every key of every source beginning with the prefix's key, sorted, once each.
  std::vector<std::string> list(std::string_view prefix) const;
  // The maps that can be baked: "maps/NAME.vmap_c" with its "maps/NAME/world.vwrld_c",
  // and loose maps/*.vpk archives by their stems as written; sorted, once each, with the
  // game's own non-maps left out.
  std::vector<std::string> map_names() const;

  const std::vector<Src>& sources() const { return sources_; }

 private:
  void mount_dir(const std::string& path);
  std::vector<Src> sources_;
};

// The loose file of `key` under `dir`: the folder joined with the key when that is a
// regular file, else the first file of that key met walking the tree.
std::optional<std::string> find_in_dir(const std::string& dir, std::string_view key);
// The first Steam library's "steamapps/common/{steam_folder}/game/{game_folder}" that
// holds a regular gameinfo.gi.
std::optional<std::string> steam_game_dir(std::string_view steam_folder, std::string_view game_folder);
// Whether the file stem ends in "_" and exactly three ASCII digits (pak01_000).
bool is_numbered_vpk(std::string_view path);
// The Game entries of GameInfo/FileSystem/SearchPaths (keys in any case), in file order,
// once each, taken literally. Fails with the KeyValues errors, "no GameInfo block", "no
// FileSystem.SearchPaths" and "no Game entries in SearchPaths".
std::vector<std::string> game_search_paths(std::string_view text);

}  // namespace tesk_bake::source2::vfs
