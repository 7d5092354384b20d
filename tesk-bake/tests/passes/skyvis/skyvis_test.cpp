#include "passes/skyvis/skyvis.h"

#include <gtest/gtest.h>

#include "core/pool.h"
#include "images/atlas/atlas.h"
#include "lighting/lighting.h"
#include "passes/skyvis/box_levels.h"
#include "scene/report/report.h"

namespace {

using namespace tesk_bake::testing;
using tesk_bake::bake::report::Report;
namespace skyvis = tesk_bake::bake::skyvis;

// Bounds of 640 give a 12-point lattice of cell 64 with point 6 at the origin.
const Vec3 LO{-320, -320, -320}, HI{320, 320, 320};

struct Baked {
  tesk::BakedLevel level;
  Report report;
  std::vector<uint8_t> values;  // from the stored picture
};

Baked bake(tesk::BakedLevel level, tesk_trace::World* keep = nullptr) {
  Baked b{std::move(level), {}, {}};
  tesk_trace::World w = world_of(b.level);
  skyvis::bake(b.level, keep ? *keep : w, b.report);
  if (b.level.sky_vis) {
    auto pic = tesk_bake::bake::atlas::decode_baked(b.level.sky_vis->image);
    for (size_t i = 0; i < pic.pixels.size(); i += 4) b.values.push_back(pic.pixels[i]);
  }
  return b;
}

uint8_t at(const Baked& b, uint32_t i, uint32_t j, uint32_t k) {
  const auto& d = b.level.sky_vis->dims;
  return b.values.at(i + d[0] * (j + size_t(d[1]) * k));
}

TEST(SkyVisLattice, CellSearch) {
  struct Case {
    tesk::Box3 bounds;
    float cell;
    std::array<uint32_t, 3> dims;
  } cases[] = {
      {{{5, 5, 5}, {5, 5, 5}}, 64, {3, 3, 3}},  // a single point: e = 1 on every axis
      {{LO, HI}, 64, {12, 12, 12}},
      {{{0, 0, 0}, {3072, 3072, 3072}}, 64, {50, 50, 50}},
      {{{0, 0, 0}, {4000, 4000, 4000}}, 96, {44, 44, 44}},
  };
  for (const auto& c : cases) {
    auto l = skyvis::lattice_for(c.bounds);
    EXPECT_EQ(l.cell, c.cell);
    EXPECT_EQ(l.dims, c.dims);
    EXPECT_EQ(l.origin, c.bounds.lo - tesk::splat(c.cell));
  }
}

TEST(SkyVisLattice, LongNarrowLevelFitsThePicture) {
  // On the point count alone this stops at cell 96 with a 44 x 523 high picture.
  for (tesk::Box3 b : {tesk::Box3{{0, 0, 0}, {500, 4000, 50000}}, tesk::Box3{{0, 0, 0}, {50000, 4000, 500}},
                       tesk::Box3{{0, 0, 0}, {1e6f, 10, 10}}, tesk::Box3{{0, 0, 0}, {10, 10, 1e6f}}}) {
    auto l = skyvis::lattice_for(b);
    uint64_t slab = uint64_t(l.dims[1]) * l.dims[2];
    EXPECT_LE(l.dims[0], skyvis::SIDE_CAP);
    EXPECT_LE(slab, skyvis::SIDE_CAP);
    EXPECT_LE(l.dims[0] * slab, skyvis::POINT_BUDGET);
    for (int a = 0; a < 3; ++a) EXPECT_GE(l.origin[a] + l.cell * float(l.dims[a] - 1), b.hi[a]);
  }
  auto l = skyvis::lattice_for({{0, 0, 0}, {500, 4000, 50000}});
  EXPECT_EQ(l.cell, 144.0f);
}

TEST(SkyVisLattice, Directions) {
  auto d = skyvis::directions();
  for (size_t n = 0; n < d.size(); ++n) {
    EXPECT_NEAR(tesk::length(d[n]), 1.0f, 1e-6f);
    EXPECT_GT(d[n].y, 0.0f);
    if (n) {
      EXPECT_LT(d[n].y, d[n - 1].y);  // the spiral starts at the zenith
    }
  }
}

TEST(SkyVis, RayCounts) {
  // Directions 0 to 15 rise more steeply than 1 : 1 and 16 to 31 less, so a round wall
  // as high as it is far lets exactly 16 escape; a wall six times as high only one.
  struct Case {
    const char* what;
    std::vector<tesk::BakedCollider> colliders;
    uint8_t want;
  } cases[] = {
      {"nothing around", {box({300, -320, 300}, {320, -300, 320})}, 255},
      {"16 of 32", {round_wall({0, 0, 0}, 200, -10, 200)}, 128},
      {"1 of 32", {round_wall({0, 0, 0}, 40, -10, 240)}, 8},
      {"none", hollow({-40, -40, -40}, {40, 40, 40}), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto b = bake(level_in(LO, HI, c.colliders));
    ASSERT_TRUE(b.level.sky_vis);
    EXPECT_EQ(b.level.sky_vis->dims, (std::array<uint32_t, 3>{12, 12, 12}));
    EXPECT_EQ(at(b, 6, 6, 6), c.want);
    EXPECT_EQ(b.report.notes, std::vector<std::string>{"no sky or clip brushes: sky visibility is what escapes the map"});
  }
}

TEST(SkyVis, ClosedPointsTakeTheBestOpenNeighbour) {
  // A small solid box closes the centre point only; a big one closes a 3x3x3 block
  // whose middle point has no open neighbour.
  std::vector<tesk::BakedCollider> cs = {box({-10, -10, -10}, {10, 10, 10}), round_wall({0, 0, 0}, 100, -10, 100),
                                         box({-200, -200, -200}, {-72, -72, -72})};
  auto b = bake(level_in(LO, HI, cs));
  ASSERT_TRUE(b.level.sky_vis);
  uint8_t best = 0;
  for (auto [i, j, k] : std::vector<std::array<uint32_t, 3>>{{5, 6, 6}, {7, 6, 6}, {6, 5, 6}, {6, 7, 6}, {6, 6, 5}, {6, 6, 7}})
    best = std::max(best, at(b, i, j, k));
  EXPECT_GT(best, 0);
  EXPECT_EQ(at(b, 6, 6, 6), best);
  // Points 3 to 5 lie at -192, -128 and -64: the box [-200, -72] closes them on each
  // axis (the test box of -64 reaches down to -80), leaving 4,4,4 walled in by closed
  // points; the corner 3,3,3 has three open neighbours.
  EXPECT_EQ(at(b, 4, 4, 4), 0);
  EXPECT_GT(at(b, 3, 3, 2), 0);
  EXPECT_EQ(at(b, 3, 3, 3), std::max({at(b, 2, 3, 3), at(b, 3, 2, 3), at(b, 3, 3, 2)}));
}

TEST(SkyVis, SkyIsOpenWhileTestedAndSolidAfter) {
  // The centre point sits inside a sky brush inside a hollow; a second sky brush was
  // switched off before the pass (as the world does for an instance of a missing model).
  auto cs = hollow({-100, -100, -100}, {100, 100, 100});
  cs.push_back(box({-20, -20, -20}, {20, 20, 20}, tesk::COLLIDER_SKY));
  cs.push_back(box({-100, 150, -100}, {100, 170, 100}, tesk::COLLIDER_NODRAW));
  const uint32_t sky = uint32_t(cs.size() - 2), off = uint32_t(cs.size() - 1);
  auto level = level_in(LO, HI, cs);
  level.colliders[2].flags = tesk::COLLIDER_SKY;  // the hollow's floor: open too
  tesk_trace::World w = world_of(level);
  w.set_enabled(off, false);
  auto b = bake(level, &w);
  ASSERT_TRUE(b.level.sky_vis);
  EXPECT_TRUE(b.report.notes.empty());
  EXPECT_EQ(at(b, 6, 6, 6), 0);  // open (not closed), but walled in
  auto solid = [&](Vec3 p) { return tesk_trace::trace_box(w, {4, 4, 4}, p, p, 0).start_solid; };
  EXPECT_TRUE(solid({0, 0, 0}));
  EXPECT_TRUE(w.collider(sky).enabled);
  EXPECT_TRUE(w.collider(2).enabled);
  EXPECT_FALSE(w.collider(off).enabled);
  EXPECT_FALSE(solid({0, 155, 0}));
}

TEST(SkyVis, SpawnStatistics) {
  // One spawn in the open, one walled in, one far outside the lattice on the open side.
  auto cs = hollow({-300, -300, -300}, {-200, -200, -200});
  auto level = level_in(LO, HI, cs);
  for (Vec3 p : {Vec3{192, 0, 192}, Vec3{-250, -290, -250}, Vec3{5000, 0, 192}}) {
    tesk::Spawn s;
    s.pos = p;
    level.spawns.push_back(s);
  }
  auto b = bake(level);
  ASSERT_TRUE(b.report.sky_vis);
  const auto& s = *b.report.sky_vis;
  EXPECT_EQ(s.nx, 12u);
  EXPECT_EQ(s.cell, 64.0f);
  EXPECT_EQ(s.bytes, b.level.sky_vis->image.bytes.size());
  EXPECT_FLOAT_EQ(s.outdoors, 2.0f / 3.0f);
  // Looked up 32 above the foot, at the nearest point (6.5 rounds to 7), clamped.
  EXPECT_FLOAT_EQ(s.mean, (at(b, 9, 7, 9) + at(b, 2, 2, 2) + at(b, 11, 7, 9)) / 255.0f / 3.0f);
  EXPECT_EQ(at(b, 2, 2, 2), 0);
  EXPECT_EQ(at(b, 11, 7, 9), 255);
}

TEST(SkyVis, NothingWithoutColliders) {
  auto b = bake(level_in(LO, HI, {}));
  EXPECT_FALSE(b.level.sky_vis);
  EXPECT_FALSE(b.report.sky_vis);
  EXPECT_TRUE(b.report.notes.empty());
}

TEST(SkyVis, RecordPassesTheLightingCodecAndIgnoresThreads) {
  std::vector<tesk::BakedCollider> cs = {round_wall({0, 0, 0}, 200, -10, 200), box({-50, -50, -50}, {50, 0, 50})};
  tesk::pool::set_threads(1);
  auto one = bake(level_in(LO, HI, cs));
  tesk::pool::set_threads(8);
  auto eight = bake(level_in(LO, HI, cs));
  tesk::pool::set_threads(0);
  ASSERT_TRUE(one.level.sky_vis);
  EXPECT_EQ(one.level.sky_vis, eight.level.sky_vis);
  tesk::file::Lighting l;
  l.sky_vis = one.level.sky_vis;
  auto back = tesk::codec::lighting_decode(tesk::codec::lighting_encode(l));
  EXPECT_EQ(back.sky_vis, one.level.sky_vis);
  auto pic = tesk_bake::bake::atlas::decode_baked(back.sky_vis->image);
  EXPECT_EQ(pic.width, 12u);
  EXPECT_EQ(pic.height, 144u);
}

}  // namespace
