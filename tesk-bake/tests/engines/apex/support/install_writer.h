// Writes a synthetic Apex Legends install for the level-build tests, the worker's end to
// end bake, the fuzz seeds and the benchmarks: paks/Win64 with common.rpak (the world
// material and its texture, found only there), mp_rr_synth.rpak (the rBSP and two entity
// files as wrap assets, in a Kestrune body of restart chunks across the codecs),
// mp_rr_synth_client_perm.rpak (the prop models) and a streaming file (a streamed mip).
//
// The map, in its own axes (z up): a lit-bump floor and wall on one 4 x 4 lightmap page,
// a tools\toolsskybox mesh and a ground-cover mesh; a prop_door standing over the floor
// and one over nothing; two breachable_glass panes and a func_brush; static props (solid,
// non-solid, a duplicate, ground cover) and a creature prop; spawns of both classes with
// teams; a trigger_out_of_bounds with "*coll0" and "*coll1"; a light_environment with
// "_light" and "_ambient"; two env_fog_controllers; worldspawn bounds and light probes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "engines/apex/support/rpak_writer.h"

namespace apex_test {

inline constexpr const char* SYNTH_MAP = "mp_rr_synth";

struct InstallSpec {
  bool fog = true;              // the two fog controllers
  bool lump0 = true;            // an entity lump besides the entity files
  size_t bad_textures = 0;      // world materials whose texture cannot be read
  size_t doors_over_floor = 1;  // prop_doors standing over the floor (one more stands over nothing)
  bool bad_mesh = false;        // a world mesh whose indices run past the index lump
  uint16_t pak_version = 8;     // of the main pak's header
  bool padded = false;          // a 700 kB wrap no reader reads, so the body spans several chunks
  bool models = true;           // lump 14's model records: without them the world cannot be read
  bool old_assets = false;      // an older season's glass matl (v12) and floor normal map txtr (v8)
  // Scale for the benchmarks, none by default: world materials of their own 64 x 64
  // texture each; lit world quads over them below the floor (one mesh per material, or
  // per 16,000 quads); static props cycling over 64 models of 512 triangles.
  size_t extra_textures = 0, extra_quads = 0, extra_props = 0;
};

struct Paks {
  Bytes common, main, perm, starpak;
  std::string starpak_name;  // as the paks name it
};

// The paks of the synthetic map.
Paks synth_paks(const InstallSpec& spec = {});

// The rBSP lumps of the synthetic map by index (0x00, 0x02, ...), the header apart.
std::vector<std::pair<uint8_t, Bytes>> synth_lumps(const InstallSpec& spec = {});

// The entity text of the map's first entity file.
std::string synth_entities(const InstallSpec& spec = {});

// The main pak of a padded install with its third chunk's payload spoilt after its
// block header: it opens, and decoding that chunk fails.
Bytes corrupt_main_pak();

// Replaces the file at `path` with `bytes`.
void overwrite(const std::filesystem::path& path, const Bytes& bytes);

// Writes the paks under `root`/paks/Win64 and returns that folder.
std::filesystem::path write_install(const std::filesystem::path& root, const InstallSpec& spec = {});

}  // namespace apex_test
