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
#include "engines/halo2/vfs/vfs.h"
#include "engines/iw/vfs/vfs.h"
#include "engines/reflex/vfs/vfs.h"
#include "engines/source/vfs/vfs.h"
#include "engines/source2/resources/vfs/vfs.h"
#include "engines/swbf2/vfs/vfs.h"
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

// A mounted game source. Each engine whose frontend is built is one alternative.
struct Frontend {
  struct Q3 {
    q3::pk3::Vfs vfs;
  };
  struct Source {
    source::vfs::SourceVfs vfs;
  };
  struct Source2 {
    source2::vfs::Source2Vfs vfs;
  };
  struct Cod4 {
    cod4::vfs::Cod4Vfs vfs;
  };
  struct Bo1 {
    bo1::vfs::Bo1Vfs vfs;
  };
  // Listed only: its bake refuses.
  struct Bo3 {
    bo3::vfs::Bo3Vfs vfs;
  };
  struct Halo2 {
    halo2::vfs::Halo2Vfs vfs;
  };
  struct Mw2 {
    mw2::vfs::Mw2Vfs vfs;
  };
  struct Reflex {
    reflex::vfs::ReflexVfs vfs;
  };
  struct Swbf2 {
    swbf2::vfs::Swbf2Vfs vfs;
  };
  // The paks folder; each bake opens the map's paks from it.
  struct Apex {
    std::string dir;
  };
  std::variant<Q3, Source, Source2, Cod4, Bo1, Bo3, Halo2, Mw2, Reflex, Swbf2, Apex> v;

  // The maps it offers, bytewise sorted, once each. Never fails.
  std::vector<std::string> map_names() const;
  // Bakes the options' `map` with the engine's bake function (Source:
  // `bake_source_with`, Source 2: `bake_source2_with`, Call of Duty: `bake_cod4_with`,
  // `bake_bo1_with`, `bake_bo3_with`, `bake_mw2_with`, Reflex: `bake_reflex_with`, Halo 2:
  // `bake_halo2_with`, Battlefront II: `bake_swbf2_with`, Apex: `bake_apex_with`).
  Baked bake_with(const report::Options& options, const tesk::Progress& progress) const;
};

// The Quake 3 bake: fresh report, scene, assembly with the file system's skies, attach.
Baked bake_with(const q3::pk3::Vfs& vfs, const report::Options& options, const tesk::Progress& progress);

// The names of maps/<name>.bsp across the file system; other .bsp keys are logged.
std::vector<std::string> bsp_names(const q3::pk3::Vfs& vfs);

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

// The last component's file name without its last extension ("a/b/c.tar.bsp" gives
// "c.tar", "a/b/" gives "b", ".maprc" stays); empty when there is no file name.
std::string stem_of(std::string_view path);

}  // namespace tesk_bake::job
