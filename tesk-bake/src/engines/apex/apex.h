// Apex Legends' face to the jobs layer: its paks folder found from a job's path, its
// maps, one map's bake, and its rows of the bake form.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "assembly/assemble/bake.h"
#include "core/progress.h"
#include "scene/report/rows.h"

namespace tesk_bake::bake::report {
struct Options;
}

namespace tesk_bake::apex {

// The paks folder; each bake opens the map's paks from it.
struct Mounted {
  std::string dir;
  // Never fails: a folder that cannot be listed offers no maps.
  std::vector<std::string> map_names() const;
  // `bake_apex_with`.
  bake::Baked bake(const bake::report::Options& options, const tesk::Progress& progress) const;
};

// The paks folder of `path` under the context "{flag} {path}", its maps logged. The
// texture limits a job leaves unset (of `limits`: "textures", "normal", "orm",
// "emissive") take Apex's smaller defaults, and ground cover is off unless chosen.
Mounted open(const std::string& path, std::string_view flag, bake::report::Options& options,
             const std::vector<std::string>& limits, bool ground_cover);

inline constexpr bake::report::OptionRow ROWS[] = {
    {bake::report::OptionRow::Type::Bool, bake::report::OptionRow::Place::Main, "ground_cover", "Ground cover",
     "Grass and debris: hundreds of thousands of placements", 0, 0, 0},
};

}  // namespace tesk_bake::apex
