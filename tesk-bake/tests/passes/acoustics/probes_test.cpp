/*
 * Checks the probe pass from its parts up to a whole graph: scattering points over floors,
 * thinning a long list of them, moving a blocked point to a free place, telling a narrow gap, and
 * then build. Most tests make a world of a few boxes by hand, so that counts, heights and gaps can
 * be worked out on paper. The build tests read edges through first_edge and compare progress
 * reports as well as the graph. The last one changes the thread count of the shared pool and sets
 * it back at its end.
 */
#include "passes/acoustics/probes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/pool.h"
#include "passes/acoustics/acoustics.h"
#include "passes/spawns/boxes.h"

namespace {

using namespace tesk_bake::testing;
using tesk_bake::bake::PlayerBox;
namespace acoustics = tesk_bake::bake::acoustics;
namespace probes = tesk_bake::bake::acoustics::probes;

const PlayerBox BOX{};

// Probe i owns the run of g.edges from its own first_edge up to that of the next probe, or up to
// the end of the array for the last one. This needs first_edge never to fall from one probe to the
// next, or e - b would wrap around.
std::span<const acoustics::Edge> edges_of(const acoustics::Graph& g, size_t i) {
  const uint32_t b = g.probes[i].first_edge;
  const uint32_t e = i + 1 < g.probes.size() ? g.probes[i + 1].first_edge : uint32_t(g.edges.size());
  return {g.edges.data() + b, e - b};
}

TEST(Scatter, FlatFloorCountAndJitter) {
  tesk::BakedLevel level;
  level.colliders = {box({0, -64, 0}, {1024, 0, 1024})};
  const auto world = world_of(level);
  const float s = 128;
  std::vector<float> fractions;
  const auto pts = probes::scatter(world, BOX, {0, -64, 0}, {1024, 256, 1024}, s,
                                   [&](float f) { fractions.push_back(f); });
  // Two lattices of 8 x 8 columns, one floor each.
  ASSERT_EQ(pts.size(), 128u);
  ASSERT_EQ(fractions.size(), 2u);  // 16 column items in batches of 8
  EXPECT_EQ(fractions.back(), 1.0f);
  std::set<std::pair<int, int>> cells[2];
  for (size_t k = 0; k < pts.size(); ++k) {
    const tesk::Vec3 p = pts[k];
    EXPECT_NEAR(p.y, BOX.player_eye, 0.2f);
    // Within 0.15 of a cell of the node of its lattice (a quarter or three quarters in).
    const int lat = k < 64 ? 0 : 1;
    // The first 64 points are the lattice a quarter into the cells, the next 64 the one at three
    // quarters. Column 2 of the second lattice has its node at (2 + 0.75) * 128 = 352, and 0.15 of
    // a cell lets a point stray about 19 units from there.
    const float w = lat == 0 ? 0.25f : 0.75f;
    // With the offset taken away, a node becomes a whole number. Rounding gives its column and
    // what remains is the jitter.
    const float fx = p.x / s - w, fz = p.z / s - w;
    const int ix = int(std::lround(fx)), iz = int(std::lround(fz));
    EXPECT_LE(std::fabs(fx - float(ix)), 0.1501f) << k;
    EXPECT_LE(std::fabs(fz - float(iz)), 0.1501f) << k;
    cells[lat].insert({ix, iz});
  }
  // 64 points in 64 different cells means that no column was left out or used twice.
  EXPECT_EQ(cells[0].size(), 64u);
  EXPECT_EQ(cells[1].size(), 64u);
}

TEST(Scatter, StackedFloorsAndThickSolid) {
  // Three floors in one column, the lowest under a thick block that is passed in one
  // step below its bounds.
  tesk::BakedLevel level;
  level.colliders = {box({0, -64, 0}, {128, 0, 128}), box({0, 200, 0}, {128, 216, 128}),
                     box({0, 400, 0}, {128, 1400, 128})};
  // Bounds 64 wide at spacing 128 leave one column for each lattice, so the three floors come
  // twice, from the top down. The second lattice has its node at 96, past the bounds but still
  // over the boxes, which reach to 128.
  const auto pts = probes::scatter(world_of(level), BOX, {0, -64, 0}, {64, 1500, 64}, 128, {});
  std::vector<float> ys;
  // Taking off the eye height and rounding leaves the height of the floor itself: 0, 216 or 1400.
  for (auto p : pts) ys.push_back(std::round(p.y - BOX.player_eye));
  EXPECT_EQ(ys, (std::vector<float>{1400, 216, 0, 1400, 216, 0}));
}

TEST(Thinning, KeepsAboutSixThousandTheSameEachTime) {
  // With 6001 points nearly all must stay, with 100000 only about one in 17. The limits are loose
  // because the number kept is not exact.
  for (size_t count : {6001u, 20000u, 100000u}) {
    size_t kept = 0, again = 0;
    for (uint32_t k = 0; k < count; ++k) kept += probes::survives_thinning(k, count);
    for (uint32_t k = 0; k < count; ++k) again += probes::survives_thinning(k, count);
    EXPECT_EQ(kept, again);
    EXPECT_GT(kept, 5600u) << count;
    EXPECT_LT(kept, 6400u) << count;
  }
}

TEST(Land, Table) {
  tesk::BakedLevel level;
  // The floor ends at 0 and the ceiling starts at 300. From -20 a move of 16 up gives -4, which
  // the row before shows to be blocked, so 32 up is taken. From -70 even 48 up gives -22, still in
  // the floor, and there is no result.
  level.colliders = {box({-100, -100, -100}, {100, 0, 100}), box({-100, 300, -100}, {100, 400, 100})};
  const auto world = world_of(level);
  struct Case {
    float y;
    std::optional<float> want;
  } cases[] = {
      {100, 100},    // free where it is
      {-4, 12},      // 16 up
      {-20, 12},     // 32 up
      {295, 279},    // 16 down, under the ceiling
      {-44, 4},      // 48 up
      {-70, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = probes::land(world, BOX, {0, c.y, 0});
    // Both must have a value or neither, so *c.want is read only when it is set.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.y;
    if (got) {
      EXPECT_EQ(got->y, *c.want) << c.y;
    }
  }
}

TEST(Narrow, Table) {
  tesk::BakedLevel level;
  level.colliders = {floor_slab(4096),
                     // A corridor 40 wide along x from 1000 to 1400.
                     box({1000, 0, -100}, {1400, 200, -20}), box({1000, 0, 20}, {1400, 200, 100})};
  const auto world = world_of(level);
  const float eye = BOX.player_eye;
  struct Case {
    const char* name;
    tesk::Vec3 p, q;
    bool want;
  } cases[] = {
      {"open floor", {0, eye, 0}, {400, eye, 0}, false},
      {"through the corridor", {900, eye, 0}, {1500, eye, 0}, true},
      {"closer than a unit", {0, eye, 0}, {0.5f, eye, 0}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(probes::narrow_between(world, BOX, c.p, c.q, tesk::length(c.q - c.p)), c.want) << c.name;
}

TEST(ProbesBuild, NeighboursUpTo640) {
  // No colliders: only the spawn seeds land; nothing is ever hit.
  tesk_trace::World empty = tesk_trace::World::from_baked_with_models({}, {}, {}, {});
  struct Case {
    float gap;
    size_t edges;
  } cases[] = {{640, 2}, {640.0625f, 0}, {0.5f, 2}};
  // The limit of 640 is included, and a sixteenth of a unit more gives no link. One link counts as
  // two edges, since each probe holds its own copy.
  for (const auto& c : cases) {
    const std::vector<tesk::Vec3> spawns{{0, 0, 0}, {c.gap, 0, 0}};
    const auto g = probes::build(empty, {}, spawns, BOX, {{0, 0, 0}, {1, 1, 1}}, {});
    ASSERT_EQ(g.probes.size(), 2u);
    ASSERT_EQ(g.edges.size(), c.edges) << c.gap;
    for (const auto& e : g.edges) {
      EXPECT_FALSE(e.door);
      EXPECT_FALSE(e.narrow);
      // Edge lengths are stored in steps of 32 units: a gap of 640 becomes 20.
      EXPECT_FLOAT_EQ(e.length, c.gap / 32);
    }
    // Nothing within 1440 in any direction.
    for (const auto& p : g.probes) {
      EXPECT_EQ(p.enclosure, 0);
      // A ray that hits nothing counts with its full reach, 1440 / 32 = 45.
      EXPECT_EQ(p.size, 45);
    }
  }
}

TEST(ProbesBuild, OpenFloorEdgesSymmetricAndCounted) {
  tesk::BakedLevel level;
  level.colliders = {box({0, -64, 0}, {768, 0, 768})};
  const auto world = world_of(level);
  std::vector<std::pair<std::string, float>> seen;
  const auto g = probes::build(world, {}, {}, BOX, {{0, -64, 0}, {768, 256, 768}},
                               [&](std::string_view s, float f) { seen.push_back({std::string(s), f}); });
  ASSERT_EQ(g.probes.size(), 128u);  // 8 x 8 columns twice at the smallest spacing, 96
  EXPECT_EQ(g.spacing, 96);
  EXPECT_EQ(g.columns, 128u);
  // Small area: no estimate pass, so the lattice reports start at 0.2.
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen[0], (std::pair<std::string, float>{"acoustic lattice", 0}));
  EXPECT_GE(seen[1].second, 0.2f);
  // The pointers lead into g.edges, which holds still because g is const.
  std::map<std::pair<uint32_t, uint32_t>, const acoustics::Edge*> by_pair;
  size_t over_14 = 0;
  for (size_t i = 0; i < g.probes.size(); ++i) {
    std::set<uint32_t> targets;
    for (const auto& e : edges_of(g, i)) {
      EXPECT_NE(e.target, i);
      EXPECT_TRUE(targets.insert(e.target).second) << "a second edge to " << e.target;
      by_pair[{uint32_t(i), e.target}] = &e;
    }
    EXPECT_GE(targets.size(), 14u);
    over_14 += targets.size() > 14;
  }
  EXPECT_GT(over_14, 0u);  // mirrored edges can take a probe past 14
  // Each edge must have a twin in the other direction with the same length, narrow flag and door.
  for (const auto& [key, e] : by_pair) {
    auto back = by_pair.find({key.second, key.first});
    ASSERT_NE(back, by_pair.end());
    EXPECT_EQ(back->second->length, e->length);
    EXPECT_EQ(back->second->narrow, e->narrow);
    EXPECT_EQ(back->second->door, e->door);
  }
  // The open floor: no ray upward hits, most do downward.
  for (const auto& p : g.probes) {
    EXPECT_GT(p.enclosure, 0.1f);
    EXPECT_LT(p.enclosure, 0.7f);
  }
}

TEST(ProbesBuild, ProgressPerBatchAndTheSameGraphAtAnyThreadCount) {
  // 24 x 24 columns twice: 48 scatter items (6 batches of 8) and 1152 probes (batches
  // of 256, the last one short). Every batch is reported once, in order, whatever
  // the thread count.
  tesk::BakedLevel level;
  level.colliders = {box({0, -64, 0}, {2304, 0, 2304}), box({600, 0, 600}, {700, 300, 1900})};
  const auto world = world_of(level);
  using Step = std::pair<std::string, float>;
  std::vector<Step> want{{"acoustic lattice", 0}};
  // The lattice stage spreads its batches over the range from 0.2 to 1, so the first report is 0.2
  // + 0.8 * 8 / 48, about 0.33. The steps are compared exactly, so the order of the float
  // operations matters here.
  for (int k = 1; k <= 6; ++k) want.push_back({"acoustic lattice", 0.2f + 0.8f * (float(8 * k) / 48.0f)});
  for (const char* stage : {"acoustic edges", "acoustic enclosure"}) {
    want.push_back({stage, 0});
    for (size_t end : {256u, 512u, 768u, 1024u, 1152u}) want.push_back({stage, float(end) / 1152.0f});
  }
  std::optional<tesk::BakedAcoustics> first;
  for (size_t threads : {1u, 2u, 8u}) {
    SCOPED_TRACE(threads);
    tesk::pool::set_threads(threads);
    std::vector<Step> seen;
    const auto g = probes::build(world, {}, {}, BOX, {{0, -64, 0}, {2304, 256, 2304}},
                                 [&](std::string_view s, float f) { seen.push_back({std::string(s), f}); });
    ASSERT_EQ(g.probes.size(), 1152u);
    EXPECT_EQ(seen, want);
    // The run with one thread comes first and gives the record that the runs with 2 and 8 threads
    // must equal.
    if (!first)
      first = g.to_baked();
    else
      EXPECT_TRUE(g.to_baked() == *first);
  }
  tesk::pool::set_threads(0);
}

}  // namespace
