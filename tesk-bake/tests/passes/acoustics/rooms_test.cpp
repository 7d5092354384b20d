/*
 * Checks the steps that turn a level and its probes into the acoustic record: grouping doors into
 * teams, deriving a room's sound from size and enclosure, joining probes into rooms, packing the
 * graph into small fields, and the whole bake. The grouping and packing tests write their graphs
 * by hand with graph_of, while the bake tests start from colliders, doors and bounds and look at
 * the record left in the level and the notes in the report. Several tests also send the record
 * through the codec and expect it back unchanged.
 */
#include "passes/acoustics/acoustics.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "codec/acoustics.h"
#include "core/pool.h"
#include "passes/acoustics/probes.h"
#include "passes/spawns/boxes.h"
#include "scene/report/report.h"

namespace {

using namespace tesk_bake::testing;
using tesk_bake::bake::PlayerBox;
namespace acoustics = tesk_bake::bake::acoustics;

// Sets the corners alone; the other fields of the door keep their defaults.
tesk::BakedDoor door_box(Vec3 lo, Vec3 hi) {
  tesk::BakedDoor d;
  d.lo = lo;
  d.hi = hi;
  return d;
}

TEST(DoorsOf, TeamsAndColliders) {
  struct Case {
    const char* name;
    std::vector<tesk::BakedDoor> doors;
    std::vector<uint32_t> teams;
  } cases[] = {
      {"1.5 apart: one team", {door_box({0, 0, 0}, {10, 10, 10}), door_box({11.5f, 0, 0}, {20, 10, 10})}, {0, 0}},
      {"2.5 apart: two teams", {door_box({0, 0, 0}, {10, 10, 10}), door_box({12.5f, 0, 0}, {20, 10, 10})}, {0, 1}},
      {"a chain named by its smallest index",
       {door_box({100, 0, 0}, {110, 10, 10}), door_box({300, 0, 0}, {310, 10, 10}), door_box({0, 0, 0}, {10, 10, 10}),
        door_box({200, 0, 0}, {301, 10, 10}), door_box({109, 0, 0}, {201, 10, 10})},
       {0, 0, 2, 0, 0}},
      {"apart on y only", {door_box({0, 0, 0}, {10, 10, 10}), door_box({0, 13, 0}, {10, 20, 10})}, {0, 1}},
  };
  // A team has the smallest door index in it as its number. In the chain, door 0 (100 to 110)
  // meets door 4 (109 to 201), that one meets door 3 (200 to 301), and that one door 1 (300 to
  // 310). So doors 0 and 1 share a team without touching each other, while door 2 ends 90 units
  // away and stays alone. In the last case a gap on one axis is enough to part two doors that
  // overlap on the others.
  for (const auto& c : cases) {
    tesk::BakedLevel level;
    level.doors = c.doors;
    std::vector<uint32_t> teams;
    for (const auto& d : acoustics::doors_of(level)) teams.push_back(d.team);
    EXPECT_EQ(teams, c.teams) << c.name;
  }
  tesk::BakedLevel level;
  level.doors = {door_box({0, 0, 0}, {1, 1, 1}), door_box({50, 0, 0}, {51, 1, 1})};
  // Collider 0 keeps the default door value, which must not be taken for door 0: the list of door
  // 0 holds only collider 4.
  level.colliders.resize(5);
  level.colliders[1].door = 1;
  level.colliders[2].door = 7;  // past the door list: ignored
  level.colliders[3].door = 1;
  level.colliders[4].door = 0;
  const auto doors = acoustics::doors_of(level);
  EXPECT_EQ(doors[0].colliders, std::vector<uint32_t>{4});
  EXPECT_EQ(doors[1].colliders, (std::vector<uint32_t>{1, 3}));
  // The box comes from the corners of the door, not from its colliders, which were never given a
  // shape here.
  EXPECT_EQ(doors[1].aabb, (tesk::Box3{{50, 0, 0}, {51, 1, 1}}));
}

TEST(RoomOf, Table) {
  struct Case {
    float size, enclosure;
    float decay, damping;
    bool outdoor;
  } cases[] = {
      {20, 0.44f, 0.35f, 0.85f, true},   {20, 0.45f, 1.9f, 0.4f, false}, {5, 0.9f, 0.45f, 0.55f, false},
      {10, 0.9f, 1.0f, 0.5f, false},     {15, 0.9f, 1.65f, 0.4f, false}, {30, 0.9f, 2.2f, 0.35f, false},
      {6, 0.9f, 0.76f, 0.5f, false},
  };
  // The first two rows differ only in enclosure: at size 20, 0.44 is outdoors with a decay of
  // 0.35, while 0.45 is already a room with 1.9. So the limit itself counts as indoors.
  for (const auto& c : cases) {
    const auto r = acoustics::room_of(c.size, c.enclosure);
    EXPECT_FLOAT_EQ(r.decay, c.decay) << c.size << " " << c.enclosure;
    EXPECT_FLOAT_EQ(r.damping, c.damping) << c.size << " " << c.enclosure;
    EXPECT_EQ(r.outdoor, c.outdoor);
    EXPECT_EQ(r.distance, c.size);
    EXPECT_EQ(r.enclosure, c.enclosure);
  }
}

using Sizes = std::vector<std::pair<float, float>>;
using Links = std::vector<std::tuple<uint32_t, uint32_t, std::optional<uint32_t>, bool>>;
// The first list is taken by value and grown, so a list such as five or ten can be used again for
// the next case.
Sizes join(Sizes a, const Sizes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
Links join(Links a, const Links& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A graph from symmetric links (a, b, door, narrow) over probes of given sizes.
acoustics::Graph graph_of(const Sizes& probes, const Links& links) {
  acoustics::Graph g;
  for (auto [size, enclosure] : probes) {
    acoustics::Probe p;
    p.size = size;
    p.enclosure = enclosure;
    g.probes.push_back(p);
  }
  // Links may name probes in any order, but the graph needs the edges of a probe side by side, so
  // they are first gathered by probe. Within a probe they keep the order of the links, which the
  // tie case below depends on.
  std::vector<std::vector<acoustics::Edge>> lists(probes.size());
  for (auto [a, b, door, narrow] : links) {
    lists[a].push_back({door, b, 1, narrow});
    lists[b].push_back({door, a, 1, narrow});
  }
  for (size_t i = 0; i < lists.size(); ++i) {
    // Set before the edges are added. A probe without edges gets the same start as the next one,
    // which makes an empty run.
    g.probes[i].first_edge = uint32_t(g.edges.size());
    g.edges.insert(g.edges.end(), lists[i].begin(), lists[i].end());
  }
  return g;
}

std::vector<uint32_t> rooms_of(const acoustics::Graph& g) {
  std::vector<uint32_t> r;
  for (const auto& p : g.probes) r.push_back(p.room);
  return r;
}

TEST(GroupRooms, Cases) {
  struct Case {
    const char* name;
    acoustics::Graph graph;
    std::vector<uint32_t> rooms;
  };
  // Probes of equal size and enclosure, so that only the links decide how they are grouped.
  const std::vector<std::pair<float, float>> five(5, {10, 0.9f});
  // Links n probes in a row from the given index with n - 1 plain links: chain(5, 5) links 5-6,
  // 6-7, 7-8 and 8-9. Nothing joins 4 to 5 unless a case adds that link.
  auto chain = [](uint32_t from, uint32_t n) {
    std::vector<std::tuple<uint32_t, uint32_t, std::optional<uint32_t>, bool>> l;
    for (uint32_t i = from; i + 1 < from + n; ++i) l.push_back({i, i + 1, std::nullopt, false});
    return l;
  };
  auto seven = five;
  seven.push_back({10, 0.9f});
  seven.push_back({10, 0.9f});
  auto ten = five;
  ten.insert(ten.end(), five.begin(), five.end());
  // Rooms grow over plain links between similar probes, and a small group then goes to a large
  // neighbour, even over narrow links. Two single probes that do not match stay apart, as neither
  // has a large group to go to. Sizes 1 and 3 are too far apart, while 0.1 counts as 1 and still
  // matches 2.5. In the case of most edges, probe 10 has one edge to the first five and two to the
  // second, one of them narrow, and so joins room 1. In the tie its link to probe 7 comes first,
  // so room 1 wins over the lower number.
  Case cases[] = {
      {"a pair linked only narrowly joins the large room",
       graph_of(seven, join(chain(0, 5), {{5, 6, std::nullopt, false}, {5, 0, std::nullopt, true},
                                          {6, 1, std::nullopt, true}})),
       {0, 0, 0, 0, 0, 0, 0}},
      {"a door splits two rooms", graph_of(ten, join(join(chain(0, 5), chain(5, 5)), {{4, 5, 3u, false}})),
       {0, 0, 0, 0, 0, 1, 1, 1, 1, 1}},
      {"enclosure too different", graph_of({{10, 0.1f}, {10, 0.9f}}, {{0, 1, std::nullopt, false}}), {0, 1}},
      {"sizes too different", graph_of({{1, 0.9f}, {3, 0.9f}}, {{0, 1, std::nullopt, false}}), {0, 1}},
      {"small sizes count as 1", graph_of({{0.1f, 0.9f}, {2.5f, 0.9f}}, {{0, 1, std::nullopt, false}}), {0, 0}},
      {"a single probe goes where most of its edges lead",
       graph_of(join(ten, {{10, 0.1f}}), join(join(chain(0, 5), chain(5, 5)),
                                              {{10, 2, std::nullopt, false},
                                               {10, 7, std::nullopt, false},
                                               {10, 8, std::nullopt, true}})),
       {0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1}},
      {"a tie goes to the group met first",
       graph_of(join(ten, {{10, 0.1f}}),
                join(join(chain(0, 5), chain(5, 5)), {{10, 7, std::nullopt, true}, {10, 2, std::nullopt, true}})),
       {0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1}},
  };
  for (auto& c : cases) {
    acoustics::group_rooms(c.graph);
    EXPECT_EQ(rooms_of(c.graph), c.rooms) << c.name;
    uint32_t most = 0;
    for (uint32_t r : c.rooms) most = std::max(most, r);
    // Rooms are numbered from 0 without gaps, so there is one more room than the largest number.
    EXPECT_EQ(c.graph.rooms.size(), most + 1) << c.name;
  }
}

TEST(ToBaked, BytesAndCodec) {
  // The values sit at the edges of a byte: enclosure 0.5 gives 127.5 and is stored as 128, size
  // 255.6 is held at 255 instead of going past the byte, and 0.49 becomes 0. The narrow flag of
  // the first link comes out as blocked.
  auto g = graph_of({{45, 0.5f}, {255.6f, 1}, {0.49f, 0}}, {{0, 1, 65534u, true}, {1, 2, std::nullopt, false}});
  acoustics::group_rooms(g);
  const tesk::BakedAcoustics b = g.to_baked();
  ASSERT_EQ(b.probes.size(), 3u);
  EXPECT_EQ(b.probes[0].enclosure, 128);
  EXPECT_EQ(b.probes[0].distance, 45);
  EXPECT_EQ(b.probes[1].enclosure, 255);
  EXPECT_EQ(b.probes[1].distance, 255);
  EXPECT_EQ(b.probes[2].distance, 0);
  EXPECT_EQ(b.edges[0].door, 65534);
  EXPECT_TRUE(b.edges[0].blocked);
  EXPECT_EQ(tesk::codec::acoustics_decode(tesk::codec::acoustics_encode(b)), b);
}

TEST(ToBaked, DoorTeamsAndRoomsBeyondSixteenBitsAreRefused) {
  // 65534 is the last door team that fits. The next one, 65535, is refused although 16 bits could
  // hold the number.
  auto fits = graph_of({{1, 1}, {1, 1}}, {{0, 1, 65534u, false}});
  EXPECT_FALSE(fits.overflow());
  auto door = graph_of({{1, 1}, {1, 1}}, {{0, 1, 65535u, false}});
  EXPECT_EQ(door.overflow(), "no acoustics: door team 65535 does not fit the acoustic record's 16-bit door field");
  acoustics::Graph rooms;
  // Probes without edges join nothing, so each becomes a room of its own. 16 bits can number 65536
  // rooms, and this is one more.
  rooms.probes.resize(65537);
  acoustics::group_rooms(rooms);
  EXPECT_EQ(rooms.rooms.size(), 65537u);
  EXPECT_EQ(rooms.overflow(), "no acoustics: 65537 rooms do not fit the acoustic record's 16-bit room field");
}

// Two closed rooms side by side, x < 0 and x > 0, with a door in the wall between.
tesk::BakedLevel two_rooms() {
  tesk::BakedLevel level;
  add_room(level.colliders, {-512, 0, -256}, {512, 160, 256});
  // The middle wall with a doorway at |z| < 32 closed by door 0.
  level.colliders.push_back(box({-8, 0, -256}, {8, 160, -32}));
  level.colliders.push_back(box({-8, 0, 32}, {8, 160, 256}));
  level.colliders.push_back(box({-8, 0, -32}, {8, 112, 32}));
  // back() is the box pushed just before, with the same corners as the door below. It has to be
  // marked before another collider is added.
  level.colliders.back().door = 0;
  level.doors.push_back(door_box({-8, 0, -32}, {8, 112, 32}));
  set_bounds(level);
  // Bounds hold the three lower values and then the three upper ones, so index 4 is the upper y.
  level.bounds[4] = 100;  // scans start inside the ceiling, so no probes land on the roof
  return level;
}

TEST(AcousticsBake, DoorSplitsTwoRooms) {
  tesk::BakedLevel level = two_rooms();
  const auto world = world_of(level);
  tesk_bake::bake::report::Report report;
  acoustics::bake(level, world, PlayerBox{}, report, {});
  const auto& a = level.acoustics;
  ASSERT_GT(a.probes.size(), 20u);
  EXPECT_EQ(report.acoustic_probes, a.probes.size());
  EXPECT_EQ(report.acoustic_edges, a.edges.size());
  EXPECT_EQ(report.acoustic_rooms, a.rooms.size());
  ASSERT_EQ(a.rooms.size(), 2u);
  // Which side gets room 0 is not fixed, so the number of the west room is read from the first
  // probe. With exactly two rooms, 1 - room is the other one, which is why the count is asserted
  // first.
  const uint16_t west = a.probes[0].pos.x < 0 ? a.probes[0].room : uint16_t(1 - a.probes[0].room);
  size_t through_door = 0;
  for (size_t i = 0; i < a.probes.size(); ++i) {
    EXPECT_EQ(a.probes[i].room, a.probes[i].pos.x < 0 ? west : 1 - west) << i;
    const uint32_t end = i + 1 < a.probes.size() ? a.probes[i + 1].first_edge : uint32_t(a.edges.size());
    for (uint32_t k = a.probes[i].first_edge; k < end; ++k) {
      const auto& e = a.edges[k];
      const Vec3 p = a.probes[i].pos, q = a.probes[e.to].pos;
      if ((p.x < 0) == (q.x < 0)) {
        EXPECT_FALSE(e.door);
        continue;
      }
      // Across the middle wall only through the doorway, and then through the door.
      const float t = -p.x / (q.x - p.x), z = p.z + t * (q.z - p.z);
      // t is how far along the edge x becomes 0: from x = -96 to x = 32 it is 96 / 128 = 0.75. The
      // two ends lie on different sides, so the divisor is not 0. The doorway ends at 32, and 33
      // leaves one unit of slack.
      EXPECT_LT(std::fabs(z), 33) << i << " to " << e.to;
      EXPECT_EQ(e.door, 0) << i << " to " << e.to;
      ++through_door;
    }
  }
  // Without this, a bake with no edge at all between the rooms would pass the loop above.
  EXPECT_GT(through_door, 0u);
  for (const auto& r : a.rooms) EXPECT_FALSE(r.outdoor);
  // The door has edges through it: only the lattice note.
  ASSERT_EQ(report.notes.size(), 1u);
  // rfind from position 0 tests only the start of the note, as the counts after it are not pinned
  // here.
  EXPECT_EQ(report.notes[0].rfind("acoustic lattice 96u over ", 0), 0u) << report.notes[0];
  EXPECT_EQ(tesk::codec::acoustics_decode(tesk::codec::acoustics_encode(a)), a);
}

TEST(AcousticsBake, NotesWithoutProbesAndForDoorsNothingCrosses) {
  tesk::BakedLevel level;
  level.doors.push_back(door_box({-5000, -5000, -5000}, {-4990, -4990, -4990}));
  level.doors.push_back(door_box({-4989, -5000, -5000}, {-4980, -4990, -4990}));
  // This block holds the whole of the bounds, so no scan finds a floor with room above it.
  level.colliders.push_back(box({-10000, -10000, -10000}, {10000, 10000, 10000}));
  // 100 units at spacing 96 take 2 columns each way, and with two lattices that makes the 8
  // columns in the note.
  level.bounds = {0, 0, 0, 100, 100, 100};
  level.acoustics.rooms.resize(3);  // replaced
  tesk_bake::bake::report::Report report;
  acoustics::bake(level, world_of(level), PlayerBox{}, report, {});
  EXPECT_EQ(level.acoustics, tesk::BakedAcoustics{});
  // The two doors are one unit apart and form team 0, so there is one door note and not two. The
  // order of the notes is checked too.
  EXPECT_EQ(report.notes,
            (std::vector<std::string>{"acoustic lattice 96u over 8 columns in [0, 0, 0]..[100, 100, 100]; probes span "
                                      "[-2147483648, -2147483648, -2147483648]..[2147483647, 2147483647, 2147483647]",
                                      "door team 0 has no acoustic edge through it", "no acoustic probes landed"}));
}

TEST(AcousticsBake, SameRecordAtOneAndFourThreads) {
  tesk::BakedLevel level = two_rooms();
  const auto world = world_of(level);
  tesk::BakedAcoustics first;
  for (size_t threads : {1u, 4u}) {
    tesk::pool::set_threads(threads);
    // bake writes its result into the level, so each run gets a fresh copy.
    tesk::BakedLevel l = level;
    tesk_bake::bake::report::Report report;
    acoustics::bake(l, world, PlayerBox{}, report, {});
    if (threads == 1)
      first = l.acoustics;
    else
      EXPECT_EQ(l.acoustics, first);
  }
  tesk::pool::set_threads(0);
}

}  // namespace

namespace {

TEST(AcousticsBake, OddBoundsEndAndStoreARecord) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  // Spacing must not be trusted to keep the number of columns small: 2e30 units at 96 would be
  // about 2e28 columns, more than a 64-bit count can hold. The bake has to end for infinite, NaN
  // and inverted bounds as well.
  const std::array<float, 6> cases[] = {
      {-inf, -inf, -inf, inf, inf, inf},
      {nan, nan, nan, nan, nan, nan},
      {-1e30f, -100, -1e30f, 1e30f, 100, 1e30f},
      {100, 100, 100, -100, -100, -100},  // inverted
  };
  for (const auto& b : cases) {
    tesk::BakedLevel level;
    level.colliders = {floor_slab(512)};
    level.spawns = {spawn({0, 0.125f, 0})};
    level.bounds = b;
    tesk_bake::bake::report::Report report;
    acoustics::bake(level, world_of(level), PlayerBox{}, report, {});
    // Only a record that survives the codec is asked for; how many probes it has is left open.
    EXPECT_EQ(tesk::codec::acoustics_decode(tesk::codec::acoustics_encode(level.acoustics)), level.acoustics);
  }
}

}  // namespace
