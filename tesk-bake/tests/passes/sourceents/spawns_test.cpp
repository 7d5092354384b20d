/*
 * Feeds small entity texts through the parser and checks what spawn_of makes of them: team, kind,
 * position and yaw, or nothing at all. A second test pins down how number text becomes a vector,
 * first on game_vec3 alone and then through spawn_of, which adds a note for each value that was
 * not exact. Those notes finally go to note_spawn_values, which caps how many reach the report.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "passes/sourceents/spawns.h"
#include "scene/report/report.h"

namespace tesk_bake::bake::sourceents {
namespace {

TEST(SourceBuild, SpawnTable) {
  struct Case {
    std::string text;
    std::optional<std::string> team;  // "-" for no spawn
    tesk::SpawnKind kind;
  };
  // The rows cover defaults as well as values. A teamspawn without TeamNum is red, while an
  // info_team_spawn without a number becomes a teamless Start. The switches are read despite
  // spaces and case, as " 1 " and " FALSE" show.
  const std::vector<Case> cases = {
      {"\"classname\" \"info_player_deathmatch\"", std::nullopt, tesk::SpawnKind::Deathmatch},
      {"\"classname\" \"info_player_start\"", std::nullopt, tesk::SpawnKind::Start},
      {"\"classname\" \"info_player_teamspawn\" \"TeamNum\" \"3\"", "blue", tesk::SpawnKind::Team},
      {"\"classname\" \"info_player_teamspawn\"", "red", tesk::SpawnKind::Team},
      {"\"classname\" \"info_player_teamspawn\" \"StartDisabled\" \" 1 \"", "-", {}},
      {"\"classname\" \"info_team_spawn\" \"teamnumber\" \"2\"", "sapphire", tesk::SpawnKind::Team},
      {"\"classname\" \"info_team_spawn\"", std::nullopt, tesk::SpawnKind::Start},
      {"\"classname\" \"info_player_start\" \"enabled\" \" FALSE\"", "-", {}},
      {"\"classname\" \"info_target\"", "-", {}},
  };
  for (const Case& c : cases) {
    // The origin is added to every row, so a row expecting no spawn is rejected for its class or
    // switch and not for a missing position.
    const auto ents = q3::entities::parse("{" + c.text + " \"origin\" \"1 2 3\"}");
    ASSERT_EQ(ents.size(), 1u) << c.text;
    const auto s = spawn_of(ents[0]);
    if (c.team == "-") {
      EXPECT_EQ(s, std::nullopt) << c.text;
      continue;
    }
    ASSERT_TRUE(s) << c.text;
    EXPECT_EQ(s->team, c.team) << c.text;
    EXPECT_EQ(s->kind, c.kind) << c.text;
    // The axes turn from z up to y up: (x, y, z) becomes (x, z, -y), so 1 2 3 lands at (1, 3, -2).
    EXPECT_EQ(s->pos, (tesk::Vec3{1, 3, -2})) << c.text;
  }
  // Without an origin there is no spawn, even for a valid class.
  EXPECT_EQ(spawn_of(q3::entities::parse("{\"classname\" \"info_player_start\"}")[0]), std::nullopt);
}

// Vectors as the game reads them: each piece as far as it is a number, missing pieces
// 0, pieces past the third ignored; anything but three whole numbers is not exact, and a
// spawn notes each such key once, naming its entity.
TEST(SourceBuild, SpawnVectorsAsTheGameReadsThem) {
  struct Case {
    std::string value;
    tesk::Vec3 want;
    bool exact;
  };
  const std::vector<Case> cases = {
      {"1 2 3", {1, 2, 3}, true},
      {" 1\t2  3 4", {1, 2, 3}, true},
      {".5 -2. +3e2", {0.5f, -2, 300}, true},
      {"128,96,1", {128, 0, 0}, false},
      {"0 225", {0, 225, 0}, false},
      {"12abc x 7", {12, 0, 7}, false},
      {"1e 2.5e+ -.25e1z", {1, 2.5f, -2.5f}, false},
      {"", {0, 0, 0}, false},
  };
  for (const Case& c : cases) {
    const GameVec3 g = game_vec3(c.value);
    EXPECT_EQ(g.v, c.want) << c.value;
    EXPECT_EQ(g.exact, c.exact) << c.value;
  }
  const auto ents = q3::entities::parse(
      "{\"classname\" \"info_player_start\" \"targetname\" \"gate\" \"origin\" \"8 16\" \"angles\" \"0 90 0\"}\n"
      "{\"classname\" \"info_player_deathmatch\" \"origin\" \"1 2 3\" \"angles\" \"0 45\"}");
  std::vector<std::string> notes;
  // Both calls append to one list, so the notes come out in call order.
  const auto a = spawn_of(ents[0], &notes), b = spawn_of(ents[1], &notes);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->pos, (tesk::Vec3{8, 0, -16}));
  EXPECT_FLOAT_EQ(a->yaw, 0);
  // The yaw is the second angle less 90: 45 gives -45, and the 90 of the first spawn gives 0.
  EXPECT_FLOAT_EQ(b->yaw, -45);
  EXPECT_EQ(notes, (std::vector<std::string>{"info_player_start \"gate\" origin \"8 16\" read as 8 16 0",
                                             "info_player_deathmatch angles \"0 45\" read as 0 45 0"}));
  bake::report::Report r;
  // Of 20 notes the first 16 are kept and one line counts the rest: 20 - 16 = 4, hence 17 entries.
  std::vector<std::string> many(20, "x");
  note_spawn_values(many, r);
  ASSERT_EQ(r.notes.size(), 17u);
  EXPECT_EQ(r.notes.back(), "4 more spawn values read as the game reads them");
}

}  // namespace
}  // namespace tesk_bake::bake::sourceents
