// One Quake 3 map baked end to end for the command-line baker and the end-to-end tests:
// the engine dispatch's bake (scene build, assembly with the file system as sky source,
// attachment), then the level written whole with its sidecar beside it.
#pragma once

#include <filesystem>
#include <string>

#include "core/progress.h"
#include "jobs/dispatch/frontend.h"
#include "level/level.h"
#include "symbols/symbols.h"

namespace tesk_bake::q3bake {

using Baked = bake::Baked;

// Errors of the scene build and the assembly pass unchanged.
Baked bake(const q3::pk3::Vfs& vfs, const bake::report::Options& options, const tesk::Progress& progress);

// Writes the level whole to `path` (a temporary beside it, synced, renamed over it),
// then stamps the symbols with its identity and writes the sidecar beside it. A failure
// leaves each file with its old content or its new. Returns the sidecar's path.
std::filesystem::path write(const std::string& path, const tesk::BakedLevel& level, tesk::symbols::Symbols& symbols);

}  // namespace tesk_bake::q3bake
