// The Apex level build over the synthetic install: its progress stages, its report lines
// and the scene it fills; the bake of the install's paks folder end to end.
#include "engines/apex/build/build.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include "core/error.h"
#include "core/pool.h"
#include "engines/apex/material/material.h"
#include "engines/apex/rpak/rpak.h"
#include "engines/apex/support/error_of.h"
#include "engines/apex/support/install_writer.h"
#include "geometry/meta.h"
#include "images/cubemap/cubemap.h"
#include "scene/report/options.h"

namespace {

using namespace tesk_bake::apex;
namespace ir = tesk_bake::ir;
namespace fs = std::filesystem;

// Owns a synthetic install on disk for as long as it lives. The folder is named by process id
// alone, so two of these must not be alive at once in one process: they would share the folder,
// and the first to go would delete it for both.
struct Install {
  fs::path root = fs::temp_directory_path() / ("apex_build_" + std::to_string(::getpid()));
  fs::path dir;
  explicit Install(const apex_test::InstallSpec& spec = {}) { dir = apex_test::write_install(root, spec); }
  ~Install() { fs::remove_all(root); }
};

tesk_bake::bake::report::Options options() {
  tesk_bake::bake::report::Options o;
  o.map = apex_test::SYNTH_MAP;
  return o;
}

// What one build leaves behind. The progress list holds just the calls at exactly 0 or 1, because
// the fractions in between are not compared.
struct Built {
  ir::Scene scene;
  tesk_bake::bake::report::Report report;
  std::vector<std::pair<std::string, float>> progress;
};

// The install is deleted on return, so the scene and report that come back must not depend on its
// files.
Built build_of(const apex_test::InstallSpec& spec = {}) {
  Install in(spec);
  vfs::ApexVfs v(in.dir.string(), apex_test::SYNTH_MAP);
  Built b;
  std::vector<std::string> stages;
  b.scene = scene::build(v, options(), b.report, [&](std::string_view s, float f) {
    // The stage name is copied into a string, since the view need not outlive the call.
    if (f == 0.0f || f == 1.0f) b.progress.emplace_back(std::string(s), f);
  });
  return b;
}

// The complete report of the default install, in order. Other tests pick lines by index, such as
// NOTES[5] for the placed props and NOTES[8] for the lightmap pages, so inserting a line means
// updating them.
const std::vector<std::string> NOTES = {
    "rBSP v50.1 revision 77 with 22 lumps, 7 meshes over 18 triangles",
    "1 creatures left out: they are animated and would be posed as modelled",
    "3 prop models decoded, 1 prop materials",
    "0 props and 2 doors placed by entities",
    "door mdl/door/synth_door.rmdl drawn at detail 0 of 1: 2 triangles over 1 meshes",
    "3 props of 2 models (0 with a detail ladder), 6 triangles at the finest detail",
    "1 solid placements over 1 collision models of 12 triangles",
    "1 props left out: another is placed at the same spot and angle",
    "1 lightmap pages of 4x4, RGB9E5 with the sun's shadow mask: 75% of the texels in use see the sun, open ground "
    "under it is 6.400",
    "3 world meshes drawn, 1 tool or sky meshes left out",
    "1 doors found no floor to take their light from and draw fullbright",
    "2 breakable glass panes; brush entities left out: 1 func_brush",
    "collision tree: 1 nodes, 12 triangle and 0 quad leaves, 0 own-space leaves, 0 placed props",
    "collision cells: 2 of 1024u holding 12 triangles",
    "2 world collision cells over 12 triangles",
    "14 entities over 3 files, 2 spawn points, 1 out-of-bounds volumes",
    "sun at 0.00 -0.71 0.71, 121.314 in Source 2's units, lit at runtime over the baked shadow mask",
    "light grid: 1 of 1 world probes onto 2x3x2 cells of 512x192x512 u, 100% with a probe of their own, clipped at "
    "1.50",
    "fog from 100 to 6100 u, up to 0.50",
};

TEST(ApexBuild, StagesReportAndScene) {
  Built b = build_of();
  EXPECT_EQ(b.report.notes, NOTES);
  // Texture decoding and material finishing report inside the "textures" stage, in an
  // order their threads decide: each run of one name is taken by its first and last call.
  std::vector<std::pair<std::string, float>> runs;
  // Keeps the first and last entry of each run of equal names: textures 0, 0, 1, 1 becomes
  // textures 0, textures 1. Only neighbours are merged, so the two separate entities stages both
  // remain in the list.
  for (size_t i = 0; i < b.progress.size(); ++i) {
    const bool first = i == 0 || b.progress[i - 1].first != b.progress[i].first;
    const bool last = i + 1 == b.progress.size() || b.progress[i + 1].first != b.progress[i].first;
    if (first || last) runs.push_back(b.progress[i]);
  }
  const std::vector<std::pair<std::string, float>> stages = {
      {"paks", 0},      {"paks", 1},      {"lumps", 0},    {"lumps", 1},     {"materials", 0}, {"materials", 1},
      {"entities", 0},  {"entities", 1},  {"models", 0},   {"models", 1},    {"textures", 0},  {"textures", 1},
      {"props", 0},     {"props", 1},     {"lightmaps", 0}, {"lightmaps", 1}, {"world", 0},     {"world", 1},
      {"brushes", 0},   {"brushes", 1},   {"collision", 0}, {"collision", 1}, {"entities", 0},  {"entities", 1},
      {"probes", 0},    {"probes", 1}};
  EXPECT_EQ(runs, stages);

  const ir::Scene& s = b.scene;
  EXPECT_EQ(s.name, apex_test::SYNTH_MAP);
  EXPECT_EQ(s.map_kind, 18);
  EXPECT_EQ(s.sun_units, tesk::SunUnits::Source2);
  EXPECT_EQ(s.lightmap_factor, 1.0f);
  EXPECT_EQ(s.fog_mode, tesk::FogMode::Gradient);
  EXPECT_EQ(s.fog_start, 100.0f);
  EXPECT_EQ(s.fog_end, 6100.0f);
  EXPECT_EQ(s.fog_max, 0.5f);
  ASSERT_TRUE(s.fog);
  EXPECT_EQ(s.fog->second, 1.0f);
  // The height-based fog values stay unset; this install's controller gives a fog by distance.
  EXPECT_FALSE(s.fog_height_falloff || s.fog_height_bottom || s.fog_height_top);
  ASSERT_TRUE(s.sun);
  ASSERT_TRUE(s.grid_cubes);
  EXPECT_EQ(s.grid_cubes->dims, (std::array<uint32_t, 3>{2, 3, 2}));
  ASSERT_EQ(s.lightmap_tiles.size(), 1u);
  ASSERT_TRUE(s.lightmap_tiles[0].sun);
  // The first texel of the 4x4 page sees the sun and the last is in shadow.
  EXPECT_EQ((*s.lightmap_tiles[0].sun)[0], 255);
  EXPECT_EQ((*s.lightmap_tiles[0].sun)[15], 0);
  EXPECT_EQ(s.spawns.size(), 2u);
  EXPECT_EQ(s.hurt_volumes.size(), 1u);
  EXPECT_EQ(s.entities.size(), 14u);
  // One flag per material, all set, whatever the number of materials.
  EXPECT_EQ(s.white_vertex, std::vector<uint8_t>(s.materials.size(), 1));

  // World, two doors, two panes; the door over the floor takes the floor's tile.
  ASSERT_EQ(s.models.size(), 5u);
  EXPECT_EQ(s.models[0].faces.size(), 3u);
  EXPECT_EQ(s.models[0].mesh_colliders.size(), 2u);
  EXPECT_EQ(s.models[1].faces.at(0).lighting, 1);
  EXPECT_EQ(s.models[1].hulls.size(), 1u);  // the door's collision box
  // Colliders of props live here and not in the world model, whose two mesh colliders are its own
  // collision cells.
  EXPECT_EQ(s.props.meshes.size(), 1u);     // the solid crate's
  EXPECT_EQ(s.models[2].faces.at(0).lighting, 2);
  for (size_t m : {3, 4}) {
    ASSERT_EQ(s.models[m].hulls.size(), 1u);
    EXPECT_EQ(s.models[m].hulls[0].points.size(), 8u);
    EXPECT_EQ(s.models[m].hulls[0].face_count(), 6u);
  }
  ASSERT_EQ(s.jobs.size(), 5u);
  // Jobs follow the models: the world first, then the doors, then the panes. The world's job is a
  // default one, without owner or offset.
  EXPECT_EQ(s.jobs[0], ir::Job{});
  EXPECT_EQ(s.jobs[1].owner.door, 0u);
  EXPECT_EQ(s.jobs[2].owner.door, 1u);
  EXPECT_EQ(s.jobs[2].model, 2u);
  EXPECT_EQ(s.jobs[3].owner.breakable, 0u);
  EXPECT_EQ(s.jobs[4].owner.breakable, 1u);
  EXPECT_EQ(s.jobs[4].model, 4u);
  // The entity's origin turned to the level's axes, which is also the offset inside the pane's
  // bounds below.
  EXPECT_EQ(s.jobs[4].translation, (tesk::Vec3{10, 0, 0}));
  ASSERT_EQ(s.breakables.size(), 2u);
  EXPECT_EQ(s.breakables[0].model, 3u);
  EXPECT_EQ(s.breakables[0].health, 250u);
  EXPECT_EQ(s.breakables[1].health, 1u);  // "inf"
  // (x + ox, z + oz, -(y + oy)) over the pane's slab.
  EXPECT_EQ(s.breakables[1].lo, (tesk::Vec3{310, 0, -258}));
  EXPECT_EQ(s.breakables[1].hi, (tesk::Vec3{374, 128, -256}));
  EXPECT_EQ(s.doors.size(), 2u);
}

// With one more door, the panes must move up by one. Jobs and models are then the world at 0,
// doors at 1 to 3 and panes at 4 and 5, and the model numbers held by the breakables have to shift
// along with them.
TEST(ApexBuild, ThreeDoorsAndTwoPanes) {
  apex_test::InstallSpec spec;
  spec.doors_over_floor = 2;
  Built b = build_of(spec);
  ASSERT_EQ(b.scene.jobs.size(), 6u);
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(b.scene.jobs[1 + i].owner.door, i);
    EXPECT_EQ(b.scene.jobs[1 + i].model, 1 + i);
  }
  for (uint32_t j = 0; j < 2; ++j) {
    EXPECT_EQ(b.scene.jobs[4 + j].owner.breakable, j);
    EXPECT_EQ(b.scene.jobs[4 + j].model, 4 + j);
    EXPECT_EQ(b.scene.breakables[j].model, 4 + j);
  }
  EXPECT_EQ(b.scene.models.size(), 6u);
}

