/*
 * Checks which chain detect_game picks from a map name, the parsed entities and the caller's
 * options, and how note_chain words that chain in a report. An explicit game option wins over the
 * map name; without one, a known name prefix or entity class selects urt, and q3 is the fallback.
 * Each table row compares the whole chain, so it also pins the values derived from the overbright
 * setting.
 */
#include "q3scene/game.h"

#include <gtest/gtest.h>

#include "report/report.h"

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
  const q3::scene::Chain Q3{"q3", 2, 1, 1.0f, 2.0f, 2.0f, 1};
  const q3::scene::Chain URT{"urt", 0, 0, 1.2f, 1.0f, 1.0f, 2};
  // The second float is 2 to the power of map bits minus hardware bits, with a floor of 1: q3 has
  // 2 - 1, giving 2; urt with overbright 2 has 2 - 0, giving 4; overbright 0 with 1 hardware bit
  // stays at 1.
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
  // Stops here on a wrong count, because the lines below index both notes.
  ASSERT_EQ(report.notes.size(), 2u);
  EXPECT_EQ(report.notes[0], "game: urt, overbright: 0");
  EXPECT_EQ(report.notes[1],
            "idTech3 chain: map bits 0 hardware bits 0 gamma 1.2: 8-bit gamma lightmap and grid, lightmap gain 1, "
            "post exposure 1");
}

}  // namespace
