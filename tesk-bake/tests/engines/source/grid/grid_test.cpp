// The light grid over small in-memory maps: cell counts and spacing, the face mapping
// into level axes, the flood fill into cells without a sample, and boxes that give none.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <random>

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

// A kd-tree of `depth` levels over [0, 2048)³ with random splits, about a third of its
// leaves holding a cube.
bsp::Bsp random_tree(std::mt19937& rng, int depth) {
  bsp::Bsp m;
  std::uniform_real_distribution<float> at(0, 2048);
  const int inner = (1 << depth) - 1;
  for (int k = 0; k < inner; ++k) {
    const int axis = k % 3;
    Vec3 n{0, 0, 0};
    n[size_t(axis)] = 1;
    m.planes.push_back({n, at(rng), 0});
    bsp::Node node;
    node.plane = k;
    const int a = 2 * k + 1, b = 2 * k + 2;  // heap order; past the inner nodes, leaves
    node.children = {a < inner ? a : -1 - (a - inner), b < inner ? b : -1 - (b - inner)};
    m.nodes.push_back(node);
  }
  m.leaves.resize(size_t(inner) + 1);
  for (auto& l : m.leaves)
    if (rng() % 3 == 0) {
      bsp::Cube c{};
      for (auto& f : c) f = {uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), uint8_t(rng() % 5)};
      l.ambient = c;
    }
  return m;
}

// The grid as sampled cell by cell and flooded through a double-ended queue: what the
// pass must match to the bit.
std::array<std::vector<tesk::Vec3>, 6> flooded(const bsp::Bsp& m, const Vec3& lo, const Vec3& hi) {
  const auto [d, n] = grid::layout(hi[0] - lo[0], hi[2] - lo[2], hi[1] - lo[1]);
  const size_t nx = n[0], ny = n[1], nz = n[2], cells = nx * ny * nz;
  std::array<std::vector<tesk::Vec3>, 6> faces;
  for (auto& f : faces) f.assign(cells, {0, 0, 0});
  std::vector<uint8_t> filled(cells, 0);
  std::deque<size_t> queue;
  constexpr size_t SOURCE[6] = {0, 1, 4, 5, 3, 2};
  for (size_t i = 0; i < nz; ++i)
    for (size_t j = 0; j < ny; ++j)
      for (size_t k = 0; k < nx; ++k) {
        const auto cube = m.ambient_cube_l({lo[0] + float(k) * d, hi[1] - float(i) * d, lo[2] + float(j) * d});
        if (!cube) continue;
        const size_t c = k + nx * (j + ny * i);
        for (size_t f = 0; f < 6; ++f) faces[f][c] = {(*cube)[3 * SOURCE[f]], (*cube)[3 * SOURCE[f] + 1], (*cube)[3 * SOURCE[f] + 2]};
        filled[c] = 1;
        queue.push_back(c);
      }
  while (!queue.empty()) {
    const size_t c = queue.front();
    queue.pop_front();
    const size_t x = c % nx, y = (c / nx) % ny, z = c / (nx * ny);
    const auto visit = [&](bool ok, size_t to) {
      if (!ok || filled[to]) return;
      for (auto& f : faces) f[to] = f[c];
      filled[to] = 1;
      queue.push_back(to);
    };
    visit(x > 0, c - 1);
    visit(x + 1 < nx, c + 1);
    visit(y > 0, c - nx);
    visit(y + 1 < ny, c + nx);
    visit(z > 0, c - nx * ny);
    visit(z + 1 < nz, c + nx * ny);
  }
  return faces;
}

TEST(SourceLightGrid, MatchesACellByCellFloodOnRandomTrees) {
  std::mt19937 rng(69);
  std::uniform_real_distribution<float> at(-200, 2200);
  for (int round = 0; round < 30; ++round) {
    const bsp::Bsp m = random_tree(rng, 1 + round % 7);
    const Vec3 a{at(rng), at(rng), at(rng)}, b{at(rng), at(rng), at(rng)};
    const auto g = grid::light_grid_cube(m, a, b);
    const bool any = std::any_of(m.leaves.begin(), m.leaves.end(), [](const bsp::Leaf& l) { return l.ambient.has_value(); });
    ASSERT_EQ(g.has_value(), any) << round;
    if (!g) continue;
    const Vec3 lo{std::min(a[0], b[0]), std::min(a[1], b[1]), std::min(a[2], b[2])};
    const Vec3 hi{std::max(a[0], b[0]), std::max(a[1], b[1]), std::max(a[2], b[2])};
    const auto want = flooded(m, lo, hi);
    for (size_t f = 0; f < 6; ++f) {
      ASSERT_EQ(g->faces[f].size(), want[f].size()) << round;
      // Bitwise, so a sign of zero or a NaN would differ too.
      EXPECT_EQ(std::memcmp(g->faces[f].data(), want[f].data(), want[f].size() * sizeof(tesk::Vec3)), 0) << round << " " << f;
    }
  }
}

}  // namespace