// Recognises the placeholder for an image that could not be read: 4x4 with all pixels opaque
// magenta. Pixels are read as four bytes each.
bool magenta(const tesk_bake::bake::atlas::RgbaImage& i) {
  if (i.width != 4 || i.height != 4) return false;
  for (size_t k = 0; k < i.pixels.size(); k += 4)
    if (i.pixels[k] != 255 || i.pixels[k + 1] != 0 || i.pixels[k + 2] != 255 || i.pixels[k + 3] != 255) return false;
  return true;
}

TEST(ApexBuild, FailedTexturesAreMagentaAndCountedFromNine) {
  // Eight is the most failures that are listed one by one without a total.
  for (size_t n : {8, 9}) {
    apex_test::InstallSpec spec;
    spec.bad_textures = n;
    Built b = build_of(spec);
    std::vector<std::string> lines;
    for (const auto& l : b.report.notes)
      if (l.starts_with("texture 0x") || l.ends_with("textures could not be read")) lines.push_back(l);
    // Eight failures give eight lines. Nine also give eight named ones, plus the total as the
    // ninth, so the ninth texture is not named.
    ASSERT_EQ(lines.size(), n == 8 ? 8u : 9u) << n;
    EXPECT_EQ(lines[0], "texture 0x5e00000000000100: texture texture/world/broken_0_col: no mip of a 4x4 texture fits 1024");
    // The 28 characters cover the word, the 18-character id and the colon with its space, leaving
    // out the reason.
    EXPECT_EQ(lines[7].substr(0, 28), "texture 0x5e00000000000107: ");
    if (n == 9) EXPECT_EQ(lines[8], "9 textures could not be read");
    size_t drawn = 0;
    for (const auto& i : b.scene.images) drawn += magenta(i);
    // And the ground cover, whose material no pak holds, has a placeholder of its own.
    EXPECT_EQ(drawn, n + 1);
    // Textures that fail to decode are not listed here; this list names materials that could not
    // be resolved.
    EXPECT_EQ(b.report.unresolved_textures, std::vector<std::string>{"world\\foliage\\grass_01"});
  }
}

