/*
 * Builds whole scenes from small maps packed into archives and checks the ir::Scene, the Report
 * and the progress calls that come out. The game, grid and empty-model tests start from quad(),
 * change one aspect of the map and pass it to build_map, which serialises it, puts it beside one
 * shader script and one texture, and runs scene::build. The error test calls scene::build directly
 * because it needs archives without a valid map, and the composition test reads a pk3 from a
 * folder. Expected positions and directions are Y-up, while the entity text is Z-up.
 */
#include "engines/q3/scene/build.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>

#include "engines/q3/readers/bsp_writer.h"
#include "readers/pk3/scratch.h"
#include "readers/pk3/zip_writer.h"
#include "scene/report/options.h"
#include "scene/report/report.h"

namespace {

using namespace tesk_bake;
using namespace tesk_bake::q3;
using bake::report::Game;
using bake::report::Options;
using bake::report::Report;
namespace zip = tesk_test::zip;
using Bytes = std::vector<uint8_t>;
using tesk::Vec3;

// The numbers of q3map_sun are red, green, blue, intensity, degrees and elevation. Degrees 90 and
// elevation 45 put the sun at (0, 0.707, 0.707) in map axes, which SceneComposition expects as (0,
// 0.707, -0.707) after the change of axes.
constexpr const char* SHADERS = R"(
textures/base/sky
{
  surfaceparm sky
  skyparms env/space 512 -
  q3map_sun 1 0.5 0.25 100 90 45
}
)";

// Makes an uncompressed 32-bit TGA: an 18-byte header, then w * h texels in blue, green, red,
// alpha order, so each one is RGB 120, 80, 40. Only the low byte of each dimension is written,
// which limits w and h to 255.
Bytes tga(uint32_t w, uint32_t h) {
  Bytes b(18, 0);
  b[2] = 2;
  b[12] = uint8_t(w), b[14] = uint8_t(h), b[16] = 32, b[17] = 0x28;
  for (uint32_t i = 0; i < w * h; ++i) b.insert(b.end(), {40, 80, 120, 255});
  return b;
}

// The writer's quad with a world light grid of the default grid size, and `entities`.
bsp::Bsp quad(std::string entities = "{\n\"classname\" \"worldspawn\"\n}\n") {
  bsp::Bsp m = tesk_test::bsp::quad();
  m.entities = std::move(entities);
  m.light_grid = Bytes(2 * 2 * 1 * 8, 7);
  return m;
}

pk3::Vfs vfs_of(const std::map<std::string, Bytes>& files) {
  std::vector<zip::Entry> entries;
  for (const auto& [name, bytes] : files) entries.push_back(zip::stored(name, bytes));
  pk3::Vfs vfs;
  vfs.sources.push_back(pk3::Archive{
      std::make_shared<const pk3::Pk3>(pk3::Pk3::index("test.pk3", pk3::Data::of_bytes(zip::build(entries))))});
  return vfs;
}

struct Built {
  ir::Scene scene;
  Report report;
  std::vector<std::pair<std::string, float>> progress;
};

// `options` is taken by value because the map name is written into it here; a caller sets only the
// fields it tests. The same name forms the archive path, so the name in a test case is what the
// game detection sees.
Built build_map(const std::string& name, const bsp::Bsp& map, Options options = {}) {
  const pk3::Vfs vfs = vfs_of({{"maps/" + name + ".bsp", tesk_test::bsp::write(map)},
                               {"scripts/base.shader", zip::bytes_of(SHADERS)},
                               {"textures/base/floor.tga", tga(4, 4)}});
  Built b;
  options.map = name;
  b.scene = scene::build(vfs, options, b.report,
                         [&](std::string_view s, float f) { b.progress.emplace_back(std::string(s), f); });
  return b;
}

TEST(Q3Build, MissingAndUnreadableMaps) {
  // Four bytes are enough for the magic but not for the rest of the header, so this map is found
  // and then fails in parsing.
  const pk3::Vfs vfs = vfs_of({{"maps/bad.bsp", zip::bytes_of("IBSP")}});
  Options options;
  Report report;
  options.map = "nomap";
  EXPECT_EQ(tesk_test::message_of([&] { scene::build(vfs, options, report, {}); }),
            "maps/nomap.bsp is not in the search path");
  EXPECT_EQ(report, Report{});

  options.map = "bad";
  const std::string msg = tesk_test::message_of([&] { scene::build(vfs, options, report, {}); });
  EXPECT_TRUE(msg.starts_with("maps/bad.bsp: ")) << msg;
  EXPECT_EQ(report.shaders + report.faces + report.brushes + report.lightmaps, 0u);
}

