// One Quake 3 map baked end to end: the scene build, the assembly with the file system
// as sky source, the bake information attached to the symbols, and the level written
// whole with its sidecar beside it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/progress.h"
#include "level/level.h"
#include "report/report.h"
#include "symbols/symbols.h"

namespace tesk_bake::q3::pk3 {
struct Vfs;
}
namespace tesk_bake::bake::report {
struct Options;
}

namespace tesk_bake::q3bake {

struct Baked {
  tesk::BakedLevel level;
  bake::report::Report report;  // its `symbols` hold the sidecar's record
};

// A fresh report for `options.map`, `q3::scene::build`, then `assemble::assemble`.
// Their errors are passed on unchanged; `report`, when given, receives what was counted
// before a failure.
Baked bake(const q3::pk3::Vfs& vfs, const bake::report::Options& options, const tesk::Progress& progress,
           bake::report::Report* failed = nullptr);

// The bake information and report summary into `symbols`, then `symbols` into the
// report.
void attach(bake::report::Report& report, const bake::report::Options& options, uint8_t kind,
            tesk::symbols::Symbols symbols);

// Writes the level whole to `path` (a temporary beside it, synced, renamed over it),
// then stamps the symbols with its identity and writes the sidecar beside it. A failure
// leaves the old level (and sidecar) or the new one. Returns the sidecar's path.
std::filesystem::path write(const std::string& path, const tesk::BakedLevel& level, tesk::symbols::Symbols& symbols);

}  // namespace tesk_bake::q3bake
