/*
 * Checks how spawns and teleporter destinations stuck in solid are moved to a free place, using
 * small worlds built from boxes. The search order is tested first, since it decides which free
 * spot wins. The table of cases then runs free_spawns on whole levels and compares both the level
 * and the report. Destinations differ from spawns in one point: a hopeless one stays in the list
 * and is only noted.
 */
#include "passes/spawns/spawns.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "passes/spawns/boxes.h"
#include "scene/report/options.h"
#include "scene/report/report.h"

namespace {

using namespace tesk_bake::testing;
using tesk_bake::bake::PlayerBox;
namespace spawns = tesk_bake::bake::spawns;

TEST(FreeSpawn, CandidatesNearestFirstWithTiesInBuildOrder) {
  // An uneven start point, so offsets must be taken from it and not from the world origin.
  const Vec3 p{100.5f, -20, 7};
  // Built again here, then ordered by (distance, building position) in double.
  std::vector<std::tuple<double, int, Vec3>> want;
  int n = 0;
  // 32 points straight up, 2 to 64 units, are built before the rings: 5 radii x 8 directions x 4
  // heights = 160 more, 192 in all. The running number n records this order for breaking ties.
  for (int k = 1; k <= 32; ++k) want.push_back({0, n++, Vec3{p.x, p.y + 2.0f * float(k), p.z}});
  for (float r : {8.0f, 16.0f, 24.0f, 32.0f, 48.0f})
    for (int k = 0; k < 8; ++k)
      for (float h : {0.0f, 8.0f, 16.0f, 32.0f}) {
        const float a = float(k) * (3.14159265f / 4);
        want.push_back({0, n++, Vec3{p.x + r * std::cos(a), p.y + h, p.z + r * std::sin(a)}});
      }
  for (auto& [d, i, c] : want) {
    const Vec3 v = c - p;
    d = double(v.x) * v.x + double(v.y) * v.y + double(v.z) * v.z;
    // Without rounding, float error in the sine and cosine would order points of one radius at
    // random instead of by building position.
    d = std::round(d * 1000) / 1000;  // ring points of one radius tie
  }
  std::sort(want.begin(), want.end(), [](const auto& a, const auto& b) {
    return std::tie(std::get<0>(a), std::get<1>(a)) < std::tie(std::get<0>(b), std::get<1>(b));
  });
  const auto got = spawns::candidates(p);
  ASSERT_EQ(want.size(), got.size());
  for (size_t i = 0; i < got.size(); ++i) {
    const Vec3 w = std::get<2>(want[i]);
    EXPECT_NEAR(got[i].x, w.x, 1e-3) << i;
    EXPECT_NEAR(got[i].y, w.y, 1e-3) << i;
    EXPECT_NEAR(got[i].z, w.z, 1e-3) << i;
  }
  // 8 straight up precedes the eight ring points at radius 8, height 0.
  EXPECT_EQ(got[3], (Vec3{p.x, p.y + 8, p.z}));
  EXPECT_NEAR(got[4].x, p.x + 8, 1e-4);
}


// One level for free_spawns with the expected outcome. `want` runs parallel to `spawns`, and the
// first spawn must survive in every row because the test checks its yaw and team.
struct Case {
  const char* name;
  std::vector<tesk::BakedCollider> world;
  std::vector<Vec3> spawns;
  std::vector<std::optional<Vec3>> want;  // per spawn; none = dropped
  std::vector<std::string> dropped;
  std::vector<std::string> notes;
  uint64_t freed;
};

// Straight up stays inside the pole, so only the rings can help. At radius 24 the +x point comes
// first but has nothing below it; the +z point (0, 0, 24) still overlaps the ledge edge at x = -10
// and drops to -290 + 0.125 = -289.875.
std::vector<tesk::BakedCollider> pole_and_ledge() {
  // A thin pole in the air, and one ledge 290 units below on the -x side: the free
  // candidates toward +x have no floor within 512 and are passed over.
  return {box({-4, -1000, -4}, {4, 1000, 4}), box({-60, -300, -60}, {-10, -290, 60})};
}

TEST(FreeSpawns, Cases) {
  // In the hopeless rows the highest candidate is 64 units up, so a spawn at -500 reaches only
  // -436, still deep inside the block whose top is 0. If another spawn remains, the stuck one is
  // dropped and listed with rounded coordinates; if none would remain, all are kept and a note
  // says so.
  const Case cases[] = {
      {"sunk 10 units comes up to the floor", {floor_slab()}, {{0, -10, 0}}, {Vec3{0, 0.125f, 0}}, {}, {}, 1},
      {"floating stays", {floor_slab()}, {{0, 100, 0}}, {Vec3{0, 100, 0}}, {}, {}, 0},
      {"hopeless dropped and listed",
       {box({-4000, -2000, -4000}, {4000, 0, 4000})},
       {{5, 10, 5}, {511.8f, -500.4f, -96.3f}},
       {Vec3{5, 10, 5}, std::nullopt},
       {"Deathmatch at 512 -500 -96"},
       {},
       0},
      {"all hopeless kept with the note",
       {box({-4000, -2000, -4000}, {4000, 0, 4000})},
       {{0, -500, 0}},
       {Vec3{0, -500, 0}},
       {"old"},
       {"all 1 spawn points start inside solid and none could be freed; kept as they are"},
       7},
      {"two stuck spawns to one spot",
       {floor_slab()},
       {{0, -10, 0}, {0, -6, 0}},
       {Vec3{0, 0.125f, 0}, Vec3{0, 0.125f, 0}},
       {},
       {},
       2},
      {"no floor within 512 is passed over", pole_and_ledge(), {{0, 0, 0}}, {Vec3{0, -289.875f, 24}}, {}, {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tesk::BakedLevel level;
    level.colliders = c.world;
    for (Vec3 p : c.spawns) level.spawns.push_back(spawn(p));
    level.spawns[0].yaw = 33;
    level.spawns[0].team = "red";
    const auto world = world_of(level);
    tesk_bake::bake::report::Report report;
    // Old values are planted to tell a replaced field from an untouched one. "old" and 7 survive
    // only in the row where every spawn is hopeless.
    report.dropped_spawns = {"old"};
    report.spawns_freed = 7;
    spawns::free_spawns(level, world, PlayerBox{}, report);
    // Dropped spawns leave no gap: the survivors close up in their first order.
    std::vector<Vec3> kept;
    for (const auto& w : c.want)
      if (w) kept.push_back(*w);
    // Must stop the test here, or the loop below could index past the end.
    ASSERT_EQ(level.spawns.size(), kept.size());
    for (size_t i = 0; i < kept.size(); ++i) {
      EXPECT_NEAR(level.spawns[i].pos.x, kept[i].x, 0.5f) << i;
      EXPECT_NEAR(level.spawns[i].pos.y, kept[i].y, 0.01f) << i;
      EXPECT_NEAR(level.spawns[i].pos.z, kept[i].z, 0.5f) << i;
    }
    EXPECT_EQ(level.spawns[0].yaw, 33);
    EXPECT_EQ(level.spawns[0].team, "red");
    // Replaced, not appended to, whenever a spawn remains.
    EXPECT_EQ(report.dropped_spawns, c.dropped);
    EXPECT_EQ(report.notes, c.notes);
    EXPECT_EQ(report.spawns_freed, c.freed);
    if (c.notes.empty()) {
      EXPECT_EQ(report.spawn_points, kept.size());
    }
  }
}

TEST(FreeSpawns, NoSpawnsNoEntries) {
  tesk::BakedLevel level;
  level.colliders = {floor_slab()};
  tesk_bake::bake::report::Report report, before;
  spawns::free_spawns(level, world_of(level), PlayerBox{}, report);
  // With no spawns the report must equal a fresh one, so not even a note is written.
  EXPECT_EQ(report, before);
}

TEST(FreeTeleportDests, LiftedOrNoted) {
  tesk::BakedLevel level;
  // The slab ends at 1024 and the block starts at 2000, so the destinations do not affect each
  // other.
  level.colliders = {floor_slab(), box({2000, -2000, -4000}, {6000, 0, 4000})};
  level.teleport_dests = {{{0, -10, 0}, 90}, {{0, 50, 0}, 0}, {{3000.4f, -700.6f, 1.5f}, 5}};
  const auto world = world_of(level);
  tesk_bake::bake::report::Report report;
  spawns::free_teleport_dests(level, world, PlayerBox{}, report);
  EXPECT_NEAR(level.teleport_dests[0].pos.y, 0.125f, 0.01f);
  EXPECT_EQ(level.teleport_dests[0].yaw, 90);
  EXPECT_EQ(level.teleport_dests[1].pos, (Vec3{0, 50, 0}));
  // It stays exactly where it was, as 64 units up from -700.6 is still inside the block.
  EXPECT_EQ(level.teleport_dests[2].pos, (Vec3{3000.4f, -700.6f, 1.5f}));
  EXPECT_EQ(report.dests_lifted, 1u);
  // The coordinates are rounded to whole numbers: 3000.4 to 3000, -700.6 to -701 and 1.5 to 2.
  EXPECT_EQ(report.notes, std::vector<std::string>{
                              "1 teleporter destinations start inside solid and could not be freed: 3000 -701 2"});
}

TEST(PlayerBoxOf, Options) {
  tesk_bake::bake::report::Options o;
  // Three different half sizes, so swapped axes would show.
  o.player_half = {10, 20, 30};
  o.skin = 0.5f;
  o.player_eye = 40;
  const PlayerBox b = tesk_bake::bake::player_box(o);
  EXPECT_EQ(b.player_half, (Vec3{10, 20, 30}));
  EXPECT_EQ(b.skin, 0.5f);
  EXPECT_EQ(b.player_eye, 40);
}

}  // namespace
