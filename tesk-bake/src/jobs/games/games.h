// The catalogue of the games the program offers, and the rules that find a game's
// install in the Steam libraries or judge a folder the user picked.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "jobs/job/job.h"
#include "readers/steam/steam.h"

namespace tesk_bake::games {

struct SteamInfo {
  std::string build;          // empty when found by the Steam folder name
  std::optional<bool> ready;  // absent when found by the Steam folder name
  bool operator==(const SteamInfo&) const = default;
};

struct Found {
  std::filesystem::path root;
  std::vector<std::filesystem::path> folders;  // the game folders that exist
  std::optional<SteamInfo> steam;              // absent for a folder the user chose
  bool operator==(const Found&) const = default;
};
struct Invalid {
  std::filesystem::path folder;
  std::string reason;
  bool operator==(const Invalid&) const = default;
};
struct Missing {
  bool operator==(const Missing&) const = default;
};
using Detection = std::variant<Found, Invalid, Missing>;

struct Game {
  std::string_view id;
  std::string_view title;
  std::string_view engine;
  std::vector<uint32_t> steam_apps;  // in order of preference
  std::string_view steam_folder;     // under steamapps/common; empty when not on Steam
  std::vector<std::string_view> folders;  // below the root; "" is the root itself
  std::string_view probe;            // must exist in a real install; empty for none
  std::string_view hint;
  std::optional<std::string_view> bake_game;
  std::optional<std::string_view> note;  // why this build cannot bake it

  // None when this build can bake the game, else the reason.
  std::optional<std::string> available() const;
  // The same against a given list of engines with an importer.
  std::optional<std::string> available_among(const std::vector<std::string_view>& engines) const;
  Detection at(const std::filesystem::path& root, std::optional<SteamInfo> steam) const;
  // A folder the user chose: the first of it, its parent and its grandparent that `at`
  // finds; else, for a Quake III-format game, the folder when its file system lists a
  // map, itself or through a folder below it; else the folder's own reason.
  Detection check(const std::filesystem::path& folder) const;
  Detection detect(const std::vector<steam::Library>& libraries) const;
  std::optional<job::Source> source(const std::vector<std::filesystem::path>& folders,
                                    const std::vector<std::filesystem::path>& extra) const;
  // Whether its source is a list of folders, so folders may be added to the found one:
  // an engine of this build whose kind takes several paths.
  bool takes_folders() const;
};

// The 19 rows, in catalogue order.
const std::vector<Game>& catalogue();
// The row whose id equals `id` exactly.
const Game* game(std::string_view id);

}  // namespace tesk_bake::games
