// A job's game data mounted as one engine's frontend: its maps, and one map's bake
// through the engine's scene builder and the assembly.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "assembly/assemble/bake.h"
#include "core/progress.h"
#include "jobs/dispatch/engines.h"
#include "level/level.h"
#include "readers/pk3/pk3.h"
#include "scene/report/attach.h"
#include "scene/report/report.h"

namespace tesk_bake::bake::report {
struct Options;
}

namespace tesk_bake::job {
struct Source;
struct Explicit;
}  // namespace tesk_bake::job

namespace tesk_bake::bake {

// A mounted game source: one alternative per engine of the table with an importer.
struct Frontend {
  engines::Mounts v;

  // The maps it offers, bytewise sorted, once each. Never fails.
  std::vector<std::string> map_names() const;
  // Bakes the options' `map` with the mounted engine's bake.
  Baked bake_with(const report::Options& options, const tesk::Progress& progress) const;
};

}  // namespace tesk_bake::bake

namespace tesk_bake::job {

// Mounts a job's game data. Refuses a region for kinds that cannot cut one, and every
// kind whose importer is not in this build. A Source job also mounts its `map` when it
// names a .bsp file, and `map` becomes that file's stem. A Source 2 job mounts the Steam
// game owning its map (or every installed one) when asked, then its paths, then the
// map's own archive: a .vpk file named by `map` (which becomes its stem), else
// maps/{map}.vpk beside each mounted root unless the map is already reachable. A Reflex
// job of the one path "steam" mounts the Steam install, else fails with "--reflex steam:
// no Reflex Arena install (steamapps/common/reflexfps) in the local Steam libraries". A
// Halo 2 job of the path "steam" mounts the maps folder of the Steam install, else fails
// with "--halo2 steam: no Halo 2 maps folder in the local Steam libraries. ..."; any
// other path opens as a maps folder, under the context "--halo2 {path}".
// A Battlefront II job of the path "steam" mounts the Steam install, else fails with
// "--swbf2 steam: no Star Wars Battlefront II Classic install in the local Steam
// libraries"; any other path opens as an install, GameData or `_lvl_pc` folder.
// A Call of Duty job's path ("steam" looks for the game's folder in the Steam libraries)
// opens as an install, its zone folder or a folder inside zone, under the context
// "{flag} {folder}".
bake::Frontend open_frontend(const Source& source, bake::report::Options& options, const Explicit& chosen);

// The engine keys of the kinds that have an importer in this build, in the kinds' order.
const std::vector<std::string_view>& engines();

// The last component's file name without its last extension ("a/b/c.tar.bsp" gives
// "c.tar", "a/b/" gives "b", ".maprc" stays); empty when there is no file name.
using q3::pk3::stem_of;

}  // namespace tesk_bake::job
