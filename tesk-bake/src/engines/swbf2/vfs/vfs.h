// Battlefront II level folders (the `_lvl_pc` folder of an install: base levels at its
// top, maps one folder deeper) and the level index of one map: its `.lvl` and the base
// files read whole, their chunks filed by kind and name, sublevels by hash, and the
// sublevels matched to game modes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engines/swbf2/ucfb/ucfb.h"

namespace tesk_bake::swbf2::vfs {

inline constexpr std::string_view BASE_FILES[] = {"core.lvl", "common.lvl", "ingame.lvl"};
inline constexpr std::string_view SKIPPED_FOLDERS[] = {"fpm", "load", "side", "sound", "movies"};
inline constexpr uint64_t MIN_MAP_BYTES = 1048576;
inline constexpr std::string_view GAME_MODES[] = {
    "conquest", "ctf", "1flag", "hunt",        "assault", "obj",  "objective", "newobjective",
    "campaign", "eli", "elimination", "xl",    "uber",    "cps",  "space"};

// Where an indexed chunk's payload lies.
struct Span {
  uint32_t file = 0;
  size_t offset = 0;
  size_t len = 0;
  ucfb::Kind kind{};
};

// The chunks of one scope: the base level or one sublevel.
struct Bucket {
  std::vector<Span> worlds;
  // Keyed by the four kind bytes followed by the lower-case name; the first filed wins.
  std::unordered_map<std::string, Span> index;
};

// A loaded map; owns the bytes every `Chunk` it hands out views.
struct Level {
  std::vector<std::vector<uint8_t>> files;  // the map's .lvl, then the bases
  Bucket base;
  std::string name;
  std::map<uint32_t, Bucket> sublevels;
  std::map<uint32_t, std::string> mode_names;
  std::vector<std::string> skipped;  // report notes: chunks the file walk could not read

  // The base bucket's chunks, then the sublevel's, each group by (file, offset).
  std::vector<ucfb::Chunk> all(std::string_view kind, std::optional<uint32_t> sublevel) const;
  // The sublevel's entry first, then the base's; never "wrld".
  std::optional<ucfb::Chunk> asset(std::string_view kind, std::string_view name,
                                   std::optional<uint32_t> sublevel) const;
  // For bnd_, sky_, path, plan and lght only: the base entry at the smallest position.
  std::optional<ucfb::Chunk> singleton(std::string_view kind) const;
  std::vector<std::string> modes() const;
  std::optional<uint32_t> mode_hash(std::string_view mode) const;
  std::vector<uint32_t> unnamed_sublevels() const;

 private:
  ucfb::Chunk view(const Span& s) const;
};

struct Swbf2Vfs {
  std::filesystem::path root;                       // the folder holding common.lvl
  std::vector<std::filesystem::path> bases;         // BASE_FILES present, in order
  std::map<std::string, std::filesystem::path> maps;  // lower-case stem to file

  static Swbf2Vfs open(std::string_view path);
  // The first Steam library holding the game decides; none when its open fails.
  static std::optional<Swbf2Vfs> steam();
  std::optional<std::filesystem::path> map_path(std::string_view name) const;
  Level load(std::string_view name) const;
};

}  // namespace tesk_bake::swbf2::vfs