// Assets of a version this build does not read are named in notes, and each material
// left unresolved keeps a placeholder of its own rather than sharing another's texture.
TEST(ApexBuild, AssetsOfAnotherVersionAreNamedAndLeavePlaceholders) {
  apex_test::InstallSpec spec;
  // Makes the install hold a texture and a material in versions the reader does not know. The
  // build must go on and report them instead of stopping.
  spec.old_assets = true;
  Built b = build_of(spec);
  std::vector<std::string> lines;
  for (const auto& l : b.report.notes)
    if (l.find("left unread") != std::string::npos) lines.push_back(l);
  // The floor's normal map once for the world's material and once for the props', which
  // name the same matl by its own name.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "texture 0x5e00000000000002 of material world\\synth\\floor left unread: txtr v8, this build "
                       "reads v10",
                       fmt::format("material world\\synth\\glass ({:#018x}) left unread: matl v12, this build reads v23",
                                   tesk_bake::apex::rpak::string_to_guid(
                                       tesk_bake::apex::material::world_material_name("world\\synth\\glass"))),
                       "texture 0x5e00000000000002 of material world/synth/floor left unread: txtr v8, this build "
                       "reads v10"}));
  EXPECT_EQ(b.report.unresolved_textures, (std::vector<std::string>{"world\\foliage\\grass_01", "world\\synth\\glass"}));
  size_t drawn = 0;
  for (const auto& i : b.scene.images) drawn += magenta(i);
  // One for the grass and one for the glass. The floor's unread normal map adds no magenta image,
  // as the floor material itself is still resolved.
  EXPECT_EQ(drawn, 2u);
  // The two placeholders stay two materials.
  std::vector<std::string> names;
  // Searching by name catches two placeholders being merged into one material because their images
  // are identical.
  for (const auto& m : b.scene.materials) names.push_back(m.name);
  for (const char* n : {"world\\foliage\\grass_01", "world\\synth\\glass"})
    EXPECT_EQ(std::count(names.begin(), names.end(), n), 1) << n;
}

