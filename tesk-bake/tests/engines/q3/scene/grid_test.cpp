/*
 * Checks the light grid and fog volumes built from a parsed BSP. Both take their extent from
 * map-space boxes and return it in level axes, where map (x, y, z) becomes (x, z, -y). The grid is
 * refused unless its lump has exactly the size that the world box and spacing call for; fog falls
 * back to defaults instead.
 */
#include "engines/q3/scene/grid.h"

#include <gtest/gtest.h>

#include "engines/q3/scene/shaders.h"
#include "scene/report/report.h"

namespace {

using namespace tesk_bake;
using q3::bsp::Bsp;

Bsp world(tesk::Vec3 lo, tesk::Vec3 hi, size_t grid_bytes) {
  Bsp b;
  q3::bsp::Model m;
  m.mins = lo;
  m.maxs = hi;
  b.models.push_back(m);
  b.light_grid.assign(grid_bytes, 0);
  // The values wrap at a byte (i = 7 gives 259, stored as 3). The tests here depend on the lump's
  // length, not its contents.
  for (size_t i = 0; i < grid_bytes; ++i) b.light_grid[i] = uint8_t(i * 37);
  return b;
}

TEST(Q3LightGrid, GeometryFromTheWorldBox) {
  // Grid points are the multiples of the spacing inside the box. From -100 to 100 by 64 that is
  // -64, 0 and 64; from -50 to 50 by 128 only 0. So 3 * 3 * 1 points at 8 bytes each need 72
  // bytes.
  const Bsp b = world({-100, -100, -50}, {100, 100, 50}, 72);
  const auto g = q3::scene::light_grid(b, {64, 64, 128});
  ASSERT_TRUE(g.has_value());
  EXPECT_EQ(g->origin, (tesk::Vec3{-64, 0, -64}));
  EXPECT_EQ(g->step, (tesk::Vec3{64, 128, 64}));
  EXPECT_EQ(g->dims, (std::array<uint32_t, 3>{3, 1, 3}));
  EXPECT_EQ(g->encoding, tesk::LightmapEncoding::Gamma8);
}

TEST(Q3LightGrid, RefusedGrids) {
  struct Case {
    const char* name;
    tesk::Vec3 lo, hi, size;
    size_t bytes;
    bool models = true;
  };
  // The zero size, inverted box and missing model rows keep the 72 bytes that fit the good box, so
  // the length alone cannot be what refuses them.
  const std::vector<Case> cases = {
      {"one byte short", {-100, -100, -50}, {100, 100, 50}, {64, 64, 128}, 71},
      {"one byte long", {-100, -100, -50}, {100, 100, 50}, {64, 64, 128}, 73},
      {"empty lump", {-100, -100, -50}, {100, 100, 50}, {64, 64, 128}, 0},
      {"zero grid size", {-100, -100, -50}, {100, 100, 50}, {64, 0, 128}, 72},
      {"inverted box", {100, 100, 50}, {-100, -100, -50}, {64, 64, 128}, 72},
      {"no models", {-100, -100, -50}, {100, 100, 50}, {64, 64, 128}, 72, false},
      // 2^21 cells per axis: the cell count times 8 wraps 64 bits in naive arithmetic.
      {"huge box", {0, 0, 0}, {2097152, 2097152, 2097152}, {1, 1, 1}, 8},
      {"infinite box", {0, 0, 0}, {std::numeric_limits<float>::infinity(), 1, 1}, {1, 1, 1}, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bsp b = world(c.lo, c.hi, c.bytes);
    if (!c.models) b.models.clear();
    EXPECT_FALSE(q3::scene::light_grid(b, c.size).has_value());
  }
}

// The first byte is the angle from straight up, the second the azimuth; 64 is a quarter turn. The
// looser 1e-2 tolerance allows for 64/255 of a turn, about 90.35 degrees.
TEST(Q3LightGrid, Direction) {
  EXPECT_EQ(q3::scene::grid_direction(0, 0), (tesk::Vec3{0, 1, 0}));
  const tesk::Vec3 d = q3::scene::grid_direction(64, 0);
  EXPECT_NEAR(d.x, 1.0f, 1e-3);
  EXPECT_NEAR(d.y, 0.0f, 1e-2);
  EXPECT_NEAR(d.z, 0.0f, 1e-3);
  // Azimuth a quarter turn: map +y is level -z.
  const tesk::Vec3 e = q3::scene::grid_direction(64, 64);
  EXPECT_NEAR(e.z, -1.0f, 1e-2);
}

TEST(Q3FogVolumes, ColourDepthBoxAndNotes) {
  const auto set = tesk_test::shader_set(R"(
textures/fog/thin { fogparms ( 0.5 0.25 0 ) 0.5 }
textures/fog/thick { fogparms ( 1 1 1 ) 300 }
)");
  Bsp b = world({-10, -20, -30}, {10, 20, 30}, 0);
  // Brush 0: an axial box from (0, 0, 0) to (8, 16, 4).
  const tesk::Vec3 normals[] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  const float dists[] = {8, 0, 16, 0, 4, 0};
  for (int i = 0; i < 6; ++i) {
    b.planes.push_back({normals[i], dists[i]});
    b.brush_sides.push_back({i, 0});
  }
  b.brushes.push_back({0, 6, 0});
  // Each fog is shader name, brush, visible side. Brush -1 and the out-of-range 7 both fall back
  // to the world box. THIN matches despite its case, and its depth 0.5 is raised to 1.
  b.fogs = {{"textures/fog/THIN", -1, 3}, {"textures/fog/thick", 0, -1}, {"textures/fog/gone", 7, 2}};
  bake::report::Report report;
  const auto v = q3::scene::fog_volumes(b, set, report);
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v[0].color, (tesk::Vec3{0.5f, 0.25f, 0}));
  EXPECT_EQ(v[0].depth, 1.0f);
  EXPECT_EQ(v[0].bounds, (tesk::Box3{{-10, -30, -20}, {10, 30, 20}}));
  EXPECT_EQ(v[1].depth, 300.0f);
  // Map y from 0 to 16 turns into level z from -16 to 0: negating swaps the ends, so minimum and
  // maximum must be sorted again.
  EXPECT_EQ(v[1].bounds, (tesk::Box3{{0, 0, -16}, {8, 4, 0}}));
  EXPECT_EQ(v[2].color, (tesk::Vec3{0, 0, 0}));
  EXPECT_EQ(v[2].depth, 1.0f);
  EXPECT_EQ(v[2].bounds, v[0].bounds);
  EXPECT_EQ(report.notes, (std::vector<std::string>{
                              "3 fog volumes from the fog lump; visibleSide 0:3 1:-1 2:2 (not carried)",
                              "fog shaders without fogparms (black, depth 1): textures/fog/gone"}));

  // A map without fogs must add no notes, not even a count of zero.
  bake::report::Report quiet;
  b.fogs.clear();
  EXPECT_TRUE(q3::scene::fog_volumes(b, set, quiet).empty());
  EXPECT_TRUE(quiet.notes.empty());
}

}  // namespace
