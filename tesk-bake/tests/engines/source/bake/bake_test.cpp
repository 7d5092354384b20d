/*
 * Checks how small Source-engine maps, put together in memory, turn into scenes and finished level
 * files. Most tests describe a map with Builder, let Game write it into a scratch folder and mount
 * that folder, then run scene::build and compare both the scene and the report it fills in along
 * the way. A few call single scene helpers directly with hand-made input. The last tests go
 * through the frontend and the job runner, write level files and read them back. Geometry inside a
 * model keeps the map's z-up axes, while spawns and job translations are expected in y-up axes, so
 * the two kinds of expected position differ.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "engines/source/bake/bake.h"
#include "engines/source/bake/scene_map.h"
#include "engines/source/bake/synthetic_game.h"
#include "engines/source/mdl/model_writer.h"
#include "engines/source/vtf/vtf_writer.h"
#include "engines/source/scene/build.h"
#include "engines/source/vfs/vfs.h"
#include "file/format.h"
#include "file/level_file.h"
#include "level/blobs.h"
#include "level/build.h"
#include "jobs/dispatch/frontend.h"
#include "jobs/job/job.h"
#include "jobs/run/run.h"
#include "symbols/sidecar.h"
#include "readers/entities/entities.h"
#include "readers/pk3/scratch.h"
#include "scene/report/options.h"
#include "scene/report/report.h"
#include "scene/report/budget.h"

namespace tesk_bake::source {
namespace {

using tesk_test::message_of;
using tesk_test::Scratch;
using tesk_test::scene_map::Box;
using tesk_test::scene_map::Builder;

// One scratch folder with one map, mounted. The file is always maps/m.bsp, which is why the tests
// ask for options_for("m"). `folder` matters beyond its path: the build reads the game from its
// name. Members are destroyed in reverse order, so `vfs` goes before the scratch folder it was
// pointed at.
struct Game {
  Scratch t;
  vfs::SourceVfs vfs;
  explicit Game(const Builder& b, const std::string& folder = "cstrike") {
    t.put(folder + "/maps/m.bsp", b.build());
    vfs.add_path(t.path(folder));
  }
};

// `map` is the bare name, without folder or extension; the build looks for maps/<name>.bsp.
bake::report::Options options_for(const std::string& map) {
  bake::report::Options o;
  o.map = map;
  return o;
}

// A room of a floor and a wall, a func_illusionary, a trigger, two spawns.
Builder room() {
  Builder b;
  b.textures = {"dev/floor", "tools/toolsnodraw", "Dev/Ladder_Rungs"};
  b.texinfo_flags = {0, 0x80, 0, 0x4};  // drawn, nodraw, ladder texture, sky
  // A Box is its two corners, then contents, texinfo index, whether it gets faces, and a
  // displacement index. The outer list is the map's models: the first is the world, and entities
  // name the next ones as *1 and *2.
  b.models = {{Box{{0, 0, -16}, {256, 256, 0}}, Box{{0, 0, 0}, {16, 256, 128}, 0x10000, 1, false}},
              {Box{{64, 64, 0}, {96, 96, 32}}},
              {Box{{128, 128, 0}, {160, 160, 64}, 1, 1, false}}};
  b.entities =
      "{\n\"classname\" \"worldspawn\"\n\"message\" \"Room\"\n}\n"
      "{\n\"classname\" \"func_illusionary\"\n\"model\" \"*1\"\n}\n"
      "{\n\"classname\" \"trigger_multiple\"\n\"model\" \"*2\"\n}\n"
      "{\n\"classname\" \"info_player_terrorist\"\n\"origin\" \"32 48 8\"\n\"angles\" \"0 180 0\"\n}\n"
      "{\n\"classname\" \"info_player_counterterrorist\"\n\"origin\" \"200 48 8\"\n}\n";
  return b;
}

TEST(SourceBuild, RoomFacesBrushesJobsAndSpawns) {
  Game g(room());
  bake::report::Report r;
  std::vector<std::string> stages;
  // Keeps the stage names alone; the string_view is copied into a string because it need not
  // outlive the call.
  const tesk::Progress progress = [&](std::string_view stage, float) { stages.emplace_back(stage); };
  const ir::Scene s = scene::build(g.vfs, options_for("m"), r, progress);

  ASSERT_EQ(s.models.size(), 3u);
  ASSERT_EQ(s.jobs.size(), 2u);  // the world and the illusionary; the trigger leaves its model out
  EXPECT_EQ(s.jobs[1].model, 1u);
  EXPECT_EQ(r.dropped_brush_entities.at("trigger_multiple"), 1u);
  EXPECT_EQ(s.models[0].faces.size(), 6u);  // the clip brush draws no faces
  EXPECT_EQ(s.models[1].faces.size(), 6u);
  EXPECT_TRUE(s.models[2].faces.empty());
  // One tile per drawn face: six from the floor and six from the illusionary.
  EXPECT_EQ(s.lightmap_tiles.size(), 12u);
  for (const auto& f : s.models[0].faces) {
    EXPECT_EQ(f.lighting, 1);
    // Each side is a four-cornered polygon, split as a fan from corner 0 into two triangles.
    EXPECT_EQ(f.indices, (std::vector<uint32_t>{0, 1, 2, 0, 2, 3}));
  }
  // The illusionary is drawn and never collides; the world's solid and clip brushes do.
  ASSERT_EQ(s.models[0].brushes.size(), 2u);
  EXPECT_TRUE(s.models[1].brushes.empty());
  EXPECT_EQ(s.models[0].brushes[0].kind, 0);
  EXPECT_EQ(s.models[0].brushes[0].planes.size(), 6u);
  EXPECT_EQ(s.models[0].brushes[1].kind, 5);
  // 0x130 is 0x10 for the nodraw sides and 0x120 for player clip, the same values
  // BrushColliderFlagsAndClasses expects one by one. The mask lets other bits pass.
  EXPECT_EQ(s.models[0].brushes[1].flags & 0x130u, 0x130u);  // nodraw sides, shootthrough, projectilethrough

  ASSERT_EQ(s.spawns.size(), 2u);
  EXPECT_EQ(s.spawns[0].team, "t");
  // The map's (x, y, z) becomes (x, z, -y), so "32 48 8" gives (32, 8, -48).
  EXPECT_EQ(s.spawns[0].pos, (tesk::Vec3{32, 8, -48}));
  // A map yaw of 180 becomes 90, and the second spawn, which has no angles and so counts as 0,
  // becomes -90: both are the map's yaw minus 90.
  EXPECT_EQ(s.spawns[0].yaw, 90.0f);
  EXPECT_EQ(s.spawns[1].team, "ct");
  EXPECT_EQ(s.spawns[1].yaw, -90.0f);
  EXPECT_EQ(s.title, "Room");
  EXPECT_EQ(s.map_kind, 8);  // from the "cstrike" folder

  // The lighting note has to come first, as front() is compared; the game note may stand anywhere
  // but must appear once.
  EXPECT_EQ(r.notes.front(), "lit from the LDR lightmaps, through the 8-bit page the game builds");
  EXPECT_EQ(std::count(r.notes.begin(), r.notes.end(), "game: css"), 1);
  EXPECT_EQ(r.faces, 12u);
  // Counts the brushes of the map: two in the world, one each in the illusionary and the trigger.
  // The scene itself keeps just the world's two as colliders.
  EXPECT_EQ(r.brushes, 4u);
  ASSERT_GE(stages.size(), 2u);
  EXPECT_EQ(stages.front(), "bsp");
  EXPECT_NE(std::find(stages.begin(), stages.end(), "geometry"), stages.end());
}

TEST(SourceBuild, HdrLightingWithoutHdrFacesDecodesLinearly) {
  Builder b;
  b.models = {{Box{{0, 0, 0}, {8, 8, 8}}}};
  // Size 0 means a single luxel per face, since a side holds its size plus one. Six faces at four
  // bytes a luxel then need the 24 bytes built below.
  b.light_size = 0;
  for (int i = 0; i < 6; ++i) b.hdr_lighting.insert(b.hdr_lighting.end(), {255, 255, 255, 0});
  // Both lumps hold the same bytes, so the result alone tells which decoding ran: 1.0 through the
  // HDR path, about 0.99183 through the 8-bit page (see LightmapPageDecoding).
  b.lighting = b.hdr_lighting;
  Game g(b);
  bake::report::Report r;
  const ir::Scene s = scene::build(g.vfs, options_for("m"), r, {});
  EXPECT_EQ(s.models[0].faces.size(), 6u);  // the LDR face list
  ASSERT_EQ(s.lightmap_tiles.size(), 6u);
  EXPECT_FLOAT_EQ(s.lightmap_tiles[0].texels[0].x, 1.0f);
  EXPECT_EQ(r.notes.front(), "lit from the HDR lightmaps");
  // Exactly one note may name the lighting source, so the HDR choice must not leave an LDR note
  // beside it.
  EXPECT_EQ(std::count_if(r.notes.begin(), r.notes.end(), [](const std::string& n) { return n.starts_with("lit from"); }), 1);
}

// The fog and tonemap controllers become the profile's fog and post values; only HDR maps
// carry the exposure range, and csgo brings its own bloom exponent.
TEST(SourceBuild, FogAndTonemapIntoTheProfile) {
  // One row per map. `note` says whether the missing-controller note is expected, and an empty
  // `exposure_max` means that the profile must carry none.
  struct Case {
    const char* what;
    bool hdr;
    const char* folder;
    std::string ents;
    std::optional<float> exposure_max;
    float bloom_exponent;
    bool note, fog;
  };
  // The maximum does not come from the controller's own keys but from the output that logic_auto
  // fires at it when the map spawns; that is where the expected 4.0 comes from.
  const std::string controller =
      "{\"classname\" \"env_tonemap_controller\" \"targetname\" \"tm\"}"
      "{\"classname\" \"logic_auto\" \"OnMapSpawn\" \"tm,SetAutoExposureMax,4\"}";
  // The fog ends half a unit after it starts, so the range falls under the floor of 1 and the
  // slope is 1 / max(0.5, 1) = 1 instead of 2.
  const std::string fog =
      "{\"classname\" \"env_fog_controller\" \"fogenable\" \"1\" \"fogstart\" \"100\" \"fogend\" \"100.5\""
      " \"fogmaxdensity\" \"0.5\"}";
  const std::vector<Case> cases = {
      {"ldr, nothing", false, "cstrike", "", std::nullopt, 1.0f, true, false},
      {"hdr defaults", true, "cstrike", "", 2.0f, 1.0f, true, false},
      {"hdr controller", true, "csgo", controller, 4.0f, 2.5f, false, false},
      {"ldr controller and fog", false, "csgo", controller + fog, std::nullopt, 2.5f, false, true},
  };
  for (const Case& c : cases) {
    Builder b;
    b.models = {{Box{{0, 0, 0}, {8, 8, 8}}}};
    // HDR rows get six one-luxel faces' worth of HDR data. The other rows leave that lump empty,
    // which makes them LDR maps.
    if (c.hdr) {
      b.light_size = 0;
      for (int i = 0; i < 6; ++i) b.hdr_lighting.insert(b.hdr_lighting.end(), {255, 255, 255, 0});
    }
    b.entities = "{\"classname\" \"worldspawn\"}" + c.ents;
    Game g(b, c.folder);
    bake::report::Report r;
    const ir::Scene s = scene::build(g.vfs, options_for("m"), r, {});
    ASSERT_TRUE(s.post) << c.what;
    EXPECT_EQ(s.post->exposure_max, c.exposure_max) << c.what;
    // The minimum follows the lighting, not the controller: the last row has a controller but no
    // HDR data, and expects none.
    EXPECT_EQ(s.post->exposure_min.has_value(), c.hdr) << c.what;
    EXPECT_EQ(s.post->bloom_exponent, c.bloom_exponent) << c.what;
    EXPECT_EQ(std::count(r.notes.begin(), r.notes.end(), "no env_tonemap_controller: the engine's own exposure bounds"),
              c.note ? 1 : 0)
        << c.what;
    EXPECT_EQ(s.fog_mode, c.fog ? tesk::FogMode::Linear : tesk::FogMode::None) << c.what;
    if (c.fog) {
      ASSERT_TRUE(s.fog);
      EXPECT_EQ(s.fog->second, 1.0f);  // 1 / max(end - start, 1)
      EXPECT_EQ(s.fog_start, 100.0f);
      EXPECT_EQ(s.fog_max, 0.5f);
    }
  }
}

TEST(SourceBuild, GameFromTheFolders) {
  // Folder name, expected note and expected map kind. "mymod" is a folder the build does not know,
  // and falls back to the general Source kind, 3.
  const std::vector<std::tuple<std::string, std::string, uint8_t>> cases = {
      {"csgo", "game: csgo", 9}, {"cstrike", "game: css", 8}, {"tf", "game: tf2", 10},
      {"hl2", "game: hl2", 11},  {"mymod", "game: source", 3}};
  for (const auto& [folder, note, code] : cases) {
    Game g(room(), folder);
    bake::report::Report r;
    const ir::Scene s = scene::build(g.vfs, options_for("m"), r, {});
    EXPECT_EQ(s.map_kind, code) << folder;
    EXPECT_EQ(std::count(r.notes.begin(), r.notes.end(), note), 1) << folder;
  }
  // The option wins over the folders.
  Game g(room(), "csgo");
  // The folder alone would give 9, so a result of 10 can come only from the option.
  bake::report::Options o = options_for("m");
  o.game = bake::report::Game{bake::report::Game::Tf2};
  bake::report::Report r;
  EXPECT_EQ(scene::build(g.vfs, o, r, {}).map_kind, 10);
}

TEST(SourceBuild, ProgressStages) {
  Builder b;
  b.textures.clear();
  b.texinfo_flags.clear();
  // One world model without a single brush, so that progress comes from the steps themselves and
  // not from geometry.
  b.models = {{}};
  Game g(b);
  bake::report::Report r;
  std::vector<std::pair<std::string, float>> seen;
  scene::build(g.vfs, options_for("m"), r, [&](std::string_view st, float f) {
    // Other stages are left out here, so the build may report more of them without breaking the
    // comparison.
    if (st == "bsp" || st == "textures" || st == "geometry") seen.emplace_back(st, f);
  });
  // No texture data: no "textures" step; the world alone: "geometry" 0 then 1.
  const std::vector<std::pair<std::string, float>> want = {{"bsp", 0}, {"bsp", 1}, {"geometry", 0}, {"geometry", 1}};
  using Seen = std::vector<std::pair<std::string, float>>;
  // Compares the first four events and ignores later ones. If fewer than four came, the shorter
  // list is unequal to `want` and the test fails.
  EXPECT_EQ(Seen(seen.begin(), seen.begin() + std::ptrdiff_t(std::min(seen.size(), want.size()))), want);
}

TEST(SourceBuild, FaceSkipsAreTallied) {
  struct Case {
    const char* name;
    int32_t texinfo;
    std::vector<int32_t> flags;
    const char* key;
  };
  // The first row asks for texinfo 5 where the list has one entry; the second points at a valid
  // entry whose flags keep it from being drawn.
  const std::vector<Case> cases = {
      {"texinfo past the list", 5, {0}, "texinfo out of range"},
      {"not drawn by its flags", 0, {0x200}, "shader not drawn"},
  };
  for (const Case& c : cases) {
    Builder b;
    b.texinfo_flags = c.flags;
    b.models = {{Box{{0, 0, 0}, {8, 8, 8}, 1, c.texinfo}}};
    Game g(b);
    bake::report::Report r;
    const ir::Scene s = scene::build(g.vfs, options_for("m"), r, {});
    EXPECT_TRUE(s.models[0].faces.empty()) << c.name;
    // at() throws when the reason was not tallied, which fails the test as well. Six is one skip
    // for each side of the box.
    EXPECT_EQ(r.skipped_faces.at(c.key), 6u) << c.name;
  }
}

// World face ranges that start past the face lump, run off it, or start before it: only
// the faces inside are emitted, and the build goes on.
TEST(SourceBuild, WorldFaceRangesOffTheLump) {
  struct Case {
    int32_t first, count;
    size_t faces;
  };
  // With six faces, {4, 100} reaches faces 4 and 5 and so expects 2. {-4, 2} also expects 2, which
  // fits a negative start being raised to 0 with the count kept. In the 0x7FFFFFFF row, first +
  // count would overflow 32 bits, so a build that adds them before checking could accept the
  // range.
  const std::vector<Case> cases = {{1000, 5, 0}, {7, 1, 0},  {6, -3, 0}, {0x7FFFFFFF, 0x7FFFFFFF, 0},
                                   {-4, 2, 2},   {4, 100, 2}, {0, 6, 6}};
  for (const Case& c : cases) {
    Builder b;
    b.models = {{Box{{0, 0, 0}, {8, 8, 8}}}};  // six faces
    // A model record by hand: nine floats for bounds and origin, the head node, then the first
    // face and the face count, 48 bytes together.
    tesk_test::vbsp::Bytes mods;
    for (int k = 0; k < 9; ++k) tesk_test::vbsp::put_f32(mods, 0);
    tesk_test::vbsp::put_i32(mods, -1);
    tesk_test::vbsp::put_i32(mods, c.first);
    tesk_test::vbsp::put_i32(mods, c.count);
    // Lump 14 is the model lump; setting it here puts the hand-made face range in place of the
    // builder's.
    b.lumps[14] = mods;
    Game g(b);
    bake::report::Report r;
    const ir::Scene s = scene::build(g.vfs, options_for("m"), r, {});
    EXPECT_EQ(s.models.at(0).faces.size(), c.faces) << c.first << " " << c.count;
  }
}

TEST(SourceBuild, Errors) {
  Scratch t;
  // Two bytes, so the file ends before its magic is complete.
  t.put("cstrike/maps/bad.bsp", std::vector<uint8_t>{'V', 'B'});
  Builder none;
  none.models.clear();
  t.put("cstrike/maps/none.bsp", none.build());
  // Mounted by hand instead of through Game, because this folder holds two maps under other names
  // and must lack a third.
  vfs::SourceVfs vfs;
  vfs.add_path(t.path("cstrike"));
  bake::report::Report r;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"gone", "maps/gone.bsp is not in the search path"},
      {"bad", "maps/bad.bsp: too short to be a VBSP file"},
      {"none", "maps/none.bsp: the map has no world model"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(message_of([&] { scene::build(vfs, options_for(c.first), r, {}); }), c.second);
}

TEST(SourceBuild, BadPakfileWarnsAndTheBakeGoesOn) {
  // A zip file's end record is at least 22 bytes long. Both sizes could therefore hold one, but
  // bytes of 0x41 contain no zip signature, so the search for it has to fail without stopping the
  // build.
  for (const size_t size : {22u, 23u}) {
    Builder b = room();
    b.pakfile.assign(size, 0x41);
    Game g(b);
    bake::report::Report r;
    EXPECT_EQ(scene::build(g.vfs, options_for("m"), r, {}).models[0].faces.size(), 6u) << size;
  }
}

// Records that all point at one range of a lump cannot multiply the map's size: here
// 4,000 faces each claim the same 1024 x 1024 page and the same 32,000 edges.
TEST(SourceBuild, SharedRangesAreBounded) {
  namespace w = tesk_test::vbsp;
  // The geometry of one small box, its lumps taken as the builder writes them.
  Builder b;
  b.models = {{Box{{0, 0, 0}, {8, 8, 8}}}};
  // Parsing the builder's own output gives valid vertices, edges and texture names to reuse, so
  // only the faces, surface edges and model record are unusual.
  const bsp::Bsp box = bsp::Bsp::parse(b.build());
  w::Bytes verts, edges, texinfo, texdata, strtab;
  for (const auto& v : box.vertices)
    for (float c : v) w::put_f32(verts, c);
  for (const auto& e : box.edges) w::put_u16(edges, e[0]), w::put_u16(edges, e[1]);
  for (int k = 0; k < 18; ++k) w::put_u32(texinfo, 0);
  // One texture record of eight words; words 4 and 5 are its width and height, 64 each.
  for (int k = 0; k < 8; ++k) w::put_u32(texdata, k == 4 || k == 5 ? 64 : 0);
  w::put_i32(strtab, 0);
  // 4,000 faces, each over all 32,639 surface edges and the one 1024 x 1024 page.
  w::Bytes faces, surf, models;
  for (int i = 0; i < 4000; ++i) {
    // One face record is 56 bytes, filled by offset below. Bytes left at zero mean plane 0, first
    // edge 0, texinfo 0 and light offset 0, which is how the faces come to share their ranges.
    w::Bytes f(56, 0);
    // Low and high byte of the edge count: 0x7f7f is 32,639.
    f[8] = 0x7f, f[9] = 0x7f;
    f[12] = f[13] = f[14] = f[15] = 0xff;  // no displacement, no fog
    // 255 marks an unused light style, so style 0 in the first slot is the one in use.
    f[17] = f[18] = f[19] = 255;
    // Sizes are stored as luxels minus one, so 1023 stands for 1024.
    w::set_u32(f, 36, 1023);
    w::set_u32(f, 40, 1023);
    faces.insert(faces.end(), f.begin(), f.end());
  }
  // 32,640 entries, one more than a face uses, cycling through edges 0 to 3 so that each index is
  // valid.
  for (int i = 0; i < 32640; ++i) w::put_i32(surf, i % 4);
  // Floats 3 to 5 are the upper corner of the bounds, (8, 8, 8); the lower corner and the origin
  // stay zero.
  for (int k = 0; k < 9; ++k) w::put_f32(models, k >= 3 && k < 6 ? 8.0f : 0.0f);
  w::put_i32(models, -1);
  w::put_i32(models, 0);
  w::put_i32(models, 4000);
  w::MapWriter hostile;
  hostile.lump(0, w::Bytes{'{', '}', 0}).lump(2, texdata).lump(3, verts).lump(6, texinfo).lump(7, faces);
  // The lighting lump holds exactly one page, 1024 * 1024 * 4 bytes. A separate copy per face
  // would come to 4,000 times 4 MiB, more than 15 GiB.
  hostile.lump(8, w::Bytes(size_t(1024) * 1024 * 4, 0)).lump(12, edges).lump(13, surf).lump(14, models);
  hostile.lump(43, box.texdata_string_data).lump(44, strtab);
  Scratch t;
  t.put("cstrike/maps/m.bsp", hostile.build());
  vfs::SourceVfs vfs;
  vfs.add_path(t.path("cstrike"));
  bake::report::Report r;
  const ir::Scene s = scene::build(vfs, options_for("m"), r, {});
  EXPECT_LE(s.lightmap_tiles.size(), 4u);
  size_t points = 0;
  for (const auto& f : s.models[0].faces) points += f.vertices.size();
  // The limit is 2 * 32,640 + 1,048,576 = 1,113,856 points. Emitting each face in full would give
  // 4,000 * 32,639, over 130 million.
  EXPECT_LE(points, 2 * 32640u + (1u << 20));
  // The faces beyond the limit have to be tallied under this reason, so fewer than 100 of the
  // 4,000 may escape it.
  EXPECT_GT(r.skipped_faces.at("past the map's edge list"), 3900u);
}

TEST(SourceBuild, DisplacementFaces) {
  Builder b;
  // The last number of each Box is the displacement its top uses: 0 is good, 7 lies past the two
  // records added below, and 1 has a power that is refused.
  b.models = {{Box{{0, 0, -8}, {64, 64, 0}, 1, 0, true, 0}, Box{{100, 0, -8}, {164, 64, 0}, 1, 0, true, 7},
               Box{{200, 0, -8}, {264, 64, 0}, 1, 0, true, 1}}};
  // Power 2 gives a grid of 2 * 2 + 1 = 5 points a side, hence the 25 displacement vertices below.
  b.add_dispinfo({64, 64, 0}, 2, 0);  // starts at the far corner
  b.add_dispinfo({200, 0, 0}, 1, 0);  // power 1
  b.lightmap_vecs = {{1.0f / 64, 0, 0, 0, 0, 1.0f / 64, 0, 0}};  // one luxel step over the box
  // Every vertex moves straight up by its column number, so a row climbs 0, 1, 2, 3, 4 and the
  // expected heights can be read off the index.
  for (int i = 0; i < 25; ++i) b.add_dispvert({0, 0, 1}, float(i % 5), 0);
  Game g(b);
  bake::report::Report r;
  const ir::Scene s = scene::build(g.vfs, options_for("m"), r, {});
  EXPECT_EQ(r.displacements, 1u);
  EXPECT_EQ(r.skipped_faces.at("displacement out of range"), 1u);
  EXPECT_EQ(r.skipped_faces.at("displacement with a bad power or vertex range"), 1u);
  // Box one: five plain faces and the grid; the other two boxes lose their tops.
  ASSERT_EQ(s.models[0].faces.size(), 16u);
  const auto grid = std::find_if(s.models[0].faces.begin(), s.models[0].faces.end(),
                                 [](const ir::SceneFace& f) { return f.vertices.size() == 25; });
  ASSERT_NE(grid, s.models[0].faces.end());
  // Four by four cells, two triangles each and three indices a triangle: 4 * 4 * 2 * 3 = 96.
  EXPECT_EQ(grid->indices.size(), 96u);
  // Row 0 starts at the corner nearest the start point, raised by its offsets.
  EXPECT_EQ(grid->vertices[0].position, (tesk::Vec3{64, 64, 0}));
  // The raised coordinate is z, since face positions keep the map's axes.
  EXPECT_EQ(grid->vertices[4].position.z, 4.0f);
  // Lit through the face's lightmap axes at the flat base point, wherever the grid starts.
  EXPECT_EQ(grid->vertices[0].lightmap_uv, (std::array<float, 2>{1, 1}));
  // The grid starts at the far corner, so its last vertex lies at (0, 0), where both lightmap axes
  // give 0; vertex 0 at (64, 64) gives 64 / 64 = 1 on each.
  EXPECT_EQ(grid->vertices[24].lightmap_uv, (std::array<float, 2>{0, 0}));
  // One collision prism for each of the 4 * 4 cells.
  EXPECT_EQ(s.models[0].prisms.size(), 16u);
  EXPECT_EQ(s.models[0].prism_rows.size(), 16u);
}

TEST(SourceBuild, ModelIndex) {
  // With three models the valid numbers are 1 and 2. "*0" is the world, which an entity may not
  // claim, and "*3" is one past the end. A leading plus is accepted; a minus, trailing text, a
  // missing star or a number too large to hold is not.
  const std::vector<std::pair<const char*, std::optional<uint32_t>>> cases = {
      {"*1", 1}, {"*+2", 2}, {"*0", std::nullopt}, {"*3", std::nullopt}, {"*", std::nullopt},
      {"1", std::nullopt}, {"*-1", std::nullopt}, {"*1x", std::nullopt}, {"*99999999999999999999", std::nullopt},
      {"models/a.mdl", std::nullopt}};
  for (const auto& [text, want] : cases) {
    q3::entities::RawEntity e;
    e.keys["model"] = text;
    EXPECT_EQ(scene::model_index(e, 3), want) << text;
  }
}

TEST(SourceBuild, LightmapPageDecoding) {
  // One luxel (255, 255, 255, exponent 0): the game's 8-bit page rounds 127.5 up to 128.
  bsp::Bsp map;
  map.lighting = {255, 255, 255, 0};
  bsp::Face f;
  f.light_offset = 0;
  const auto ldr = scene::lightmap_plane(map, f, 0, false);
  ASSERT_TRUE(ldr && ldr->size() == 1);
  // 0.99183 is the sRGB value of 128 / 255, about 0.21586, times 2 to the power 2.2. Without the
  // rounding up from 127.5 the result would fall outside the tolerance.
  EXPECT_NEAR((*ldr)[0].x, 0.99183f, 1e-4f);
  // One luxel takes four bytes; starting at byte 1 of a four-byte lump it would end at byte 5.
  EXPECT_EQ(scene::lightmap_plane(map, f, 1, false), std::nullopt);  // past the lump
  map.hdr_lighting = {255, 255, 255, 0};
  const auto hdr = scene::lightmap_plane(map, f, 0, true);
  ASSERT_TRUE(hdr);
  EXPECT_FLOAT_EQ((*hdr)[0].y, 1.0f);
  // 1024 luxels a side is the most a page holds.
  map.hdr_lighting.assign(size_t(1024) * 1024 * 4, 0);
  f.lightmap_size = {1023, 1023};
  EXPECT_TRUE(scene::lightmap_plane(map, f, 0, true));
  // 1024 means 1025 luxels on one side. The other side is a single luxel and the data would
  // suffice, so the refusal comes from the side length alone.
  f.lightmap_size = {1024, 0};
  EXPECT_EQ(scene::lightmap_plane(map, f, 0, true), std::nullopt);
}

TEST(SourceBuild, PruneStylesKeepsThreeLitOnes) {
  // Makes a style with number `s` and `n` texels; the texel count is what decides how much it
  // matters when styles are pruned.
  const auto style = [](uint8_t s, size_t n) { return ir::LightmapLayers::Style{s, std::vector<ir::Rgb>(n)}; };
  // Style 4 is the longest but switched off; 2 and 3 tie and 2 wins by number.
  std::vector<ir::LightmapLayers> layers(2);
  layers[0].styles = {style(1, 8), style(4, 64)};
  layers[1].styles = {style(2, 4), style(3, 4), style(5, 4)};
  std::vector<std::string> patterns(64, "m");
  // In Source light patterns 'a' is dark and 'm' normal brightness, so a pattern of nothing but
  // 'a' never lights up.
  patterns[4] = "aaa";
  bake::report::Report r;
  scene::prune_styles(layers, patterns, r);
  std::vector<uint8_t> kept;
  for (const auto& l : layers)
    for (const auto& s : l.styles) kept.push_back(s.style);
  // Style 1 leads with 8 texels. Styles 2, 3 and 5 have 4 each and compete for the two places
  // left, so 5 goes along with the dark 4.
  EXPECT_EQ(kept, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(r.notes, (std::vector<std::string>{"2 of 5 light styles dropped, the format holds 3"}));
  // Three styles stay as they are, without a note.
  bake::report::Report quiet;
  // Runs on the layers already pruned above, which now hold exactly three styles, the most the
  // format takes.
  scene::prune_styles(layers, patterns, quiet);
  EXPECT_TRUE(quiet.notes.empty());
}

TEST(SourceBuild, BrushColliderFlagsAndClasses) {
  struct Case {
    const char* name;
    int32_t contents;
    int32_t texinfo;  // 0 drawn, 1 nodraw
    std::optional<uint32_t> flags;  // none: no collider
    uint8_t kind;
  };
  // Solid contents win over clip and water: 0x10000 alone gives 0x120 and class 5, while 0x10001
  // gives plain 0x0 and class 0. The last row has no contents at all and must produce no collider.
  const std::vector<Case> cases = {
      {"solid", 0x1, 0, 0x0, 0},
      {"water alone", 0x20, 0, 0x40, 5},
      {"solid and water", 0x21, 0, 0x0, 0},
      {"player clip", 0x10000, 0, 0x120, 5},
      {"player clip and solid", 0x10001, 0, 0x0, 0},
      {"detail", 0x8000001, 0, 0x0, 1},
      {"grate", 0x8, 0, 0x20, 0},
      {"nodraw sides", 0x1, 1, 0x10, 0},
      {"ladder contents", 0x20000001, 0, 0x21, 0},
      {"empty", 0x0, 0, std::nullopt, 0},
  };
  Builder b;
  b.textures = {"dev/floor"};
  b.texinfo_flags = {0, 0x80};
  b.lit = false;
  // Boxes are 8 wide and placed 10 apart so that they do not touch, and have no faces, as only
  // their colliders are compared.
  for (size_t i = 0; i < cases.size(); ++i)
    b.models[0].push_back(Box{{float(i) * 10, 0, 0}, {float(i) * 10 + 8, 8, 8}, cases[i].contents, cases[i].texinfo, false});
  Game g(b);
  bake::report::Report r;
  const ir::Scene s = scene::build(g.vfs, options_for("m"), r, {});
  size_t at = 0;
  // The scene's brushes come in the order of the cases, less the ones without a collider. `at`
  // therefore moves on only for rows that expect one.
  for (const Case& c : cases) {
    if (!c.flags) continue;
    ASSERT_LT(at, s.models[0].brushes.size()) << c.name;
    const ir::SceneBrush& brush = s.models[0].brushes[at++];
    // The surface bits of the placeholder material are not what is tested here.
    EXPECT_EQ(brush.flags & ~0x6u, *c.flags) << c.name;
    EXPECT_EQ(brush.kind, c.kind) << c.name;
    EXPECT_EQ(brush.planes.size(), 6u) << c.name;
  }
  // No brush may be left over: nine of the ten rows give one.
  EXPECT_EQ(at, s.models[0].brushes.size());
  EXPECT_EQ(s.models[0].brush_rows.size(), at);
}

TEST(SourceBuild, BrushEntities) {
  Builder b;
  b.lit = false;
  // 64 wide, 8 deep and 96 high, placed by its x. The thin side decides the ladder's facing, and
  // the width decides how far a door can slide.
  const auto box = [](float x) { return std::vector<Box>{Box{{x, 0, 0}, {x + 64, 8, 96}}}; };
  b.models = {box(0), box(100), box(200), box(300), box(400), box(500), box(600), box(700), box(800)};
  // Several entities share a model on purpose: *4 carries three hurt triggers and *8 a door, a
  // mover and a touch trigger. Names are written in different cases and with spaces around them,
  // and still have to match.
  b.entities =
      "{\"classname\" \"worldspawn\"}\n"
      "{\"classname\" \"func_door\" \"model\" \"*1\" \"targetname\" \"gate\"}\n"
      "{\"classname\" \"func_wall\" \"model\" \"*1\"}\n"  // a second entity on one model
      "{\"classname\" \"func_door_rotating\" \"model\" \"*2\" \"origin\" \"200 0 0\"}\n"
      "{\"classname\" \"func_rotating\" \"model\" \"*3\"}\n"
      "{\"classname\" \"trigger_hurt\" \"model\" \"*4\" \"damage\" \"250\"}\n"
      "{\"classname\" \"func_ladder\" \"model\" \"*5\"}\n"
      "{\"classname\" \"func_breakable\" \"model\" \"*6\" \"material\" \"12\" \"health\" \"1e12\"}\n"
      "{\"classname\" \"func_brush\" \"model\" \"*7\" \"targetname\" \"Portal1\"}\n"
      "{\"classname\" \"func_areaportalwindow\" \"target\" \" portal1 \"}\n"
      "{\"classname\" \"func_door\" \"model\" \"*8\" \"lip\" \"500\"}\n"
      "{\"classname\" \"trigger_hurt\" \"model\" \"*4\" \"damage\" \"20\" \"spawnflags\" \"2\"}\n"
      "{\"classname\" \"trigger_hurt\" \"model\" \"*4\" \"damage\" \"20\" \"spawnflags\" \"abc\"}\n"
      "{\"classname\" \"func_movelinear\" \"model\" \"*8\" \"StartDisabled\" \"1\"}\n"
      "{\"classname\" \"trigger_multiple\" \"model\" \"*8\" \"OnStartTouch\" \"GATE,Open\"}\n";
  Game g(b);
  bake::report::Report r;
  const ir::Scene s = scene::build(g.vfs, options_for("m"), r, {});

  // The two kept are on models 1 and 2. The door on *8 has a lip of 500 against a width of 64,
  // which leaves it no way to travel.
  ASSERT_EQ(s.doors.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<tesk::DoorSlide>(s.doors[0].kind));
  EXPECT_TRUE(std::holds_alternative<tesk::DoorSwing>(s.doors[1].kind));
  EXPECT_EQ(s.doors[0].model, 1u);
  // The touch trigger opens the named door on approach, inside the trigger's box.
  EXPECT_EQ(s.doors[0].trigger, tesk::DoorTrigger::Proximity);
  ASSERT_TRUE(s.doors[0].trigger_box);
  // 800 is where model 8 starts, so the box belongs to the touch trigger and not to the door at
  // 100.
  EXPECT_EQ(s.doors[0].trigger_box->lo.x, 800.0f);
  EXPECT_FALSE(s.doors[1].trigger_box);
  EXPECT_NE(std::find(r.notes.begin(), r.notes.end(), "1 doors opened by touch triggers (0 team filters ignored)"),
            r.notes.end());
  ASSERT_EQ(s.movers.size(), 1u);
  // Of the three triggers, the one with spawnflags 2 does not affect players and is dropped. The
  // one whose flags are the text "abc" is kept.
  ASSERT_EQ(s.hurt_volumes.size(), 2u);
  // 250 damage counts as a kill, whereas 20 becomes 10 every half second, the same rate per
  // second.
  EXPECT_TRUE(std::holds_alternative<tesk::HurtKill>(s.hurt_volumes[0].kind));
  EXPECT_EQ(std::get<tesk::HurtDamage>(s.hurt_volumes[1].kind), (tesk::HurtDamage{10, 0.5f}));
  ASSERT_EQ(s.climbs.size(), 1u);
  EXPECT_EQ(s.climbs[0].facing, (tesk::Vec3{0, 0, 1}));  // 64 wide in x, 8 deep in z
  ASSERT_EQ(s.breakables.size(), 1u);
  EXPECT_EQ(s.breakables[0].kind, tesk::BreakableKind::Other);
  // A health of 1e12 does not fit 32 bits and stops at the largest value instead of wrapping.
  EXPECT_EQ(s.breakables[0].health, UINT32_MAX);

  // Jobs by model: the world, the two doors riding their records, the mover, the
  // breakable, the clip-only brush.
  std::vector<uint32_t> models;
  for (const ir::Job& j : s.jobs) models.push_back(j.model);
  // Models 4 and 5 become volumes without a job, and the entities on 8 are dropped or used up as a
  // trigger. Model 1 appears once although two entities name it.
  EXPECT_EQ(models, (std::vector<uint32_t>{0, 1, 2, 3, 6, 7}));
  EXPECT_EQ(s.jobs[1].owner.door, 0u);
  EXPECT_EQ(s.jobs[3].owner.mover, 0u);
  EXPECT_EQ(s.jobs[4].owner.breakable, 0u);
  // The func_brush is the target of an area portal window, so its faces go but its brush stays to
  // block movement.
  EXPECT_TRUE(s.models[7].faces.empty());
  ASSERT_EQ(s.models[7].brushes.size(), 1u);
  EXPECT_TRUE(s.models[7].brushes[0].flags & 0x10);

  // The ladder collider, last in the world.
  ASSERT_FALSE(s.models[0].brushes.empty());
  // 35 is 0x23: the 0x21 that ladder contents give in the collider table, plus bit 0x2.
  EXPECT_EQ(s.models[0].brushes.back().flags, 35u);
  EXPECT_EQ(s.models[0].brushes.back().kind, 5);

  // Compared as a whole, so an entity dropped for a reason not listed here fails the test too.
  const bake::report::Counts want = {{"func_brush (areaportal window, kept as clip)", 1},
                                     {"func_door (no direction, left open)", 1},
                                     {"func_movelinear (starts disabled)", 1},
                                     {"trigger_hurt (not for players)", 1},
                                     {"trigger_multiple", 1}};
  EXPECT_EQ(r.dropped_brush_entities, want);
}

// Round-start logic opens, swings and removes brush entities; parented brushes follow
// their door; the breakables' damage rules are summed up.
TEST(SourceBuild, RoundLogicAndRidingDoors) {
  Builder b;
  b.lit = false;
  const auto box = [](float x) { return std::vector<Box>{Box{{x, 0, 0}, {x + 64, 8, 96}}}; };
  b.models = {box(0), box(100), box(200), box(300), box(400), box(500), box(600), box(700), box(800)};
  // The outputs sit under three numbered keys so that each is read. Targets match without regard
  // to case, and "wall1,hinge" names wall1 as the parent with an attachment after the comma.
  b.entities =
      "{\"classname\" \"worldspawn\"}\n"
      "{\"classname\" \"logic_auto\" \"OnMapSpawn\" \"gate1,Open\" \"OnMapSpawn2\" \"swing,Toggle\""
      " \"OnMapSpawn3\" \"wall1,Kill\"}\n"
      "{\"classname\" \"func_door\" \"model\" \"*1\" \"targetname\" \"Gate1\"}\n"
      "{\"classname\" \"func_door_rotating\" \"model\" \"*2\" \"origin\" \"100 0 0\" \"targetname\" \"swing\"}\n"
      "{\"classname\" \"func_wall\" \"model\" \"*3\" \"targetname\" \"wall1\"}\n"
      "{\"classname\" \"func_brush\" \"model\" \"*4\" \"parentname\" \"gate1\"}\n"
      "{\"classname\" \"func_breakable\" \"model\" \"*5\" \"parentname\" \"SWING\"}\n"
      "{\"classname\" \"func_breakable\" \"model\" \"*6\" \"spawnflags\" \"1\"}\n"
      "{\"classname\" \"func_breakable\" \"model\" \"*7\" \"damagefilter\" \"missing\"}\n"
      "{\"classname\" \"func_brush\" \"model\" \"*8\" \"parentname\" \"wall1,hinge\"}\n";
  Game g(b);
  bake::report::Report r;
  const ir::Scene s = scene::build(g.vfs, options_for("m"), r, {});

  // The opened slide leaves no door record; the toggled swing opens on approach.
  ASSERT_EQ(s.doors.size(), 1u);
  EXPECT_EQ(s.doors[0].model, 2u);
  EXPECT_EQ(s.doors[0].trigger, tesk::DoorTrigger::Proximity);
  std::vector<uint32_t> models;
  for (const ir::Job& j : s.jobs) models.push_back(j.model);
  // Models 3 and 8 are missing: the wall is killed at round start, and the brush parented to it
  // goes with it.
  ASSERT_EQ(models, (std::vector<uint32_t>{0, 1, 2, 4, 5, 6, 7}));
  EXPECT_EQ(s.jobs[1].translation, (tesk::Vec3{56, 0, 0}));  // 64 wide, lip 8, along +x
  EXPECT_FALSE(s.jobs[1].owner.door);
  EXPECT_EQ(s.jobs[2].owner.door, 0u);
  // The brush on model 4 moves by the same 56 as the gate it hangs on. It has no door to follow,
  // since an opened gate leaves no record.
  EXPECT_EQ(s.jobs[3].translation, (tesk::Vec3{56, 0, 0}));
  EXPECT_FALSE(s.jobs[3].owner.door);
  ASSERT_EQ(s.breakables.size(), 3u);
  // This breakable is parented to the swing, which is door 0 because the opened gate does not take
  // up an index.
  EXPECT_EQ(s.breakables[0].door, 0u);
  EXPECT_EQ(s.breakables[1].harmed_by, 0);

  const bake::report::Counts want = {{"func_brush (removed by round logic)", 1}, {"func_wall (removed by round logic)", 1}};
  EXPECT_EQ(r.dropped_brush_entities, want);
  // Each line is compared in full, counts included. The two riders in the last one are the brush
  // on the gate and the breakable on the swing, so a rider of an opened gate still counts.
  for (const char* note : {"round logic: 1 gates baked open, 1 swing gates open on approach, 2 brush entities left out",
                           "breakables: 1 only break on trigger, 0 behind a damage filter, 1 name a filter not modelled, "
                           "0 break with a bomb site, 1 only logic the level does not carry breaks",
                           "2 brush entities ride a door (1 breakable)"})
    EXPECT_EQ(std::count(r.notes.begin(), r.notes.end(), note), 1) << note;
}

// A one-mesh studio model of four vertices and two triangles.
void put_door_model(tesk_test::Scratch& t, const std::string& path) {
  tesk_test::source_game::put_model(t, path, tesk_test::source_game::quad_model());
}

// Usable model doors get their own scene model, a door record and a job riding it; a
// locked one is baked into the world, and one removed by round logic is left out.
TEST(SourceBuild, ModelDoorsGetTheirOwnModels) {
  Builder b;
  b.lit = false;
  b.models = {{Box{{0, 0, 0}, {8, 8, 8}}}};
  // The three doors share one model file and differ in state: usable, locked through spawnflags
  // 32768, and killed at round start.
  b.entities =
      "{\"classname\" \"worldspawn\"}\n"
      "{\"classname\" \"prop_door_rotating\" \"model\" \"models/door.mdl\" \"origin\" \"100 20 0\"}\n"
      "{\"classname\" \"prop_door_rotating\" \"model\" \"models/door.mdl\" \"origin\" \"0 0 0\" \"spawnflags\" \"32768\"}\n"
      "{\"classname\" \"prop_door_rotating\" \"model\" \"models/door.mdl\" \"origin\" \"0 0 0\" \"targetname\" \"gone\"}\n"
      "{\"classname\" \"logic_auto\" \"OnMapSpawn\" \"gone,Kill\"}\n"
      "{\"classname\" \"light_environment\" \"_light\" \"255 255 255 200\" \"angles\" \"0 0 0\" \"pitch\" \"-90\"}\n";
  Game g(b);
  // The model lies in a second folder, added to the search path after the map's, so finding it
  // also depends on more than one path being searched.
  put_door_model(g.t, "extra/models/door");
  g.vfs.add_path(g.t.path("extra"));
  bake::report::Report r;
  // Face count of the same world without entities, from a separate map and report. Measuring it
  // keeps the check below independent of how many faces the box gives.
  const size_t world_faces = [&] {
    // A copy, so `b` keeps its entities.
    Builder plain = b;
    plain.entities = "{\"classname\" \"worldspawn\"}";
    Game p(plain);
    bake::report::Report q;
    return scene::build(p.vfs, options_for("m"), q, {}).models[0].faces.size();
  }();
  const ir::Scene s = scene::build(g.vfs, options_for("m"), r, {});

  EXPECT_EQ(r.unresolved_models, std::vector<std::string>{});
  // The world and the usable door; the locked and the removed one get no model of their own.
  ASSERT_EQ(s.models.size(), 2u);
  EXPECT_EQ(s.models[1].faces.size(), 1u);
  EXPECT_EQ(s.models[0].faces.size(), world_faces + 1) << "the locked door is baked into the world";
  ASSERT_EQ(s.doors.size(), 1u);
  EXPECT_EQ(s.doors[0].model, 1u);
  // Model doors wait for the use key, unlike the trigger-opened brush doors in the tests above,
  // which expect Proximity.
  EXPECT_EQ(s.doors[0].trigger, tesk::DoorTrigger::Use);
  EXPECT_EQ(s.jobs.back().model, 1u);
  EXPECT_EQ(s.jobs.back().owner.door, 0u);
  // "100 20 0" in the map's axes becomes (100, 0, -20).
  EXPECT_EQ(s.jobs.back().translation, (tesk::Vec3{100, 0, -20}));
  EXPECT_EQ(std::count(r.notes.begin(), r.notes.end(),
                       "1 model doors swing on the use key, 1 locked or open baked where they stand"),
            1);
}

// A play floor in area 1 and a skybox room in area 2 holding half of the world's faces:
// the room's faces and brush leave the world, every pass leaves what stands in it, a
// brush entity inside still draws, and the world box narrows to what is left.
TEST(SourceBuild, SkyboxRoomIsCulledFromEveryPass) {
  Builder b;
  b.lit = false;
  b.models = {{Box{{0, 0, -16}, {256, 256, 0}}, Box{{1000, 0, 0}, {1100, 100, 100}}}, {Box{{1010, 10, 10}, {1020, 20, 20}}}};
  // The brush entity's faces (12 to 17) are listed outside, so they do not join the room.
  b.leaves = {{{0, 0, -16}, {256, 256, 0}, 1, {0, 1, 2, 3, 4, 5, 12, 13, 14, 15, 16, 17}, {0}},
              {{1000, 0, 0}, {1100, 100, 100}, 2, {6, 7, 8, 9, 10, 11}, {1}}};
  // The split at 500 falls between the floor, which ends at x = 256, and the room, which starts at
  // 1000.
  b.splits = {500};
  // The middle of the room's box, shared by the camera that marks the area and the things that
  // must vanish with it.
  const std::string in_room = "\"origin\" \"1050 50 50\"";
  b.entities =
      "{\"classname\" \"worldspawn\"}\n"
      "{\"classname\" \"func_wall\" \"model\" \"*1\"}\n"
      "{\"classname\" \"sky_camera\" " + in_room + "}\n"
      "{\"classname\" \"info_player_terrorist\" \"origin\" \"32 48 8\"}\n"
      "{\"classname\" \"prop_door_rotating\" \"model\" \"models/door.mdl\" " + in_room + "}\n"
      "{\"classname\" \"prop_dynamic\" \"model\" \"models/door.mdl\" " + in_room + "}\n"
      "{\"classname\" \"prop_physics\" \"model\" \"models/door.mdl\" " + in_room + "}\n"
      "{\"classname\" \"move_rope\" \"origin\" \"10 10 10\" \"NextKey\" \"end\"}\n"
      "{\"classname\" \"keyframe_rope\" \"targetname\" \"end\" " + in_room + "}\n"
      "{\"classname\" \"infodecal\" \"texture\" \"decals/x\" " + in_room + "}\n";
  Game g(b);
  // The model is really there, so the door and props below are missing because of where they stand
  // and not because their file was not found.
  put_door_model(g.t, "cstrike/models/door");
  bake::report::Report r;
  const ir::Scene s = scene::build(g.vfs, options_for("m"), r, {});
  EXPECT_EQ(std::count(r.notes.begin(), r.notes.end(), "3d skybox room in area 2 culled: 6 faces, 1 brushes"), 1);
  EXPECT_EQ(s.models[0].faces.size(), 6u);
  EXPECT_EQ(s.models[0].brushes.size(), 1u);
  EXPECT_EQ(s.models[1].faces.size(), 6u) << "a brush entity in the room still draws";
  EXPECT_TRUE(s.doors.empty());
  EXPECT_TRUE(s.props.instances.empty());
  EXPECT_EQ(r.skipped_faces.size(), 0u) << "culling is silent";
  // These notes would appear if a rope, a prop or a decal had been handled. The rope starts
  // outside and ends in the room, and one end inside is enough to leave it out.
  for (const std::string& n : r.notes) {
    EXPECT_FALSE(n.find("rope spans") != std::string::npos) << n;
    EXPECT_FALSE(n.find("dynamic props") != std::string::npos) << n;
    EXPECT_FALSE(n.find("infodecals") != std::string::npos) << n;
  }
  // Without narrowing the upper corner would still take in the room at (1100, 100, 100).
  EXPECT_EQ(s.models[0].bounds[1], (tesk::Vec3{256, 256, 0}));
  EXPECT_EQ(s.models[0].bounds[0], (tesk::Vec3{0, 0, -16}));

  // Without the camera nothing is culled or noted.
  Builder plain = b;
  plain.entities = "{\"classname\" \"worldspawn\"}";
  Game p(plain);
  bake::report::Report q;
  const ir::Scene all = scene::build(p.vfs, options_for("m"), q, {});
  // Both world boxes draw, six faces each.
  EXPECT_EQ(all.models[0].faces.size(), 12u);
  for (const std::string& n : q.notes) EXPECT_FALSE(n.starts_with("3d skybox")) << n;
}

TEST(SourceBuild, NarrowingKeepsTheOldBoundAgainstNaN) {
  ir::SceneModel m;
  m.bounds = {tesk::Vec3{-100, -100, -100}, tesk::Vec3{100, 100, 100}};
  ir::SceneFace f;
  // The middle point has a NaN y, and two z values lie outside the old bounds. Each axis is
  // handled by itself, so the point's x of 20 still counts.
  for (const tesk::Vec3& p : {tesk::Vec3{-10, 0, 5}, tesk::Vec3{20, NAN, 500}, tesk::Vec3{0, 30, -200}}) {
    ir::SceneVertex v;
    v.position = p;
    f.vertices.push_back(v);
  }
  m.faces.push_back(f);
  scene::narrow_to_faces(m);
  // The result is the faces' box cut by the old one: x and y shrink to -10 and 0, while z would
  // reach -200 and stays at -100.
  EXPECT_EQ(m.bounds[0], (tesk::Vec3{-10, 0, -100}));
  // y takes 30 from the third point, as the NaN must not replace it, and z stops at the old 100
  // instead of 500.
  EXPECT_EQ(m.bounds[1], (tesk::Vec3{20, 30, 100}));
  ir::SceneModel empty;
  empty.bounds = m.bounds;
  // A model without faces keeps its bounds; taking the box of no points would leave it
  // meaningless.
  scene::narrow_to_faces(empty);
  EXPECT_EQ(empty.bounds, m.bounds);
}

TEST(SourceBake, ThroughTheFrontendIntoALevel) {
  Game g(room());
  // Hands over the folder already mounted by Game, where the next test gives the job runner a path
  // to mount itself.
  bake::Frontend f{source::Mounted{g.vfs}};
  const bake::Baked b = f.bake_with(options_for("m"), {});
  EXPECT_FALSE(b.level.colliders.empty());
  EXPECT_EQ(b.level.spawns.size(), 2u);
  EXPECT_EQ(std::count(b.report.notes.begin(), b.report.notes.end(), "game: css"), 1);
  EXPECT_FALSE(b.report.symbols.sources.empty());
}

// A map with every brush-entity kind this bake records, in a "cstrike" game folder,
// through the worker's mount and driver.
TEST(SourceBake, WorkerPathWritesALevelThatReadsBackStrictly) {
  Builder b;
  b.lit = true;
  const auto box = [](float x) { return std::vector<Box>{Box{{x, 0, 0}, {x + 64, 8, 96}}}; };
  // The floor runs from -512 to 1024 in x, so the ten boxes, the last ending at 964, and both
  // spawns stand over it.
  b.models = {{Box{{-512, -512, -16}, {1024, 512, 0}}}, box(0), box(100), box(200), box(300), box(400), box(500),
              box(600), box(700), box(800), box(900)};
  // The second bomb target breaks "Wall*" when it explodes, which has to match "wall_b" by
  // wildcard and without regard to case.
  b.entities =
      "{\"classname\" \"worldspawn\" \"message\" \"Room\" \"skyname\" \" Sky_Test \"}\n"
      "{\"classname\" \"func_door\" \"model\" \"*1\"}\n"
      "{\"classname\" \"func_door_rotating\" \"model\" \"*2\" \"origin\" \"100 0 0\"}\n"
      "{\"classname\" \"func_rotating\" \"model\" \"*3\"}\n"
      "{\"classname\" \"func_movelinear\" \"model\" \"*4\" \"movedistance\" \"16\"}\n"
      "{\"classname\" \"func_breakable\" \"model\" \"*5\" \"material\" \"1\" \"health\" \"50\" \"targetname\" \"wall_b\"}\n"
      "{\"classname\" \"func_ladder\" \"model\" \"*6\"}\n"
      "{\"classname\" \"func_bomb_target\" \"model\" \"*7\"}\n"
      "{\"classname\" \"func_bomb_target\" \"model\" \"*8\" \"BombExplode\" \"Wall*,Break,,0,-1\"}\n"
      "{\"classname\" \"func_buyzone\" \"model\" \"*9\" \"TeamNum\" \"2\"}\n"
      "{\"classname\" \"trigger_hurt\" \"model\" \"*10\" \"damage\" \"1000\"}\n"
      "{\"classname\" \"info_player_terrorist\" \"origin\" \"32 48 8\"}\n"
      "{\"classname\" \"info_player_counterterrorist\" \"origin\" \"-200 48 8\"}\n"
      "{\"classname\" \"env_fog_controller\" \"fogenable\" \"1\" \"fogstart\" \"100\" \"fogend\" \"900\"}\n"
      "{\"classname\" \"env_tonemap_controller\" \"targetname\" \"tm\"}\n"
      "{\"classname\" \"logic_auto\" \"OnMapSpawn\" \"tm,SetBloomScale,0.5\"}\n"
      "{\"classname\" \"prop_door_rotating\" \"model\" \"models/door.mdl\" \"origin\" \"-300 0 0\"}\n";
  Game g(b);
  g.t.put("cstrike/maps/m.txt", std::string("Room - Bomb defusal\r\nPlant it.\r\n"));
  put_door_model(g.t, "cstrike/models/door");
  // The sky's files use the lowered, trimmed name, while worldspawn says " Sky_Test " with spaces
  // and capitals.
  for (const char* face : {"ft", "bk", "up", "dn", "rt", "lf"}) {
    tesk_test::vtf::VtfWriter w;
    // 64 bytes, enough for 4 by 4 texels of four bytes, all the same value.
    w.data.assign(4 * 4 * 4, 120);
    g.t.put(std::string("cstrike/materials/skybox/sky_test") + face + ".vtf", w.build());
    g.t.put(std::string("cstrike/materials/skybox/sky_test") + face + ".vmt", std::string("UnlitGeneric { }"));
  }
  bake::report::Options o = options_for("m");
  const job::Source src{job::Source::Source1{{g.t.path("cstrike")}}};
  const bake::Frontend f = job::open_frontend(src, o, job::Explicit{});
  std::vector<uint64_t> identities;
  // Bakes the same frontend twice into two files, so state left behind by the first bake would
  // show in the second.
  for (const char* name : {"a.tesk", "b.tesk"}) {
    const std::string out = g.t.path(name);
    job::Outputs outputs;
    outputs.out = out;
    const job::Outcome r = job::run_one(f, o, outputs, [](const job::Event&) {}, {});
    // Read back from disk, so the checks below cover writing and strict reading as well as the
    // bake.
    const tesk::BakedLevel level = tesk::file::level(tesk::file::read_resolved(out));
    EXPECT_TRUE(tesk::symbols::status_for(out, r.identity).is<tesk::symbols::Status::Matches>());
    EXPECT_EQ(level.doors.size(), 3u);  // slide, swing and the model door
    // The rotating and the linearly moving brush.
    EXPECT_EQ(level.movers.size(), 2u);
    ASSERT_EQ(level.breakables.size(), 1u);
    EXPECT_EQ(level.breakables[0].site, 1u);  // broken by bombsite B
    EXPECT_EQ(level.climbs.size(), 1u);
    // The map's team spawns; the spawn passes may add free-for-all ones.
    EXPECT_EQ(std::count_if(level.spawns.begin(), level.spawns.end(), [](const tesk::Spawn& s) { return s.team == "t"; }), 1);
    EXPECT_EQ(std::count_if(level.spawns.begin(), level.spawns.end(), [](const tesk::Spawn& s) { return s.team == "ct"; }), 1);
    EXPECT_FALSE(level.colliders.empty());
    EXPECT_FALSE(level.lightmaps.empty());
    EXPECT_EQ(level.hurt_volumes.size(), 1u);
    std::vector<std::string> sites;
    for (const tesk::BakedSite& site : level.sites) sites.push_back(site.name);
    // The map's own sites first; assembly may add spawn areas after them.
    ASSERT_GE(sites.size(), 3u);
    // A and B are the two bomb targets in entity order; "t" is the buy zone of team 2.
    EXPECT_EQ(std::vector<std::string>(sites.begin(), sites.begin() + 3), (std::vector<std::string>{"A", "B", "t"}));
    EXPECT_EQ(level.meta.title, "Room");
    EXPECT_EQ(level.skies.size(), 1u) << "the worldspawn's skybox, trimmed and lowered";
    // The profile carries the map's fog and tonemap; an LDR map has no exposure range.
    ASSERT_FALSE(level.profiles.empty());
    EXPECT_EQ(level.profiles[0].fog_mode, tesk::FogMode::Linear);
    EXPECT_EQ(level.profiles[0].fog_start, 100.0f);
    ASSERT_TRUE(level.profiles[0].post);
    EXPECT_EQ(level.profiles[0].post->bloom_scale, 0.5f);
    EXPECT_FALSE(level.profiles[0].post->exposure_min);
    // The sidecar names brush colliders by their contents and side flags, faces by their
    // texture flags.
    const tesk::symbols::Symbols sym = tesk::symbols::load_symbols(tesk::symbols::sidecar_path(out));
    std::set<std::pair<uint8_t, std::string>> named;
    for (const auto& src : sym.sources)
      if (src.name < sym.strings.size()) named.emplace(src.kind, sym.strings[src.name]);
    EXPECT_TRUE(named.count({uint8_t(tesk::symbols::SourceKind::Brush), "contents solid surf -"}));
    EXPECT_TRUE(named.count({uint8_t(tesk::symbols::SourceKind::Face), "contents - surf -"}));
    EXPECT_TRUE(named.count({uint8_t(tesk::symbols::SourceKind::Synthetic), "func_ladder volume"}));
    EXPECT_EQ(std::count(r.report.notes.begin(), r.report.notes.end(), "game: css"), 1);
    identities.push_back(r.identity);
  }
  // The identity must depend on the content alone and not on the output's name or on when it was
  // baked.
  EXPECT_EQ(identities[0], identities[1]);
}

// The thread count is fixed once per process, so each bake runs in a fresh child that sets
// it first. A process whose budget was already read (every suite in one run) cannot
// compare and skips.
TEST(SourceBakeThreads, IdentityEqualAtOneAndThreeThreads) {
  Builder b = room();
  b.lit = true;
  Game g(b);
  bake::report::Options o = options_for("m");
  std::vector<std::string> identities;
  for (const char* threads : {"1", "3"}) {
    const std::string out = g.t.path(std::string("t") + threads + ".tesk"), id = out + ".id";
    // The child cannot change variables in this process, so it reports through its return code and
    // a file: 0 for success, 3 when the thread budget had already been fixed.
    const int rc = tesk_test::in_child(size_t(2) << 30, [&] {
      // Has to come before the first use of BUDGET on the next line, which is what reads the
      // variable.
      setenv("TESK_BAKE_THREADS", threads, 1);
      if (bake::BUDGET->threads != size_t(std::stoul(threads))) return 3;
      const job::Source src{job::Source::Source1{{g.t.path("cstrike")}}};
      const bake::Frontend f = job::open_frontend(src, o, job::Explicit{});
      job::Outputs outputs;
      outputs.out = out;
      const job::Outcome r = job::run_one(f, o, outputs, [](const job::Event&) {}, {});
      // The temporary stream is closed at the end of this statement, so the identity is on disk
      // before the child ends.
      std::ofstream(id) << r.identity;
      return 0;
    });
    // Checked before the assertion, as 3 means that the comparison is impossible here and not that
    // the bake failed.
    if (rc == 3) GTEST_SKIP() << "the thread budget was read before this test";
    ASSERT_EQ(rc, 0) << threads;
    std::ifstream in(id);
    identities.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  EXPECT_EQ(identities[0], identities[1]);
}

}  // namespace
}  // namespace tesk_bake::source