TEST(ApexBuild, NoFogNoEntityLumpAndADroppedMesh) {
  apex_test::InstallSpec spec;
  spec.fog = false;
  spec.lump0 = false;
  // Adds a mesh whose index range lies far outside the lump. It is dropped with a note and the
  // build continues.
  spec.bad_mesh = true;
  Built b = build_of(spec);
  const auto& n = b.report.notes;
  // The missing fog is reported in the place where the fog range would stand, as the last line.
  EXPECT_EQ(n.back(), "no fog controller: the map is drawn without fog");
  EXPECT_EQ(b.scene.fog_mode, tesk::FogMode::None);
  EXPECT_FALSE(b.scene.fog || b.scene.fog_start || b.scene.fog_end || b.scene.fog_max);
  // Without the entity lump one of the three files is gone, and its 3 entities with it: 14 become
  // 11. The spawn points and the volume come from the remaining files.
  EXPECT_NE(std::find(n.begin(), n.end(), "11 entities over 2 files, 2 spawn points, 1 out-of-bounds volumes"), n.end());
  // The dropped mesh is in neither count.
  EXPECT_NE(std::find(n.begin(), n.end(), "3 world meshes drawn, 1 tool or sky meshes left out"), n.end());
  EXPECT_NE(std::find(n.begin(), n.end(), "a world mesh was dropped: a mesh draws indices 1000000..1000003"), n.end());
}

TEST(ApexBuild, NoSkies) {
  const scene::NoSkies none;
  EXPECT_FALSE(none.pick(true, "x"));
  EXPECT_EQ(apex_test::error_of([&] { none.load("sky_day", 0); }), "sky_day: this build reads no Apex skies yet");
}

TEST(ApexBuild, AFailingStageHasNoClosingCall) {
  Install in;
  vfs::ApexVfs v(in.dir.string(), apex_test::SYNTH_MAP);
  // The header wrap names another map: the rBSP cannot be found.
  v.map = "mp_rr_other";
  tesk_bake::bake::report::Report report;
  std::vector<std::pair<std::string, float>> seen;
  EXPECT_EQ(apex_test::error_of([&] {
              // Unlike build_of, this keeps all calls, so the comparison also shows that the paks
              // stage reports nothing between 0 and 1.
              scene::build(v, options(), report, [&](std::string_view s, float f) { seen.emplace_back(s, f); });
            }),
            "the map's paks carry no mp_rr_other.bsp");
  // The lumps stage opened with 0 and threw before its 1, so a listener must not count on a
  // closing call.
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, float>>{{"paks", 0}, {"paks", 1}, {"lumps", 0}}));
  EXPECT_TRUE(report.notes.empty());
}

