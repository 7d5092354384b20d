// Source 2's face to the jobs layer: its file system mounted from a job's paths and
// Steam, its maps, one map's bake, and its rows of the bake form.
#pragma once

#include <string>
#include <vector>

#include "assembly/assemble/bake.h"
#include "core/progress.h"
#include "engines/source2/resources/vfs/vfs.h"
#include "scene/report/rows.h"

namespace tesk_bake::bake::report {
struct Options;
}

namespace tesk_bake::source2 {

struct Mounted {
  vfs::Source2Vfs vfs;
  std::vector<std::string> map_names() const;
  // `bake_source2_with`.
  bake::Baked bake(const bake::report::Options& options, const tesk::Progress& progress) const;
};

// The Steam game owning the options' map (or every installed one) when `steam`, then
// `paths`, then the map's own archive: a .vpk file named by `map` (which becomes its
// stem), else maps/{map}.vpk beside each mounted root unless the map is already reachable.
Mounted open(const std::vector<std::string>& paths, bool steam, bake::report::Options& options);

inline constexpr bake::report::OptionRow ROWS[] = {
    {bake::report::OptionRow::Type::Region, bake::report::OptionRow::Place::Main, "region", "", ""},
    {bake::report::OptionRow::Type::F32, bake::report::OptionRow::Place::Advanced, "collision_merge_angle",
     "Merge angle", "Physics triangles whose normals are this many degrees apart may merge", 0, 10, 0.11f},
    {bake::report::OptionRow::Type::F32, bake::report::OptionRow::Place::Advanced, "collision_spread",
     "Merge spread", "How far a merged polygon's corners may sit off its plane", 0, 16, 0.5f},
};

}  // namespace tesk_bake::source2