TEST(Q3Build, GameDetection) {
  struct Case {
    const char* map;
    const char* extra;  // entity text after the worldspawn
    std::optional<Game> game;
    std::optional<uint32_t> overbright;
    const char* first_note;
    const char* chain_note;
    float gamma, gain, exposure;
    uint8_t kind;
  };
  const char* UT = "game: urt, overbright: 0";
  const char* UT_CHAIN =
      "idTech3 chain: map bits 0 hardware bits 0 gamma 1.2: 8-bit gamma lightmap and grid, lightmap gain 1, "
      "post exposure 1";
  const char* Q3 = "game: q3, overbright: 2";
  const char* Q3_CHAIN =
      "idTech3 chain: map bits 2 hardware bits 1 gamma 1: 8-bit gamma lightmap and grid, lightmap gain 2, "
      "post exposure 2";
  // An unset game becomes urt for a map name starting with ut4_ or ut_, in lower case only, or for
  // an entity class such as info_ut_spawn. The expected numbers follow from the bits: exposure is
  // 2^hardware and gain is 2^(map - hardware), not below 1. Map bits 2 with hardware bits 0 give
  // gain 4 and exposure 1; map bits 0 with hardware bits 1 give gain 1, not 0.5, and exposure 2.
  const std::vector<Case> cases = {
      {"ut4_abbey", "", {}, {}, UT, UT_CHAIN, 1.2f, 1, 1, 2},
      {"ut_x", "", {}, {}, UT, UT_CHAIN, 1.2f, 1, 1, 2},
      {"dm17", "", {}, {}, Q3, Q3_CHAIN, 1.0f, 2, 2, 1},
      {"Ut4_caps", "", {}, {}, Q3, Q3_CHAIN, 1.0f, 2, 2, 1},
      {"dm17", R"({"classname" "info_ut_spawn"})", {}, {}, UT, UT_CHAIN, 1.2f, 1, 1, 2},
      {"dm17", R"({"classname" "ut_weaponspawn"})", {}, {}, UT, UT_CHAIN, 1.2f, 1, 1, 2},
      {"dm17", "", Game{Game::Urt}, 2u, "game: urt, overbright: 2",
       "idTech3 chain: map bits 2 hardware bits 0 gamma 1.2: 8-bit gamma lightmap and grid, lightmap gain 4, "
       "post exposure 1",
       1.2f, 4, 1, 2},
      {"dm17", "", Game{Game::Css}, {}, "game: css, overbright: 2", Q3_CHAIN, 1.0f, 2, 2, 8},
      {"ut4_abbey", "", Game{Game::Q3}, 0u, "game: q3, overbright: 0",
       "idTech3 chain: map bits 0 hardware bits 1 gamma 1: 8-bit gamma lightmap and grid, lightmap gain 1, "
       "post exposure 2",
       1.0f, 1, 2, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.map) + " " + c.extra);
    Options options;
    options.game = c.game;
    options.overbright = c.overbright;
    const Built b = build_map(c.map, quad(std::string("{\"classname\" \"worldspawn\"}\n") + c.extra), options);
    const auto& notes = b.report.notes;
    const auto at = std::find(notes.begin(), notes.end(), c.first_note);
    ASSERT_NE(at, notes.end());
    ASSERT_NE(at + 1, notes.end());
    EXPECT_EQ(*(at + 1), c.chain_note);
    ASSERT_TRUE(b.scene.post);
    EXPECT_EQ(b.scene.post->gamma, c.gamma);
    EXPECT_EQ(b.scene.post->exposure, c.exposure);
    EXPECT_EQ(b.scene.lightmap_factor, c.gain);
    EXPECT_EQ(b.scene.map_kind, c.kind);
  }
}