// The world's meshes convert beside the prop placement, yet their failure ends the build
// in the world stage: after the props and lightmaps stages have closed with their lines.
TEST(ApexBuild, AWorldThatCannotBeReadFailsInTheWorldStage) {
  apex_test::InstallSpec spec;
  // Leaves the level without model 0, the world. The conversion fails early on another thread, but
  // the error has to wait for the world stage.
  spec.models = false;
  Install in(spec);
  vfs::ApexVfs v(in.dir.string(), apex_test::SYNTH_MAP);
  // One thread and eight must give the same order of stages and notes, even though the conversion
  // is then scheduled differently.
  for (size_t threads : {1, 8}) {
    tesk::pool::set_threads(threads);
    tesk_bake::bake::report::Report report;
    std::vector<std::pair<std::string, float>> seen;
    EXPECT_EQ(apex_test::error_of([&] {
                scene::build(v, options(), report, [&](std::string_view s, float f) {
                  if (f == 0.0f || f == 1.0f) seen.emplace_back(s, f);
                });
              }),
              "the level has no model 0");
    // Guards the iterator arithmetic on the next line, which needs at least five calls.
    ASSERT_GE(seen.size(), 5u);
    EXPECT_EQ(std::vector(seen.end() - 5, seen.end()),
              (std::vector<std::pair<std::string, float>>{
                  {"props", 0}, {"props", 1}, {"lightmaps", 0}, {"lightmaps", 1}, {"world", 0}}))
        << threads;
    ASSERT_FALSE(report.notes.empty());
    // NOTES[8] is the lightmap line. It must be the last one, with the props line before it, so no
    // note of the world stage was written ahead of the failure.
    EXPECT_EQ(report.notes.back(), NOTES[8]) << threads;
    EXPECT_NE(std::find(report.notes.begin(), report.notes.end(), NOTES[5]), report.notes.end()) << threads;
  }
  // The thread count applies to the shared pool, not just to this test, so it is set back to 0 at
  // the end.
  tesk::pool::set_threads(0);
}

TEST(ApexBuild, BakeOfThePaksFolder) {
  Install in;
  const auto o = options();
  // The install's root is passed, not the folder with the paks, so the bake has to find that
  // folder itself.
  auto baked = tesk_bake::bake::bake_apex_with(in.root.string(), o, {});
  EXPECT_EQ(baked.report.notes.front(), NOTES.front());
  EXPECT_EQ(tesk::map_kind_of(baked.level.meta), tesk::MapKind::Apex);
}

// A map grown past one pak chunk per lump, with textures and props to spread: the level
// does not depend on the thread count.
TEST(ApexBuild, SameLevelAtOneAndEightThreads) {
  // Enlarges the work so that it really is split: more textures to decode, more geometry to read
  // and more props to place.
  apex_test::InstallSpec spec;
  spec.extra_textures = 40;
  spec.extra_quads = 20000;
  spec.extra_props = 300;
  Install in(spec);
  std::vector<tesk_bake::bake::Baked> baked;
  for (size_t threads : {1, 8}) {
    tesk::pool::set_threads(threads);
    baked.push_back(tesk_bake::bake::bake_apex_with(in.root.string(), options(), {}));
  }
  tesk::pool::set_threads(0);
  // The notes are compared first: when the levels differ, a differing line says more than the
  // single yes or no of the comparison below.
  EXPECT_EQ(baked[0].report.notes, baked[1].report.notes);
  EXPECT_GE(baked[0].level.textures.size(), 40u);
  EXPECT_TRUE(baked[0].level == baked[1].level);
}

// Each case damages a fresh install and gives the expected start of the error. The prefix tells
// which step failed: a missing pak is named by path alone, a bad header under "read" and a bad
// chunk under "decode".
TEST(ApexBuild, BakeFailures) {
  const std::string main = std::string(apex_test::SYNTH_MAP) + ".rpak";
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> spoil;
    std::function<std::string(const fs::path&)> want;
  } cases[] = {
      {"main pak removed", [&](const fs::path& d) { fs::remove(d / main); },
       [&](const fs::path& d) { return (d / main).string() + " does not exist"; }},
      {"corrupt chunk",
       [&](const fs::path& d) { apex_test::overwrite(d / main, apex_test::corrupt_main_pak()); },
       [&](const fs::path& d) {
         return "decode " + (d / main).string() + ": rpak chunk 2 at raw byte 524288: kestrune: ";
       }},
      {"header of another version",
       [&](const fs::path& d) {
         // Takes the main pak of an otherwise normal install, written with another version number.
         apex_test::InstallSpec spec;
         spec.pak_version = 7;
         apex_test::overwrite(d / main, apex_test::synth_paks(spec).main);
       },
       [&](const fs::path& d) { return "read " + (d / main).string() + ": rpak v7, this build reads v8"; }},
  };
  for (const auto& c : cases) {
    Install in;
    c.spoil(in.dir);
    const std::string e =
        apex_test::error_of([&] { tesk_bake::bake::bake_apex_with(in.root.string(), options(), {}); });
    // Only the start is compared, because the corrupt chunk's message goes on with the decoder's
    // own text.
    EXPECT_TRUE(e.starts_with(c.want(in.dir))) << c.name << ": " << e;
  }
}

}  // namespace
