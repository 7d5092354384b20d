/*
 * Checks the scene settings taken from a map's name, entities and options. Game detection yields a
 * chain of brightness values, which the report notes print and the post settings are built from.
 * The remaining tests cover light grid spacing, sun direction and the split of the lightmap lump
 * into tiles.
 */
#include "engines/q3/scene/game.h"

#include <gtest/gtest.h>

#include "scene/report/report.h"

namespace {

using namespace tesk_bake;
using bake::report::Game;
using q3::entities::RawEntity;

TEST(Q3GameDetection, Table) {
  struct Case {
    const char* name;
    const char* map;
    const char* entities;
    std::optional<Game> game;
    std::optional<uint32_t> overbright;
    q3::scene::Chain want;
  };
  // Fields run: game, map bits, hardware bits, gamma, lightmap gain, post exposure, then a
  // per-game number. Gain is 2^(map bits - hardware bits) and exposure 2^(hardware bits), so Q3
  // has 2 * 2 = 4 = 2^2 in total.
  const q3::scene::Chain Q3{"q3", 2, 1, 1.0f, 2.0f, 2.0f, 1};
  const q3::scene::Chain URT{"urt", 0, 0, 1.2f, 1.0f, 1.0f, 2};
  // A game option wins over the map name and entities. Map bits below the hardware bits clamp the
  // gain at 1 instead of darkening: 0 against 1 gives 1, not 0.5. A huge overbright must end as
  // infinity, without wrapping the exponent.
  const std::vector<Case> cases = {
      {"plain name", "q3dm17", R"({"classname" "worldspawn"})", {}, {}, Q3},
      {"ut4_ prefix", "ut4_casa", "", {}, {}, URT},
      {"ut_ prefix", "ut_abbey", "", {}, {}, URT},
      {"ut43_ prefix", "ut43_x", "", {}, {}, URT},
      {"prefix is case-sensitive", "UT4_casa", "", {}, {}, Q3},
      {"info_ut_spawn entity", "arena", R"({"classname" "info_ut_spawn"})", {}, {}, URT},
      {"ut_ entity class", "arena", R"({"classname" "ut_weaponcrate"})", {}, {}, URT},
      {"urt option with overbright 2", "arena", "", Game{Game::Urt}, 2u, {"urt", 2, 0, 1.2f, 4.0f, 1.0f, 2}},
      {"css option", "q3dm1", "", Game{Game::Css}, {}, {"css", 2, 1, 1.0f, 2.0f, 2.0f, 8}},
      {"q3 option beats an urt name", "ut4_casa", "", Game{Game::Q3}, {}, Q3},
      {"overbright below hardware bits", "q3dm1", "", {}, 0u, {"q3", 0, 1, 1.0f, 1.0f, 2.0f, 1}},
      {"overbright past the float range", "q3dm1", "", {}, 4000000000u,
       {"q3", 4000000000u, 1, 1.0f, std::numeric_limits<float>::infinity(), 2.0f, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bake::report::Options opt;
    opt.game = c.game;
    opt.overbright = c.overbright;
    const auto ents = q3::entities::parse(c.entities);
    EXPECT_EQ(q3::scene::detect_game(c.map, ents, opt), c.want);
  }
}

TEST(Q3GameDetection, ChainNotes) {
  bake::report::Report report;
  q3::scene::note_chain({"urt", 0, 0, 1.2f, 1.0f, 1.0f, 2}, report);
  ASSERT_EQ(report.notes.size(), 2u);
  EXPECT_EQ(report.notes[0], "game: urt, overbright: 0");
  EXPECT_EQ(report.notes[1],
            "idTech3 chain: map bits 0 hardware bits 0 gamma 1.2: 8-bit gamma lightmap and grid, lightmap gain 1, "
            "post exposure 1");
}

}  // namespace

namespace {

// Unnamed namespaces in one translation unit are the same namespace, so the using lines further up
// still apply here.
TEST(Q3SceneParts, GridSize) {
  struct Case {
    const char* name;
    const char* text;
    tesk::Vec3 want;
  };
  // The spacing is taken whole or not at all: a missing or zero part drops all three numbers for
  // the default 64 64 128. Only the first worldspawn counts, even when it has no gridsize.
  const std::vector<Case> cases = {
      {"given", R"({"classname" "worldspawn" "gridsize" "32 32 64"})", {32, 32, 64}},
      {"two numbers", R"({"classname" "worldspawn" "gridsize" "32 32"})", {64, 64, 128}},
      {"a zero part", R"({"classname" "worldspawn" "gridsize" "32 0 64"})", {64, 64, 128}},
      {"second worldspawn never read",
       R"({"classname" "worldspawn"} {"classname" "worldspawn" "gridsize" "8 8 8"})", {64, 64, 128}},
      {"no worldspawn", R"({"classname" "light" "gridsize" "8 8 8"})", {64, 64, 128}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(q3::scene::grid_size(q3::entities::parse(c.text)), c.want);
  }
}

TEST(Q3SceneParts, SunTilesAndPost) {
  // The last two inputs are azimuth and elevation in degrees. Azimuth 90 is map +y, which becomes
  // level -z; elevation 90 points straight up, level +y.
  const tesk::Sun sun = q3::scene::sun_of({1, 0.5f, 0.25f, 100, 90, 0});
  EXPECT_NEAR(sun.direction.x, 0, 1e-6);
  EXPECT_NEAR(sun.direction.z, -1, 1e-6);
  EXPECT_EQ(sun.color, (tesk::Vec3{1, 0.5f, 0.25f}));
  EXPECT_EQ(sun.intensity, 100);
  EXPECT_NEAR(q3::scene::sun_of({1, 1, 1, 1, 0, 90}).direction.y, 1, 1e-6);

  q3::bsp::Bsp bsp;
  EXPECT_TRUE(q3::scene::lightmap_tiles(bsp).empty());
  // Each tile is 128 x 128 RGB bytes, 49152 in all, and becomes 16384 texels, one per three bytes.
  bsp.lightmaps.assign(3, std::vector<uint8_t>(128 * 128 * 3, 200));
  const auto tiles = q3::scene::lightmap_tiles(bsp);
  ASSERT_EQ(tiles.size(), 3u);
  EXPECT_EQ(tiles[0].texels.size(), 128u * 128u);

  const auto q3post = q3::scene::post_of({"q3", 2, 1, 1.0f, 2.0f, 2.0f, 1});
  EXPECT_EQ(q3post.exposure, 2.0f);
  EXPECT_EQ(q3post.gamma, 1.0f);
  EXPECT_EQ(q3post.tonemap, 0);
  const auto urt = q3::scene::post_of({"urt", 0, 0, 1.2f, 1.0f, 1.0f, 2});
  EXPECT_EQ(urt.exposure, 1.0f);
  EXPECT_EQ(urt.gamma, 1.2f);
}

}  // namespace
