// The light grid over small in-memory maps: cell counts and spacing, the face mapping
// into level axes, the flood fill into cells without a sample, and boxes that give none.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engines/source/bsp/bsp.h"
#include "engines/source/grid/grid.h"

namespace {

namespace bsp = tesk_bake::source::bsp;
namespace grid = tesk_bake::source::grid;
using tesk_bake::source::Vec3;

TEST(SourceLightGrid, CountsAndSpacing) {
  struct Case {
    Vec3 extents;  // level x, y, z
    float d;
    std::array<uint32_t, 3> n;
  };
  const std::vector<Case> cases = {
      {{640, 64, 6400}, 64, {11, 2, 101}},
      {{640, 0, 64}, 64, {11, 2, 2}},                  // a flat box still has two cells
      {{16384, 16384, 16384}, 256, {65, 65, 65}},      // 257³ and then 129² across are too many
      {{1e9f, 64, 64}, 64, {4097, 2, 2}},              // an axis stops at 4097
      {{63.5f, 64.5f, 1}, 64, {2, 3, 2}},
  };
  for (const Case& c : cases) {
    const auto [d, n] = grid::layout(c.extents[0], c.extents[1], c.extents[2]);
    EXPECT_EQ(d, c.d) << c.extents[0];
    EXPECT_EQ(n, c.n) << c.extents[0];
  }
  EXPECT_EQ(grid::cell_count(-5, 64), 2u);
}

// Leaves along x: [.., 32) with cube A, [32, 96) without, [96, ..) with cube B.
bsp::Bsp strip() {
  bsp::Bsp m;
  m.planes = {{{1, 0, 0}, 32, 0}, {{1, 0, 0}, 96, 0}};
  bsp::Node a, b;
  a.plane = 0, a.children = {1, -1};  // x >= 32: node 1, else leaf 0
  b.plane = 1, b.children = {-3, -2};  // x >= 96: leaf 2, else leaf 1
  m.nodes = {a, b};
  bsp::Cube ca{}, cb{};
  for (size_t f = 0; f < 6; ++f) {
    ca[f] = {uint8_t(10 + 10 * f), 0, 0, 0};
    cb[f] = {0, uint8_t(10 + 10 * f), 0, 0};
  }
  m.leaves.resize(3);
  m.leaves[0].ambient = ca;
  m.leaves[2].ambient = cb;
  return m;
}

TEST(SourceLightGrid, FacesInLevelAxesAndTheFloodFill) {
  const bsp::Bsp m = strip();
  // x 0..128 (3 cells), Source y 0..64 (level z, 2 cells), z 0..0 (level y, 2 cells).
  const auto g = grid::light_grid_cube(m, {128, 64, 0}, {0, 0, 0});
  ASSERT_TRUE(g);
  EXPECT_EQ(g->dims, (std::array<uint32_t, 3>{3, 2, 2}));
  EXPECT_EQ(g->cell, (tesk::Vec3{64, 64, 64}));
  EXPECT_EQ(g->origin, (tesk::Vec3{0, 0, -64}));
  EXPECT_TRUE(g->sun.empty());
  const auto a = *m.ambient_cube_l({0, 0, 0});
  const auto b = *m.ambient_cube_l({128, 0, 0});
  constexpr size_t SOURCE[6] = {0, 1, 4, 5, 3, 2};  // +x, -x, +z, -z, -y, +y
  for (size_t cell = 0; cell < 12; ++cell) {
    // Cell x 1 has no sample; both neighbours are one step away, and x 0 is queued first.
    const auto& want = cell % 3 == 2 ? b : a;
    for (size_t f = 0; f < 6; ++f) {
      const tesk::Vec3 got = g->faces[f][cell];
      EXPECT_EQ(got, (tesk::Vec3{want[3 * SOURCE[f]], want[3 * SOURCE[f] + 1], want[3 * SOURCE[f] + 2]}))
          << cell << " " << f;
    }
  }
}

TEST(SourceLightGrid, NoneWithoutSamplesOrAFiniteBox) {
  bsp::Bsp bare = strip();
  for (auto& l : bare.leaves) l.ambient.reset();
  EXPECT_FALSE(grid::light_grid_cube(bare, {0, 0, 0}, {64, 64, 64}));
  const float inf = std::numeric_limits<float>::infinity();
  for (const Vec3& corner : {Vec3{inf, 0, 0}, Vec3{0, -inf, 0}, Vec3{0, 0, NAN}})
    EXPECT_FALSE(grid::light_grid_cube(strip(), {0, 0, 0}, corner));
  // Finite corners whose extent overflows.
  EXPECT_FALSE(grid::light_grid_cube(strip(), {-3e38f, 0, 0}, {3e38f, 0, 0}));
}

}  // namespace