TEST(Q3Build, GridSizeAndLightmapPages) {
  struct Case {
    const char* entities;
    bool grid;
  };
  // The world box is 64 units on each axis: the default grid has 2 x 2 x 1 cells,
  // which the lump holds; a grid size of 32 along x would need 3 x 2 x 1.
  const std::vector<Case> cases = {
      {R"({"classname" "worldspawn"})", true},
      {R"({"classname" "worldspawn" "gridsize" "64 64 128"})", true},
      {R"({"classname" "worldspawn" "gridsize" "32 64 128"})", false},
      {R"({"classname" "worldspawn" "gridsize" "32 64"})", true},
      {R"({"classname" "worldspawn" "gridsize" "32 64 0"})", true},
      {R"({"classname" "worldspawn" "gridsize" "32 -64 128"})", true},
      {R"({"classname" "worldspawn"} {"classname" "worldspawn" "gridsize" "32 64 128"})", true},
      {R"({"classname" "info_null" "gridsize" "32 64 128"} {"classname" "worldspawn"})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entities);
    const Built b = build_map("dm17", quad(c.entities));
    EXPECT_EQ(b.scene.light_grid.has_value(), c.grid);
  }

  for (size_t pages : {0u, 3u}) {
    SCOPED_TRACE(pages);
    bsp::Bsp m = quad();
    m.lightmaps.assign(pages, Bytes(bsp::LIGHTMAP_BYTES, 9));
    // With no pages left, the face must stop naming one; -1 stands for no lightmap.
    if (pages == 0) m.faces[0].lightmap = -1;
    const Built b = build_map("dm17", m);
    EXPECT_EQ(b.report.lightmaps, pages);
    ASSERT_EQ(b.scene.lightmap_tiles.size(), pages);
    for (const auto& t : b.scene.lightmap_tiles) {
      EXPECT_EQ(t.width, 128u);
      EXPECT_EQ(t.height, 128u);
    }
  }
}

TEST(Q3Build, EmptyModels) {
  bsp::Bsp m = quad(R"({"classname" "worldspawn"} {"classname" "func_wall" "model" "*1"})");
  // func_wall now names model *1 in a map without models, and the build must still finish. With no
  // world box to size the grid, the 32 bytes in the lump yield no light grid.
  m.models.clear();
  const Built b = build_map("dm17", m);
  EXPECT_TRUE(b.scene.models.empty());
  EXPECT_EQ(b.scene.jobs, std::vector<ir::Job>{ir::Job{}});
  EXPECT_FALSE(b.scene.light_grid);
}

// A world with a solid brush (0) and a lava brush (1); model 1 is a door of lava
// (brush 2) and model 2 a trigger_hurt over brush 0. Texture 2 is a sky with a sun.
bsp::Bsp composed() {
  bsp::Bsp m = quad(R"(
{"classname" "worldspawn"}
{"classname" "func_door" "model" "*1" "angle" "-1"}
{"classname" "trigger_hurt" "model" "*2" "dmg" "1000"}
{"classname" "info_player_deathmatch" "origin" "32 32 100" "angle" "90"}
{"classname" "team_CTF_redflag" "origin" "0 0 24"}
)");
  m.textures.push_back({"textures/base/lava", 0, 0x8});
  m.textures.push_back({"textures/base/sky", 0x4, 1});
  // Both new brushes use texture 1, the lava, and become brushes 1 and 2. `first` is read before
  // the six sides are appended, so each brush owns its own run of sides over planes 0 to 5.
  for (int32_t tex : {1, 1}) {
    const auto first = int32_t(m.brush_sides.size());
    for (int32_t i = 0; i < 6; ++i) m.brush_sides.push_back({i, tex});
    m.brushes.push_back({first, 6, tex});
  }
  // The world takes brushes 0 and 1 only, which leaves brush 2 to the door. The last four numbers
  // of a model are first face, face count, first brush and brush count, so the two submodels have
  // no faces.
  m.models[0].brush_count = 2;
  m.models.push_back({{0, 0, 0}, {64, 64, 64}, 1, 0, 2, 1});
  m.models.push_back({{0, 0, 0}, {64, 64, 64}, 1, 0, 0, 1});
  // The sky face: a second quad over the same vertices.
  bsp::Face sky = m.faces[0];
  sky.texture = 2;
  m.faces.push_back(sky);
  m.models[0].face_count = 2;
  return m;
}

TEST(Q3Build, SceneComposition) {
  // The map and shaders come from a pk3 in a folder.
  tesk_test::Scratch dir;
  dir.put("baseq3/pak0.pk3", zip::build({zip::deflated("maps/arena.bsp", tesk_test::bsp::write(composed())),
                                          zip::stored("scripts/base.shader", SHADERS),
                                          zip::stored("textures/base/floor.tga", tga(4, 4))}));
  pk3::Vfs vfs;
  vfs.add_path(dir.path("baseq3"));
  Options options;
  options.map = "arena";
  Report report;
  std::vector<std::pair<std::string, float>> progress;
  const ir::Scene s =
      scene::build(vfs, options, report, [&](std::string_view st, float f) { progress.emplace_back(st, f); });

  ASSERT_GE(progress.size(), 4u);
  EXPECT_EQ(std::vector(progress.begin(), progress.begin() + 4),
            (std::vector<std::pair<std::string, float>>{{"bsp", 0}, {"bsp", 1}, {"shaders", 0}, {"shaders", 1}}));
  for (size_t i = 4; i < progress.size(); ++i) EXPECT_EQ(progress[i].first, "textures");

  EXPECT_EQ(report.shaders, 3u);
  EXPECT_EQ(report.faces, 2u);
  EXPECT_EQ(report.brushes, 3u);
  EXPECT_EQ(report.lightmaps, 1u);

  EXPECT_EQ(s.name, "arena");
  EXPECT_EQ(s.map_kind, 1);
  EXPECT_EQ(s.lightmap_factor, 2.0f);
  EXPECT_TRUE(s.lightmap_gamma);
  EXPECT_EQ(s.vertex_color_shift, 0u);
  tesk::PostProcess post;
  post.exposure = 2;
  post.gamma = 1;
  // Comparing with a default PostProcess changed in two fields also requires the other fields to
  // keep their defaults.
  EXPECT_EQ(s.post, post);
  EXPECT_EQ(s.entities.size(), 5u);

  // The provenance starts with one material symbol per texture; rows name the faces
  // and brushes that were pushed.
  EXPECT_EQ(s.provenance.materials.size(), 3u);
  EXPECT_EQ(s.provenance.materials[1].name, "textures/base/lava");
  ASSERT_EQ(s.models.size(), 3u);
  EXPECT_EQ(s.models[1].bounds, (std::array<Vec3, 2>{Vec3{0, 0, 0}, Vec3{64, 64, 64}}));
  EXPECT_EQ(s.models[0].faces.size(), 2u);
  EXPECT_EQ(s.models[0].brushes.size(), 2u);
  EXPECT_EQ(s.models[1].brushes.size(), 1u);
  EXPECT_TRUE(s.models[2].brushes.empty());
  size_t rows = 0;
  for (const auto& m : s.models) rows += m.face_rows.size() + m.brush_rows.size() + m.prism_rows.size();
  // Each face, brush and prism row has one provenance source, so a row added without its source,
  // or the reverse, breaks the sum.
  EXPECT_EQ(s.provenance.sources.size(), rows);
  ASSERT_FALSE(s.provenance.sources.empty());
  EXPECT_EQ(s.provenance.sources[0].entity, 0u);

  ASSERT_EQ(s.jobs.size(), 2u);
  EXPECT_EQ(s.jobs[1].owner.door, 0u);
  ASSERT_EQ(s.doors.size(), 1u);

  // The trigger_hurt comes first, then the world's lava; the door's lava hurts nobody.
  ASSERT_EQ(s.hurt_volumes.size(), 2u);
  EXPECT_EQ(s.hurt_volumes[0].name, "trigger_hurt");
  EXPECT_EQ(s.hurt_volumes[0].kind, tesk::HurtKind(tesk::HurtKill{}));
  EXPECT_EQ(s.hurt_volumes[1].name, "lava 1");
  EXPECT_EQ(s.hurt_volumes[1].kind, tesk::HurtKind(tesk::HurtDamage{30, 1}));

  ASSERT_EQ(s.spawns.size(), 1u);
  // The origin 32 32 100 becomes (x, z - 24, -y): 100 - 24 = 76 is the new height, and y = 32
  // turns into z = -32.
  EXPECT_EQ(s.spawns[0].pos, (Vec3{32, 76, -32}));
  ASSERT_EQ(s.sites.size(), 1u);
  EXPECT_EQ(s.sites[0].name, "red");

  ASSERT_TRUE(s.sky);
  EXPECT_EQ(s.sky->first, "env/space");
  EXPECT_EQ(s.sky->second, 512.0f);
  ASSERT_TRUE(s.sun);
  EXPECT_NEAR(s.sun->direction.x, 0, 1e-6);
  EXPECT_NEAR(s.sun->direction.y, std::sqrt(0.5f), 1e-6);
  EXPECT_NEAR(s.sun->direction.z, -std::sqrt(0.5f), 1e-6);
  EXPECT_TRUE(s.light_grid);
  EXPECT_EQ(s.lightmap_tiles.size(), 1u);
  EXPECT_FALSE(s.textures.empty());
  EXPECT_EQ(s.white_vertex.size(), s.materials.size());
}

}  // namespace
