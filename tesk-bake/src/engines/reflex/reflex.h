// Reflex Arena's face to the jobs layer: its file system opened from a job's paths or
// the Steam install, its maps, one map's bake, and its rows of the bake form.
#pragma once

#include <string>
#include <vector>

#include "assembly/assemble/bake.h"
#include "core/progress.h"
#include "engines/reflex/vfs/vfs.h"
#include "scene/report/rows.h"

namespace tesk_bake::bake::report {
struct Options;
}

namespace tesk_bake::reflex {

struct Mounted {
  vfs::ReflexVfs vfs;
  std::vector<std::string> map_names() const;
  // `bake_reflex_with`.
  bake::Baked bake(const bake::report::Options& options, const tesk::Progress& progress) const;
};

// The one path "steam" opens the Steam install, else fails with "--reflex steam: no
// Reflex Arena install (steamapps/common/reflexfps) in the local Steam libraries"; any
// other paths open as they are.
Mounted open(const std::vector<std::string>& paths);

inline constexpr bake::report::OptionRow ROWS[] = {
    {bake::report::OptionRow::Type::Bool, bake::report::OptionRow::Place::Main, "reflex_props", "Props",
     "Place the map's prop meshes", 0, 0, 1},
    {bake::report::OptionRow::Type::U64, bake::report::OptionRow::Place::Main, "reflex_prop_tris", "Prop triangles",
     "The most triangles props may add", 0, 50000000, 3000000},
};

}  // namespace tesk_bake::reflex
