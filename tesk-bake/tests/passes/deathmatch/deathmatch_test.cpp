/*
 * Checks how free-for-all spawns are synthesized for a level with too few usable ones, on small
 * levels built by hand. run() bakes a copy of a level through dm::bake and returns the changed
 * level, the report and the progress calls together, so the Deathmatch tests judge all three. The
 * other tests call the steps on their own: standable, index with reachable, spread, and
 * yaw_toward_open. The thread count of tesk::pool is shared by the whole process, so the test that
 * changes it sets it back to 0.
 */
#include "passes/deathmatch/deathmatch.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <functional>
#include <tuple>

#include <fmt/format.h>
#include <optional>
#include <string>
#include <vector>

#include "core/pool.h"
#include "passes/spawns/boxes.h"
#include "scene/report/report.h"

namespace {

using namespace tesk_bake::testing;
using tesk_bake::bake::PlayerBox;
namespace dm = tesk_bake::bake::deathmatch;

const PlayerBox BOX{};

// A flat floor with its top at 0 and one spawn 0.125 above it. The kill height lies 1000 below the
// floor, so it plays no part unless a test raises it.
tesk::BakedLevel arena(std::vector<tesk::Spawn> spawns = {spawn({0, 0.125f, 0})}) {
  tesk::BakedLevel level;
  level.colliders = {floor_slab(1024)};
  set_bounds(level);
  level.kill_y = -1000;
  level.spawns = std::move(spawns);
  return level;
}

struct Baked {
  tesk::BakedLevel level;
  tesk_bake::bake::report::Report report;
  std::vector<std::pair<std::string, float>> progress;
};

// The world is built from the level held in r, before bake appends spawns to that same level. The
// progress text arrives as a string_view and is copied, since the view need not outlive the
// callback.
Baked run(tesk::BakedLevel level) {
  Baked r{std::move(level), {}, {}};
  const auto world = world_of(r.level);
  dm::bake(r.level, world, BOX, r.report,
           [&](std::string_view s, float f) { r.progress.push_back({std::string(s), f}); });
  return r;
}

TEST(DeathmatchGate, UsableSpawnsCounted) {
  using K = tesk::SpawnKind;
  // Places the spawns 100 apart along x, the first at -500 + 100 = -400, so six of them end at x =
  // 100, well inside the floor.
  auto with = [](std::vector<std::pair<K, std::optional<uint32_t>>> kinds) {
    std::vector<tesk::Spawn> out;
    float x = -500;
    for (auto [k, g] : kinds) {
      auto s = spawn({x += 100, 0.125f, 0}, k);
      s.gametypes = g;
      out.push_back(s);
    }
    return out;
  };
  // Six usable spawns: a spawn without a mask counts, and so does one whose mask has bit 0, as in
  // 1 and 3 (binary 11). Dropping the last leaves five, which is the other side of the threshold.
  const auto dm6 = with({{K::Deathmatch, {}}, {K::Deathmatch, {}}, {K::Deathmatch, 1}, {K::Start, {}},
                         {K::Start, 3}, {K::Deathmatch, {}}});
  struct Case {
    const char* name;
    std::vector<tesk::Spawn> spawns;
    bool runs;
  } cases[] = {
      {"six usable: untouched", dm6, false},
      {"five usable", std::vector<tesk::Spawn>(dm6.begin(), dm6.end() - 1), true},
      {"a Start without bit 0 does not count",
       with({{K::Deathmatch, {}}, {K::Deathmatch, {}}, {K::Deathmatch, {}}, {K::Start, {}}, {K::Start, {}},
             {K::Start, 2}}),
       true},
      {"Team and UrbanTerror never count",
       with({{K::Team, {}}, {K::Team, {}}, {K::Team, {}}, {K::UrbanTerror, {}}, {K::UrbanTerror, {}},
             {K::Team, {}}}),
       true},
  };
  for (const auto& c : cases) {
    const Baked r = run(arena(c.spawns));
    if (c.runs) {
      EXPECT_FALSE(r.progress.empty()) << c.name;
      // Made spawns are appended to the existing ones, so a run shows as a longer list.
      EXPECT_GT(r.level.spawns.size(), c.spawns.size()) << c.name;
    } else {
      // With enough spawns the bake ends before its first progress call and leaves both the notes
      // and the spawn list alone.
      EXPECT_TRUE(r.progress.empty()) << c.name;
      EXPECT_TRUE(r.report.notes.empty()) << c.name;
      EXPECT_EQ(r.level.spawns, c.spawns) << c.name;
    }
  }
  // No spawns at all is also fewer than six, but there is nothing to start from: the bake leaves a
  // note and makes no progress call.
  const Baked none = run(arena({}));
  EXPECT_TRUE(none.progress.empty());
  EXPECT_EQ(none.report.notes, std::vector<std::string>{"no spawns to anchor synthesized free-for-all spawns to"});
}

TEST(Deathmatch, SynthesizesOnAnOpenArenaTheSameAtAnyThreadCount) {
  std::optional<Baked> first;
  // The run with one thread is the reference. The first run with 8 shows a dependence on the
  // thread count, the second one a result that varies between runs at the same count.
  for (size_t threads : {1u, 8u, 8u}) {
    tesk::pool::set_threads(threads);
    Baked r = run(arena());
    if (!first) {
      first = std::move(r);
      continue;
    }
    EXPECT_EQ(r.level.spawns, first->level.spawns);
    EXPECT_EQ(r.report, first->report);
  }
  // Set back ahead of the ASSERT_ checks, because a failing one returns from the test at once.
  tesk::pool::set_threads(0);
  const Baked& r = *first;
  // The arena's own spawn stays at index 0 and is not counted as made.
  const size_t made = r.level.spawns.size() - 1;
  EXPECT_GE(made, 12u);
  EXPECT_LE(made, 64u);
  EXPECT_EQ(r.report.spawns_made_ffa, made);
  EXPECT_EQ(r.report.spawn_points, made + 1);
  EXPECT_EQ(r.report.ffa_candidates, 512u);
  ASSERT_EQ(r.report.notes.size(), 1u);
  // The floor is 2048 on a side, 16 x 16 squares of 128, so 512 samples come to two per square on
  // average.
  const std::string tail =
      "512 floor samples at 128u over [-1024, -64, -1024]..[1024, 0, 1024], 512 standable, 512 reachable, 512 with "
      "room over ";
  // rfind with start position 0 can match only at the front, so this is a prefix test. The
  // distance that follows the prefix is left open.
  EXPECT_EQ(r.report.notes[0].rfind(fmt::format("synthesized {} free-for-all spawns, nearest pair ", made), 0), 0u)
      << r.report.notes[0];
  EXPECT_NE(r.report.notes[0].find(tail), std::string::npos) << r.report.notes[0];
  for (size_t i = 1; i < r.level.spawns.size(); ++i) {
    const auto& s = r.level.spawns[i];
    EXPECT_EQ(s.kind, tesk::SpawnKind::Deathmatch);
    EXPECT_EQ(s.gametypes, 1u);
    EXPECT_FALSE(s.team);
    // 360 / 22.5 gives 16 directions. Multiples of 22.5 in this range are exact in a float, so
    // comparing the remainder with 0 needs no tolerance.
    EXPECT_EQ(std::fmod(s.yaw, 22.5f), 0);
    // Starts at 1: the spacing of 384 is checked between made spawns, not against the arena's own
    // spawn at index 0.
    for (size_t j = 1; j < i; ++j) EXPECT_GE(tesk::length(s.pos - r.level.spawns[j].pos), 384) << i << " " << j;
  }
  EXPECT_EQ(r.progress.front(), (std::pair<std::string, float>{"deathmatch spawns", 0}));
  EXPECT_EQ(r.progress.back(), (std::pair<std::string, float>{"deathmatch spawns", 1}));
}

TEST(Deathmatch, BuriedWithTheDoorsShut) {
  tesk::BakedLevel level = arena();
  // A door leaf lying over the whole floor, a little above it: open for sampling,
  // shut for the final test.
  level.colliders.push_back(box({-1024, 1, -1024}, {1024, 20, 1024}));
  // Ties the slab to the first entry of level.doors, which is pushed below. Without the tie it
  // would be an ordinary solid over the floor during sampling too.
  level.colliders.back().door = 0;
  tesk::BakedDoor d;
  d.lo = {-1024, 1, -1024};
  d.hi = {1024, 20, 1024};
  level.doors.push_back(d);
  const Baked r = run(level);
  // What remains is the arena's own spawn; the candidates were dropped after sampling, and the
  // note gives the reason.
  EXPECT_EQ(r.level.spawns.size(), 1u);
  ASSERT_EQ(r.report.notes.size(), 1u);
  EXPECT_EQ(r.report.notes[0], "every candidate free-for-all spawn was buried with the doors shut");
}

TEST(Deathmatch, NoRoomNote) {
  // A closet: nowhere 2.5 m of open space on average.
  tesk::BakedLevel level;
  add_room(level.colliders, {-50, 0, -50}, {50, 100, 50});
  set_bounds(level);
  // Bounds are ordered low x, y, z, then high x, y, z, so index 4 is the upper y. 90 lies under
  // the closet's ceiling at 100.
  level.bounds[4] = 90;  // no floor samples on the roof
  level.kill_y = -1000;
  level.spawns = {spawn({0, 0.125f, 0})};
  const Baked r = run(level);
  ASSERT_EQ(r.report.notes.size(), 1u);
  EXPECT_EQ(r.report.notes[0].rfind("no free-for-all spawns synthesized: ", 0), 0u) << r.report.notes[0];
  // With no point left there is no extent to print, and the range in the note reads -2^31 to 2^31
  // - 1 on each axis.
  EXPECT_NE(r.report.notes[0].find(", 0 with room over [-2147483648, -2147483648, -2147483648]..[2147483647, "
                                   "2147483647, 2147483647]"),
            std::string::npos)
      << r.report.notes[0];
}

TEST(Standable, Rejections) {
  // The query point is at eye height, while standable returns the foot point on the ground below
  // it, hence the y near 0.125 in the passing cases.
  const Vec3 q{0, BOX.player_eye, 0};
  struct Case {
    const char* name;
    // Applied to the level before the world is built from it; the world member below changes the
    // finished world instead. The default of want makes a case with just a name and an edit a
    // rejection.
    std::function<void(tesk::BakedLevel&)> edit;
    std::function<void(tesk_trace::World&)> world = {};
    bool want = false;
  };
  auto hurt = [](std::vector<tesk::Plane> planes) {
    tesk::BakedHurtVolume v;
    v.lo = {-100, 0, -100};
    v.hi = {100, 100, 100};
    v.planes = std::move(planes);
    return v;
  };
  // Starts at x = 10 while the player stands at x = 0, so a test of the centre point alone would
  // miss it. It is met through the width of the player's box.
  auto trigger = [](std::optional<uint32_t> gametypes) {
    tesk::BakedTrigger t;
    t.lo = {10, 0, -5};
    t.hi = {40, 10, 5};
    t.gametypes = gametypes;
    return t;
  };
  // A hurt plane keeps the side where the dot product is at most its distance: x <= 0 still meets
  // a player at 0, x <= -50 does not. Trigger masks are compared by bits with the world's: 2 & 1
  // is 0 and the trigger is passed over, 3 & 1 is 1 and it rejects.
  const Case cases[] = {
      {"flat floor", [](tesk::BakedLevel&) {}, {}, true},
      {"kill height", [](tesk::BakedLevel& l) { l.kill_y = -10; }},
      {"no ground within 64", [](tesk::BakedLevel& l) { l.colliders = {floor_slab(1024, -100)}; }},
      {"steep ground",
       [](tesk::BakedLevel& l) {
         tesk::BakedCollider c = box({-1000, -500, -1000}, {1000, 1000, 1000});
         // Length of (1, 0.5, 0). The unit normal then has y = 0.5 / 1.118 = 0.447, a slope of
         // about 63 degrees, and at x = 0 the surface lies at 10 / 0.447 = 22.4.
         const float n = std::sqrt(1.25f);
         std::get<tesk::ColliderPlanes>(c.shape).planes.push_back({{1 / n, 0.5f / n, 0}, 10});
         l.colliders = {c};
       }},
      {"sky collider", [](tesk::BakedLevel& l) { l.colliders[0].flags = tesk::COLLIDER_SKY; }},
      {"head room", [](tesk::BakedLevel& l) { l.colliders.push_back(box({-100, 40, -100}, {100, 80, 100})); }},
      {"water",
       [](tesk::BakedLevel& l) {
         l.colliders.push_back(box({-100, 0, -100}, {100, 100, 100}, tesk::COLLIDER_WATER));
       }},
      {"hurt box", [&](tesk::BakedLevel& l) { l.hurt_volumes = {hurt({})}; }},
      {"hurt planes touched", [&](tesk::BakedLevel& l) { l.hurt_volumes = {hurt({{{1, 0, 0}, 0}})}; }},
      {"hurt planes missed", [&](tesk::BakedLevel& l) { l.hurt_volumes = {hurt({{{1, 0, 0}, -50}})}; }, {}, true},
      {"trigger box", [&](tesk::BakedLevel& l) { l.triggers = {trigger({})}; }},
      {"trigger of other game types",
       [&](tesk::BakedLevel& l) { l.triggers = {trigger(2)}; },
       [](tesk_trace::World& w) { w.gametypes = 1; },
       true},
      {"trigger sharing a game type",
       [&](tesk::BakedLevel& l) { l.triggers = {trigger(3)}; },
       [](tesk_trace::World& w) { w.gametypes = 1; }},
  };
  for (const auto& c : cases) {
    tesk::BakedLevel level = arena();
    c.edit(level);
    auto world = world_of(level);
    if (c.world) c.world(world);
    const auto got = dm::standable(level, world, BOX, q);
    EXPECT_EQ(got.has_value(), c.want) << c.name;
    if (got) {
      EXPECT_NEAR(got->y, 0.125f, 0.01f) << c.name;
    }
  }
}

// Foot points on a floor at height y.
std::vector<Vec3> row(std::initializer_list<float> xs, float y = 0.125f, float z = 0) {
  std::vector<Vec3> out;
  for (float x : xs) out.push_back({x, y, z});
  return out;
}

// Orders by x, then z, then y. The tests use distinct x values, so the indices that reachable
// returns can be read off by counting along x.
std::vector<Vec3> sorted(std::vector<Vec3> p) {
  std::sort(p.begin(), p.end(), [](Vec3 a, Vec3 b) { return std::tie(a.x, a.z, a.y) < std::tie(b.x, b.z, b.y); });
  return p;
}

TEST(Reachable, DeadEndsDroppedSeedsKept) {
  tesk::BakedLevel level = arena();
  const auto world = world_of(level);
  const auto pts = row({0, 150, 300});
  const auto idx = dm::index(pts, 128);
  // Point 2 at x = 300 has a single link, to 150, and is dropped as a dead end. Point 0 has a
  // single link as well but stays, being next to the anchor.
  EXPECT_EQ(dm::reachable(world, BOX, pts, idx, 128, row({0})), (std::vector<uint32_t>{0, 1}));
  // No anchor near any point: all of them.
  EXPECT_EQ(dm::reachable(world, BOX, pts, idx, 128, row({900})), (std::vector<uint32_t>{0, 1, 2}));
  // A wall between 150 and 300 cuts the walk.
  level.colliders.push_back(box({200, 0, -100}, {220, 300, 100}));
  // The earlier world was built without the wall, so a new one is needed. Now 150 is linked to 0
  // alone and goes as a dead end, while 300 and 450 are never walked to.
  const auto walled = world_of(level);
  EXPECT_EQ(dm::reachable(walled, BOX, row({0, 150, 300, 450}), dm::index(row({0, 150, 300, 450}), 128), 128,
                          row({0})),
            (std::vector<uint32_t>{0}));
}

TEST(Reachable, LadderJoinsTwoFloors) {
  struct Case {
    const char* name;
    uint32_t flags;
    bool disable;
    bool upper;
  } cases[] = {
      {"ladder", tesk::COLLIDER_LADDER, false, true},
      {"disabled ladder", tesk::COLLIDER_LADDER, true, true},
      {"no ladder", 0, false, false},
  };
  for (const auto& c : cases) {
    tesk::BakedLevel level = arena();
    level.colliders.push_back(box({500, 0, -300}, {1000, 200, 300}));  // the upper floor
    level.colliders.push_back(box({480, 0, -20}, {500, 200, 20}, c.flags));
    auto world = world_of(level);
    // Collider 2 is the ladder: the arena's slab is 0 and the upper floor 1. Switched off in the
    // world, it still joins the floors.
    if (c.disable) world.set_enabled(2, false);
    // Even without the ladder 450 is no dead end: 400 shares its index cell, and 300, in the next
    // one, is 150 away, a distance that links in the test above.
    auto pts = row({0, 100, 200, 300, 400, 450});
    for (Vec3 p : row({530, 630, 730, 830}, 200.125f)) pts.push_back(p);
    pts = sorted(pts);
    const auto got = dm::reachable(world, BOX, pts, dm::index(pts, 128), 128, row({0}));
    // 830 meets only 730 through the nine index cells: a dead end.
    const std::vector<uint32_t> lower{0, 1, 2, 3, 4, 5}, both{0, 1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(got, c.upper ? both : lower) << c.name;
  }
}

TEST(Reachable, EveryPointOfALadderOfThreeHasTwoEdges) {
  tesk::BakedLevel level = arena();
  level.colliders.push_back(box({500, 0, -300}, {1000, 200, 300}));
  level.colliders.push_back(box({480, 0, -20}, {500, 200, 20}, tesk::COLLIDER_LADDER));
  auto pts = row({0, 100, 200, 300, 400, 450});
  pts.push_back({470, 100.125f, 60});  // on the ladder only: linked to both ends
  for (Vec3 p : row({530, 630, 730}, 200.125f)) pts.push_back(p);
  pts = sorted(pts);
  const auto got = dm::reachable(world_of(level), BOX, pts, dm::index(pts, 128), 128, row({0}));
  // The point at x = 470 sorts to index 6. It touches no floor, so it survives by its ladder links
  // alone, and a link to just one end would drop it.
  EXPECT_EQ(got, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST(Spread, FarthestFirstThenByMinimumDistance) {
  const auto pts = row({0, 200, 400, 600, 800});
  auto xs = [](const std::vector<Vec3>& v) {
    std::vector<float> out;
    for (Vec3 p : v) out.push_back(p.x);
    return out;
  };
  struct Case {
    size_t wanted;
    float min;
    // The first pick is the farthest from the centre at 0, which is 800; then 0, which is 800 away
    // from it, then 400. 200 and 600 are both 200 from their nearest pick: too close for 384,
    // enough for 192, and the tie goes to the earlier point.
    std::vector<float> want;
  } cases[] = {
      {10, 384, {800, 0, 400}},
      {10, 192, {800, 0, 400, 200, 600}},
      {2, 192, {800, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(xs(dm::spread(pts, {0, 0, 0}, c.wanted, c.min)), c.want) << c.min;
  EXPECT_TRUE(dm::spread({}, {0, 0, 0}, 10, 0).empty());
}

TEST(Yaw, TowardTheOpenSide) {
  struct Case {
    // Index into the colliders in the order add_room pushes them. 2 and 3 close the ends along x,
    // 4 and 5 those along z.
    size_t missing_wall;
    float yaw;
  } cases[] = {{2, 90}, {3, 270}, {4, 0}, {5, 180}};
  for (const auto& c : cases) {
    std::vector<tesk::BakedCollider> cs;
    // A long narrow room open at one end.
    const bool along_x = c.missing_wall < 4;
    // 600 by 120, with the long axis toward the missing wall, so the open end is clearly the
    // farthest view.
    const float hx = along_x ? 300 : 60, hz = along_x ? 60 : 300;
    add_room(cs, {-hx, 0, -hz}, {hx, 200, hz});
    cs.erase(cs.begin() + std::ptrdiff_t(c.missing_wall));
    tesk::BakedLevel level;
    level.colliders = cs;
    EXPECT_EQ(dm::yaw_toward_open(world_of(level), BOX, {0, 0.125f, 0}), c.yaw) << c.missing_wall;
  }
}

}  // namespace

namespace {

TEST(Deathmatch, OddBoundsEnd) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  // Infinite, NaN, too large for any integer cell count, and inverted. The bake has to come to an
  // end on each and leave exactly one note.
  const std::array<float, 6> cases[] = {
      {-inf, -inf, -inf, inf, inf, inf},
      {nan, nan, nan, nan, nan, nan},
      {-1e30f, -100, -1e30f, 1e30f, 100, 1e30f},
      {100, 100, 100, -100, -100, -100},
  };
  for (const auto& b : cases) {
    tesk::BakedLevel level = arena();
    level.bounds = b;
    const Baked r = run(level);
    EXPECT_EQ(r.report.notes.size(), 1u);
    // Holds trivially when nothing was made; a made spawn must not carry the odd bounds into its
    // position.
    for (size_t i = 1; i < r.level.spawns.size(); ++i) EXPECT_TRUE(tesk::finite(r.level.spawns[i].pos));
  }
}

}  // namespace
