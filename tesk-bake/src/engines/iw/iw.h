// The Call of Duty games' face to the jobs layer: each game's install opened from its
// folder, its maps, one map's bake, and their rows of the bake form. Black Ops III is
// listed only: its bake refuses.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "assembly/assemble/bake.h"
#include "core/progress.h"
#include "engines/iw/vfs/vfs.h"
#include "scene/report/rows.h"

namespace tesk_bake::bake::report {
struct Options;
}

namespace tesk_bake::iw {

// Each game: its install, and the folder the Steam libraries hold it in.
struct Cod4 {
  static constexpr std::string_view STEAM_FOLDER = "Call of Duty 4";
  cod4::vfs::Cod4Vfs vfs;
  std::vector<std::string> map_names() const;
  bake::Baked bake(const bake::report::Options& options, const tesk::Progress& progress) const;
};
struct Bo1 {
  static constexpr std::string_view STEAM_FOLDER = "Call of Duty Black Ops";
  bo1::vfs::Bo1Vfs vfs;
  std::vector<std::string> map_names() const;
  bake::Baked bake(const bake::report::Options& options, const tesk::Progress& progress) const;
};
struct Bo3 {
  static constexpr std::string_view STEAM_FOLDER = "Call of Duty Black Ops III";
  bo3::vfs::Bo3Vfs vfs;
  std::vector<std::string> map_names() const;
  bake::Baked bake(const bake::report::Options& options, const tesk::Progress& progress) const;
};
struct Mw2 {
  static constexpr std::string_view STEAM_FOLDER = "Call of Duty Modern Warfare 2";
  mw2::vfs::Mw2Vfs vfs;
  std::vector<std::string> map_names() const;
  bake::Baked bake(const bake::report::Options& options, const tesk::Progress& progress) const;
};

// The install folder (an install, its zone folder or a folder inside zone) opened as the
// game `M`'s file system under the context "{flag} {folder}", its maps logged. Defined
// for the four games above.
template <typename M>
M open(const std::string& folder, std::string_view flag);

// The rows of the games that keep a shared common fastfile.
inline constexpr bake::report::OptionRow FASTFILE_ROWS[] = {
    {bake::report::OptionRow::Type::Bool, bake::report::OptionRow::Place::Main, "no_common", "Map fastfile only",
     "Leave out the shared common fastfile; only for telling what a map carries itself", 0, 0, 0},
};

}  // namespace tesk_bake::iw
