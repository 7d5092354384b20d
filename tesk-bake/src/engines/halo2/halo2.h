// Halo 2's face to the jobs layer: its maps folder opened from a job's path or the Steam
// install, its maps, one map's bake, and its rows of the bake form.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "assembly/assemble/bake.h"
#include "core/progress.h"
#include "engines/halo2/vfs/vfs.h"
#include "scene/report/rows.h"

namespace tesk_bake::bake::report {
struct Options;
}

namespace tesk_bake::halo2 {

struct Mounted {
  vfs::Halo2Vfs vfs;
  std::vector<std::string> map_names() const;
  // `bake_halo2_with`.
  bake::Baked bake(const bake::report::Options& options, const tesk::Progress& progress) const;
};

// The path "steam" opens the maps folder of the Steam install, else fails with "--halo2
// steam: no Halo 2 maps folder in the local Steam libraries. ..."; any other path opens
// as a maps folder under the context "{flag} {path}". Its maps are logged.
Mounted open(const std::string& path, std::string_view flag);

inline constexpr bake::report::OptionRow ROWS[] = {
    {bake::report::OptionRow::Type::F32, bake::report::OptionRow::Place::Main, "halo2_scale", "Units per metre",
     "Halo 2's world scale", 1, 1000, 97.536f},
};

}  // namespace tesk_bake::halo2
