/*
 * Checks play_bounds as the box round a level's spawns, grown by fixed margins and clipped to the
 * level, with the level's own bounds as the answer when there are too few spawns or they stand too
 * close.
 */
#include "passes/play/play.h"

#include "level/level.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using tesk::Box3;
using tesk::Vec3;

tesk::BakedLevel level_with(std::vector<Vec3> spawns) {
  tesk::BakedLevel l;
  l.bounds = {-10000, -10000, -10000, 10000, 10000, 10000};
  for (Vec3 p : spawns) {
    tesk::Spawn s;
    s.pos = p;
    l.spawns.push_back(s);
  }
  return l;
}

TEST(PlayBounds, Cases) {
  const Box3 whole{{-10000, -10000, -10000}, {10000, 10000, 10000}};
  // Two spawns 511 apart still give the whole level, 512 apart the grown box. The margins are 1536
  // sideways, 512 down and 3072 up: x from 0 to 512 becomes -1536 to 2048.
  struct Case {
    std::vector<Vec3> spawns;
    Box3 want;
  } cases[] = {
      {{}, whole},
      {{{0, 0, 0}}, whole},
      {{{0, 0, 0}, {511, 0, 0}}, whole},
      {{{0, 0, 0}, {512, 0, 0}}, {{-1536, -512, -1536}, {2048, 3072, 1536}}},
      {{{0, 0, 0}, {0, 600, 0}}, {{-1536, -512, -1536}, {1536, 3672, 1536}}},
      // Clipped to the level.
      {{{0, 0, 0}, {9000, 9000, 9000}}, {{-1536, -512, -1536}, {10000, 10000, 10000}}},
  };
  for (const auto& c : cases) EXPECT_EQ(tesk_bake::bake::play_bounds(level_with(c.spawns)), c.want);

  // A level smaller than the grown box on some sides keeps its own bounds there.
  tesk::BakedLevel small = level_with({{0, 0, 0}, {600, 0, 0}});
  small.bounds = {-1000, -100, -1000, 1000, 1000, 1000};
  EXPECT_EQ(tesk_bake::bake::play_bounds(small), (Box3{{-1000, -100, -1000}, {1000, 1000, 1000}}));
  // With wider bounds nothing is clipped: x ends at 600 + 1536 = 2136.
  small.bounds = {-5000, -5000, -5000, 5000, 5000, 5000};
  EXPECT_EQ(tesk_bake::bake::play_bounds(small), (Box3{{-1536, -512, -1536}, {2136, 3072, 1536}}));
}

}  // namespace
