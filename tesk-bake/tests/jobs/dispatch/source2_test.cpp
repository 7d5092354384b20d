// A Source 2 job's frontend over a synthetic Counter-Strike 2-like folder: its paths,
// the map's own archive beside each mounted root, the Steam switch under a stand-in
// home folder, and a bake of a map it does not hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "core/fs.h"
#include "core/log.h"
#include "core/pool.h"
#include "engines/source2/support/cs2_map.h"
#include "geometry/meta.h"
#include "jobs/q3bake/bake.h"
#include "engines/source2/support/game_folder.h"
#include "jobs/dispatch/frontend.h"
#include "jobs/job/job.h"
#include "scene/report/options.h"
#include "symbols/sidecar.h"

namespace tesk_bake {
namespace {

using job::Source;
using source2::test::bytes_of;
using source2::test::cs2_like;
using tesk_test::message_of;

// game/csgo: pak01 holds de_dust2 whole, and the vmap of cs_office whose world lives in
// maps/cs_office.vpk; a loose override, excluded names, and a map archive My_Map.vpk.
std::string cs2(const tesk_test::Scratch& t, const std::string& root) {
  // The one-letter contents are enough because these tests list and look up names without decoding
  // the files. readme.txt is both archived and loose so that a read shows which copy wins. The
  // returned string is the folder the tests mount, and maps/ lies directly under it.
  return cs2_like(t, root,
                  {{"maps/de_dust2.vmap_c", bytes_of("m")},
                   {"maps/de_dust2/world.vwrld_c", bytes_of("w")},
                   {"maps/cs_office.vmap_c", bytes_of("m")},
                   {"maps/lobby_mapveto.vmap_c", bytes_of("m")},
                   {"maps/lobby_mapveto/world.vwrld_c", bytes_of("w")},
                   {"readme.txt", bytes_of("archived")}},
                  {{"readme.txt", bytes_of("loose")}}, {"My_Map", "cs_office", "x_vanity"});
}

TEST(MountSource2, PathsAndTheMapArchive) {
  tesk_test::Scratch t;
  const std::string g = cs2(t, "cs2");
  // The two fields are the folders to mount and the Steam switch, which is off here so that only
  // the given folder is used.
  const Source s{Source::Source2{{g}, false}};
  bake::report::Options o;
  const bake::Frontend f = job::open_frontend(s, o, job::Explicit{});
  // cs_office is listed once although it is both a vmap in the pak and an archive of its own.
  // lobby_mapveto and x_vanity are left out. The order is by byte value, which puts the capital M
  // of My_Map before the lower-case names.
  EXPECT_EQ(f.map_names(), (std::vector<std::string>{"My_Map", "cs_office", "de_dust2"}));
  const auto& vfs = std::get<source2::Mounted>(f.v).vfs;
  // One read checks two rules: the lookup ignores case, and the loose file wins over the archived
  // one.
  EXPECT_EQ(vfs.read("README.TXT"), bytes_of("loose"));
  // The number of sources mounted with no map chosen is the baseline for the two opens below.
  const size_t plain = vfs.sources().size();

  // The map's archive beside the root is mounted when its world is not reachable yet.
  bake::report::Options office;
  office.map = "cs_office";
  const bake::Frontend fo = job::open_frontend(s, office, job::Explicit{});
  EXPECT_EQ(std::get<source2::Mounted>(fo.v).vfs.sources().size(), plain + 1);
  EXPECT_TRUE(std::get<source2::Mounted>(fo.v).vfs.contains("maps/cs_office/world.vwrld_c"));
  bake::report::Options dust;
  // The world of de_dust2 is already in the pak, so no archive is added and the count stays at the
  // baseline.
  dust.map = "de_dust2";
  EXPECT_EQ(std::get<source2::Mounted>(job::open_frontend(s, dust, job::Explicit{}).v).vfs.sources().size(), plain);
  // A map given as a .vpk file mounts and becomes its stem.
  bake::report::Options file;
  // The Source has no folders and Steam is off, so whatever is mounted comes from the map path
  // alone.
  file.map = g + "/maps/My_Map.vpk";
  const bake::Frontend ff = job::open_frontend(Source{Source::Source2{{}, false}}, file, job::Explicit{});
  // open_frontend writes to the options it is given: the path ending in My_Map.vpk becomes My_Map.
  // A caller has to pass the same object on to the bake, not a copy taken before opening.
  EXPECT_EQ(file.map, "My_Map");
  // The world is found under a lower-case my_map although the archive is named My_Map.
  EXPECT_TRUE(std::get<source2::Mounted>(ff.v).vfs.contains("maps/my_map/world.vwrld_c"));

  // The expected message holds the path twice, first as the argument of the switch and then in
  // front of the reason.
  const std::string numbered = g + "/pak01_000.vpk";
  EXPECT_EQ(message_of([&] { job::open_frontend(Source{Source::Source2{{numbered}, false}}, o, job::Explicit{}); }),
            "--source2 " + numbered + ": " + numbered + ": a numbered archive; point at the *_dir.vpk beside it instead");
  // The bake reaches the Source 2 importer, which looks for the map.
  bake::report::Options missing;
  // f was opened with no map chosen, so the name reaches it only through bake_with. The error
  // therefore comes from the bake, not from opening.
  missing.map = "missing";
  EXPECT_EQ(message_of([&] { f.bake_with(missing, tesk::Progress{}); }),
            "maps/missing.vmap_c is not in the search path");
  // With no folder, no Steam and no map, opening still succeeds and gives an empty list instead of
  // an error.
  EXPECT_TRUE(job::open_frontend(Source{Source::Source2{{}, false}}, o, job::Explicit{}).map_names().empty());
}

// HOME and XDG_DATA_HOME as they were, whatever way the test ends.
struct Home {
  // An empty optional means the variable was not set, which differs from set to an empty string.
  // The values are copied into strings because the pointer from getenv may stop being valid once
  // the environment changes.
  std::optional<std::string> home, xdg;
  explicit Home(const std::string& to) {
    if (const char* h = std::getenv("HOME")) home = h;
    if (const char* x = std::getenv("XDG_DATA_HOME")) xdg = x;
    ::setenv("HOME", to.c_str(), 1);
    ::unsetenv("XDG_DATA_HOME");
  }
  // HOME is put back, or removed if it was not set before. XDG_DATA_HOME needs no such second
  // case, because the constructor has already removed it.
  ~Home() {
    home ? ::setenv("HOME", home->c_str(), 1) : ::unsetenv("HOME");
    if (xdg) ::setenv("XDG_DATA_HOME", xdg->c_str(), 1);
  }
};

TEST(MountSource2, SteamSwitch) {
  tesk_test::Scratch t;
  // Declared after the scratch folder, so it is destroyed first: the environment is back to normal
  // before the folder it pointed to goes away.
  Home home(t.root.string());
  // The doubled braces are how fmt writes a single brace; only the lone pair takes the path. The
  // result names the scratch folder's lib as library 0, and both games below are written under it.
  t.put(".steam/steam/steamapps/libraryfolders.vdf",
        fmt::format("\"libraryfolders\" {{ \"0\" {{ \"path\" \"{}\" }} }}", t.path("lib")));
  t.dir("lib/steamapps");
  cs2(t, "lib/steamapps/common/Counter-Strike Global Offensive");
  // dl_a has a vmap but neither a world nor an archive of its own, so it is missing from the lists
  // expected below. dl_hideout is listed through its archive. The last argument names the folder
  // under game/, which the log lines below show as /game/citadel.
  cs2_like(t, "lib/steamapps/common/Deadlock", {{"maps/dl_a.vmap_c", bytes_of("m")}}, {}, {"dl_hideout"}, "citadel");
  const Source s{Source::Source2{{}, true}};
  {
    // Each open has its own block and its own capture, so the lines of the first are not counted
    // with those of the second.
    tesk::log::Capture logs(tesk::log::Level::Info);
    bake::report::Options o;
    const bake::Frontend f = job::open_frontend(s, o, job::Explicit{});
    // With no map chosen both games are mounted, and their maps come back as one sorted list.
    EXPECT_EQ(f.map_names(), (std::vector<std::string>{"My_Map", "cs_office", "de_dust2", "dl_hideout"}));
    auto lines = logs.lines();
    // The count is asserted first because the lines are then read by index. The order is fixed
    // too: csgo, then citadel.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].starts_with("INFO tesk_bake::job: mounted ") && lines[0].ends_with("/game/csgo")) << lines[0];
    EXPECT_TRUE(lines[1].ends_with("/game/citadel")) << lines[1];
  }
  {
    tesk::log::Capture logs(tesk::log::Level::Info);
    bake::report::Options o;
    // Choosing a map narrows the mount to the game that holds it. One line is logged instead of
    // two, and the csgo maps are gone from the list.
    o.map = "dl_hideout";
    const bake::Frontend f = job::open_frontend(s, o, job::Explicit{});
    EXPECT_EQ(f.map_names(), (std::vector<std::string>{"dl_hideout"}));
    EXPECT_EQ(logs.lines().size(), 1u);
  }
}

}  // namespace
// The synthetic map baked in process at one and eight threads: byte-identical levels,
// sidecars equal but for the bake time, the same progress and report.
TEST(Source2Dispatch, SameLevelAtOneAndEightThreads) {
  tesk_bake::source2::test::Cs2Map m;
  // These four lists gain one entry per thread count, so index 0 is the run on one thread and
  // index 1 the run on eight.
  std::vector<std::vector<uint8_t>> files;
  std::vector<tesk::symbols::Symbols> sidecars;
  std::vector<std::vector<std::pair<std::string, float>>> progress;
  std::vector<std::vector<std::string>> summaries;
  for (size_t threads : {size_t(1), size_t(8)}) {
    tesk::pool::set_threads(threads);
    bake::report::Options o;
    o.map = "m";
    // The low limits keep two full bakes short. They also shape the expected summary, for example
    // its minimap line, so a change here means new expected text below.
    o.textures_max = 64;
    o.sky_max = 32;
    o.probe_size = 16;
    o.probe_samples = 4;
    o.minimap.resolution = 64;
    tesk::log::Capture log(tesk::log::Level::Warn);
    // The reference stays valid through the bake because progress does not grow again until the
    // next round of the loop. Every report is stored, repeats included, so that the exact steps
    // can be compared later.
    std::vector<std::pair<std::string, float>>& steps = progress.emplace_back();
    bake::Baked baked = job::open_frontend(Source{Source::Source2{{m.f.scratch.dir("g")}, false}}, o, job::Explicit{})
                            .bake_with(o, [&](std::string_view stage, float f) { steps.emplace_back(stage, f); });
    // The checks from here to the sky run once per thread count, so a part lost at only one of
    // them is caught as well.
    EXPECT_EQ(tesk::map_kind_of(baked.level.meta), tesk::MapKind::Source2);
    // The report carries the lightmap, probe, sun and exposure notes; the level its
    // lightmap, reflection probes, light grid and sky.
    for (std::string_view prefix : {"lit from the irradiance lightmap", "props lit from", "sun [", "exposure "})
      EXPECT_TRUE(std::any_of(baked.report.notes.begin(), baked.report.notes.end(),
                              [&](const std::string& n) { return n.starts_with(prefix); }))
          << prefix;
    EXPECT_FALSE(baked.level.lightmaps.empty());
    EXPECT_FALSE(baked.level.probes.empty());
    EXPECT_TRUE(baked.level.light_grid);
    EXPECT_FALSE(baked.level.skies.empty());
    // The lines are taken before the level is written, so they describe the bake itself.
    summaries.push_back(baked.report.lines());
    const std::string path = m.f.scratch.path("t" + std::to_string(threads) + ".tesk");
    q3bake::write(path, baked.level, baked.report.symbols);
    files.push_back(tesk::fs::read_file(path));
    // The sidecar is read back from disk, at the path derived from the level's path, so the
    // comparison covers what was written and not the symbols in memory. The reference lets the
    // stored copy be edited in place.
    tesk::symbols::Symbols& s = sidecars.emplace_back(tesk::symbols::load_symbols(tesk::symbols::sidecar_path(path)));
    // The creation time can differ between the two runs, so it is first checked to be set and then
    // cleared. Without that, the sidecars could compare unequal for a reason that has nothing to
    // do with threads.
    EXPECT_NE(s.bake.created_unix, 0u);
    s.bake.created_unix = 0;
  }
  // Replaces the eight threads set by the last round, so that later tests do not inherit them.
  tesk::pool::set_threads(0);
  // Two empty or cut-off files could also be equal, so a minimum size is required before the bytes
  // are compared.
  ASSERT_GT(files[0].size(), 1000u);
  EXPECT_EQ(files[0], files[1]);
  EXPECT_EQ(sidecars[0], sidecars[1]);
  // Once the two summaries are known to match, comparing the first with the expected text at the
  // end covers both runs.
  EXPECT_EQ(summaries[0], summaries[1]);

  // The scene build's steps exactly, then the stages in the order a bake reports them,
  // at either thread count, each value within 0..1.
  const std::vector<std::pair<std::string, float>> build = {
      {"world", 0},       {"world", 1},       {"lightmaps", 0},  {"lightmaps", 1}, {"probes", 0},    {"probes", 1},
      {"cubemaps", 0},    {"cubemaps", 1},    {"geometry", 0.25f}, {"geometry", 0.5f}, {"geometry", 0.75f},
      {"geometry", 1},    {"collision", 0},   {"collision", 1},  {"light grid", 0}, {"light grid", 1}};
  for (const auto& steps : progress) {
    // There must be more steps than the scene build has, which also keeps begin() + build.size()
    // inside the list on the next line.
    ASSERT_GT(steps.size(), build.size());
    // The fractions are compared exactly. That works because 0, 0.25, 0.5, 0.75 and 1 have exact
    // float values; steps of a third would be less dependable.
    EXPECT_EQ(std::vector(steps.begin(), steps.begin() + build.size()), build);
    std::vector<std::string> stages;
    for (const auto& [stage, f] : steps) {
      EXPECT_TRUE(f >= 0 && f <= 1) << stage << " " << f;
      // Runs of one stage fold into a single entry, so the four geometry reports count once. Only
      // the last entry is compared, which is why probes appears twice in the expected list: once
      // in the scene build and again after colliders.
      if (stages.empty() || stages.back() != stage) stages.push_back(stage);
    }
    EXPECT_EQ(stages, (std::vector<std::string>{"world", "lightmaps", "probes", "cubemaps", "geometry", "collision",
                                                "light grid", "textures", "atlas", "assemble", "colliders", "probes",
                                                "lightmap encode", "skies", "sim world", "spawns", "sky visibility",
                                                "sun visibility", "acoustic lattice", "acoustic edges",
                                                "acoustic enclosure", "deathmatch spawns", "minimap"}));
  }
  // The summary, line for line.
  const std::vector<std::string> summary = {
      "baked m",
      "  source     8 faces, 4 brushes, 4 shaders, 1 lightmaps",
      "  geometry   215 vertices, 308 triangles, 8 batches over 5 materials / 6 textures (2 blended)",
      "  textures   0 kept as found, 5 block compressed, 0 jpeg, 1 png; 0.0 MB",
      "  slots      6 albedo",
      "  lightmap   32x16, directional",
      "  probes     1 reflection probes (0.0 MB), 2 punctual lights (2 baked)",
      "  collision  0 brush colliders + 4 patch colliders, 1 ladder, 2 water, 0 breakable",
      "  triangles  1 mesh colliders (2 triangles), 0 instanced placements",
      "  surfaces   0 metal, 0 wood, the rest concrete",
      "  kinds      2 brush, 1 mesh, 1 sort 2   opaque   depthwrite, 2 sort 3   opaque   depthwrite, 1 sort 5   alpha    twosided, 1 sort 9   alpha    twosided, 2 volume",
      "  collides   default as ladder with - not -: 1 kept, 0 dropped",
      "  collides   default as solid with - not -: 2 kept, 0 dropped",
      "  breakables 1 (1 glass)",
      "  doors      1 sliding, 0 swinging; 0 on the use key",
      "  hurt       0 kill volumes, 1 damage volumes",
      "  entities   0 kept (0 key/values), 2 spawn points",
      "  moving     1 movers, 0 rides, 1 climbs, 0 use targets over 0 buttons",
      "  sites      4 boxes",
      "  bounds     [0, 0, -20] .. [1020, 200, 0]",
      "  winding    100.00% agree with the face normals",
      "  tangents   215 of 215 derived from the uv gradient",
      "  minimap    64x3, 0 KiB, 162 triangles at 3x3, 4 overlays",
      "             extent trimmed: geometry sits far outside the played area",
      "  profiles   map, night",
      "  lightgrid  5x5x5 = 125 voxels",
      "  sky vis    18x9x7 at 64 qu, 0 KiB; 100% of spawns outdoors, mean 1.00",
      "  acoustics  22 probes, 354 edges, 1 rooms",
      "  sky        materials/skybox/day.vmat, 8px cube, 0 KiB, mean 0.221, sun (-0.00,-0.71,0.71)",
      "  skipped faces:",
      "         1  removed (retake gamemode)",
      "         2  undrawn material",
      "  unresolved textures (4):",
      "    materials/gone/wall.vmat (missing material)",
      "    materials/gone/wall.vmat (no colour texture)",
      "    materials/cable/csgo_placeholder_cable.vmat (missing material)",
      "    materials/cable/csgo_placeholder_cable.vmat (no colour texture)",
      "  note: lit from the irradiance lightmap at 4x4 (mean 0.357, the game's own units), band 1",
      "  note: props lit from 1 light probe volumes, indirect only: the sun is the renderer's to add",
      "  note: maps/m/cubes.vtex: 2 cubemaps",
      "  note: env_cubemap: no slice 2 in maps/m/cubes.vtex",
      "  note: 1 reflection probes, 2 punctual lights in candela (1 of them stationary, masked by a baked shadow channel)",
      "  note: 20 vertices lit by probe, 4 outside every volume",
      "  note: 1 lower level-of-detail fragments left out",
      "  note: surfaceproperties/surfaceproperties.vsurf: missing, surfaces known by name alone",
      "  note: maps/m/world_physics.vmdl: 1 physics meshes, 0 split vertices welded, the largest 2 polygons from 2 triangles",
      "  note: 1 swing doors and 1 breakables from entities",
      "  note: 1 particle ropes hung as cables",
      "  note: 1 entity props placed, 0 entities start disabled, 0 drawn but never solid, 0 props a player walks through, 0 draw calls in a skin of their own, 0 breakable by their model's prop_data",
      "  note: 2 water volumes under the drawn water surfaces, 1 func_water bodies bounding their depth",
      "  note: collision from 2 convex hulls and 2 polygons and triangles kept out of 2 mesh triangles, 0 lip vertices flattened, 0 coincident polygons dropped",
      "  note: light grid: 5x5x5 ambient cubes at 100 units from the light probe volumes, the sun reaching 0%",
      "  note: 1 hostage boxes: hostage1",
      "  note: 1 buyzone boxes: ct (ct)",
      "  note: sun [1.0, 1.0, 0.21586053] x 2.000 (baked into the lightmap), shadow channel None, 0.5 degrees across, specular true, shadows true",
      "  note: env_sky sky1 starts disabled; using its sky anyway",
      "  note: env_sky tints its cube by [1.0, 0.21586053, 1.0]",
      "  note: post from maps/m/look.vpost: the stock hable curve, no bloom a 2x2x2 colour correction volume moving a colour 2.1 steps on average",
      "  note: exposure 0.500..2.000 at 1.00/s, compensation 0.00",
      "  note: env_cubemap_fog from 100 to 2500.5, at most 0.76 thick, falloff 1 and 1 vertically, from height 10 to 200",
      "  note: sim index: 256u cells, 2x2x2, 12 entries, 0 everywhere",
      "  note: no sky or clip brushes: sky visibility is what escapes the map",
      "  note: light grid sun visibility: 113/125 cells lit-traced, mean 222, 116 bytes",
      "  note: acoustic lattice 96u over 66 columns in [0, -100, -256]..[1020, 300, 0]; probes span [-10, -13, -246]..[262, 146, 32]",
      "  note: door team 0 has no acoustic edge through it",
      "  note: no free-for-all layout spread over them: 10 floor samples at 128u over [0, -100, -256]..[1020, 300, 0], 9 standable, 8 reachable, 8 with room over [12, -63, -243]..[270, 0, -49]",
      "  note: synthesized flag stands: ct nearest spawn of 1/1 spawns at -10 30 20; t centroid of 1/1 spawns at 10 0 -20"};
  // The vectors are compared whole, so an added, dropped or reordered line fails as surely as a
  // changed figure. Some figures depend on each other and have to be updated together: the 5x5x5
  // light grid gives the 125 voxels of one line and the 125 cells of the sun visibility note, and
  // the 215 vertices return in the tangents line.
  EXPECT_EQ(summaries[0], summary);
}

}  // namespace tesk_bake
