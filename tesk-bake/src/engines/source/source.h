// Source's face to the jobs layer: its file system mounted from a job's paths, its maps,
// one map's bake, and its rows of the bake form.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "assembly/assemble/bake.h"
#include "core/progress.h"
#include "engines/source/vfs/vfs.h"
#include "scene/report/rows.h"

namespace tesk_bake::bake::report {
struct Options;
}

namespace tesk_bake::source {

struct Mounted {
  vfs::SourceVfs vfs;
  std::vector<std::string> map_names() const;
  // `bake_source_with`.
  bake::Baked bake(const bake::report::Options& options, const tesk::Progress& progress) const;
};

// Each path under the context "{flag} {path}"; then the options' `map` when it names a
// .bsp file, and `map` becomes that file's stem.
Mounted open(const std::vector<std::string>& paths, std::string_view flag, bake::report::Options& options);

inline constexpr bake::report::OptionRow ROWS[] = {
    {bake::report::OptionRow::Type::F32, bake::report::OptionRow::Place::Main, "source_exposure", "Exposure",
     "Scales Source's HDR lightmaps", 0.05f, 4, 0.5f},
};

}  // namespace tesk_bake::source
