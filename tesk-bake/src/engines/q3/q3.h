// Quake 3's face to the jobs layer: its file system mounted from a job's paths, its
// maps, one map's bake, and its rows of the bake form.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "assembly/assemble/bake.h"
#include "core/progress.h"
#include "readers/pk3/pk3.h"
#include "scene/report/rows.h"

namespace tesk_bake::bake::report {
struct Options;
}

namespace tesk_bake::q3 {

struct Mounted {
  pk3::Vfs vfs;
  // The names of maps/<name>.bsp across the file system, as `bsp_names` gives them.
  std::vector<std::string> map_names() const;
  // The bake: fresh report, scene, assembly with the file system's skies, attach.
  bake::Baked bake(const bake::report::Options& options, const tesk::Progress& progress) const;
};

// Each path in order, under the context "{flag} {path}": a folder mounts its .pk3 files
// (bytewise sorted) and then itself, a file mounts as one archive.
Mounted open(const std::vector<std::string>& paths, std::string_view flag);

// The Quake 3 bake of `options.map` from a mounted file system.
bake::Baked bake_with(const pk3::Vfs& vfs, const bake::report::Options& options, const tesk::Progress& progress);

// The names of maps/<name>.bsp across the file system; other .bsp keys are logged.
std::vector<std::string> bsp_names(const pk3::Vfs& vfs);

inline constexpr bake::report::OptionRow ROWS[] = {
    {bake::report::OptionRow::Type::U32, bake::report::OptionRow::Place::Main, "overbright", "Overbright bits",
     "Scale the baked lighting up by 2^n. Quake 3 uses 2, Urban Terror 0", 0, 4, 2},
};

}  // namespace tesk_bake::q3
