// Star Wars Battlefront II's face to the jobs layer: its install opened from a job's path
// or the Steam install, its maps, one map's bake, and its rows of the bake form.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "assembly/assemble/bake.h"
#include "core/progress.h"
#include "engines/swbf2/vfs/vfs.h"
#include "scene/report/rows.h"

namespace tesk_bake::bake::report {
struct Options;
}

namespace tesk_bake::swbf2 {

struct Mounted {
  vfs::Swbf2Vfs vfs;
  std::vector<std::string> map_names() const;
  // `bake_swbf2_with`.
  bake::Baked bake(const bake::report::Options& options, const tesk::Progress& progress) const;
};

// The path "steam" opens the Steam install, else fails with "--swbf2 steam: no Star Wars
// Battlefront II Classic install in the local Steam libraries"; any other path opens as
// an install, GameData or `_lvl_pc` folder under the context "{flag} {path}". Its maps
// are logged.
Mounted open(const std::string& path, std::string_view flag);

inline constexpr bake::report::OptionRow ROWS[] = {
    {bake::report::OptionRow::Type::F32, bake::report::OptionRow::Place::Main, "swbf2_scale", "Units per metre",
     "Battlefront II's world scale", 1, 1000, 32},
    {bake::report::OptionRow::Type::Swbf2Mode, bake::report::OptionRow::Place::Main, "swbf2_mode", "Game mode", ""},
};

}  // namespace tesk_bake::swbf2
