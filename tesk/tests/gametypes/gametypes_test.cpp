/*
 * Checks that a game type mask turns into a readable list, and that spawn kinds have the expected
 * names.
 */
#include <gtest/gtest.h>

#include "gametypes/gametypes.h"

namespace tesk {
namespace {

TEST(GameTypes, Describe) {
  struct Case {
    uint32_t mask;
    const char* text;
  };
  // Names come in bit order, lowest first: 68 is 4 + 64, bits 2 and 6. Bits 0 to 10 have names;
  // higher ones are dropped, so 2048 alone gives "none".
  const Case cases[] = {
      {1, "free for all"},
      {68, "team deathmatch, capture the flag"},
      {0, "none"},
      {2048, "none"},
      {0xFFFFF800u, "none"},
      {2047,
       "free for all, last man standing, team deathmatch, team survivor, follow the leader, "
       "capture and hold, capture the flag, bomb, jump, freeze tag, gun game"},
      {1024 | 4096, "gun game"},
  };
  for (const Case& c : cases) EXPECT_EQ(gametypes::describe(c.mask), c.text) << c.mask;
}

TEST(GameTypes, SpawnKindNames) {
  EXPECT_EQ(spawn_kind_name(SpawnKind::Deathmatch), "Deathmatch");
  EXPECT_EQ(spawn_kind_name(SpawnKind::Start), "Start");
  EXPECT_EQ(spawn_kind_name(SpawnKind::UrbanTerror), "UrbanTerror");
  EXPECT_EQ(spawn_kind_name(SpawnKind::Team), "Team");
}

}  // namespace
}  // namespace tesk
