#include "engines/apex/doorlight/doorlight.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/pool.h"
#include "engines/apex/support/doorlight_reference.h"

namespace {

using namespace tesk_bake::apex;
using doorlight::Xy;
using tesk::Vec3;
namespace ir = tesk_bake::ir;

ir::SceneVertex vertex(Vec3 p, std::array<float, 2> uv = {0, 0}) {
  ir::SceneVertex v;
  v.position = p;
  v.lightmap_uv = uv;
  return v;
}

// A lit face of one triangle on tile `tile`, its corners' lightmap coordinates their x
// and y over 100.
ir::SceneFace triangle(Vec3 a, Vec3 b, Vec3 c, std::optional<uint32_t> tile) {
  ir::SceneFace f;
  for (Vec3 p : {a, b, c}) f.vertices.push_back(vertex(p, {p.x / 100, p.y / 100}));
  f.indices = {0, 1, 2};
  if (tile) {
    f.lighting = 1;
    f.lightmap = *tile;
  }
  return f;
}

// A door: a box of corners from `lo` to `hi` as one face of two triangles.
ir::SceneModel door(Vec3 lo, Vec3 hi) {
  ir::SceneModel m;
  ir::SceneFace f;
  f.vertices = {vertex(lo), vertex({hi.x, lo.y, lo.z}), vertex(hi), vertex({lo.x, hi.y, hi.z})};
  f.indices = {0, 1, 2, 0, 2, 3};
  m.faces.push_back(f);
  return m;
}

ir::SceneModel world_of(std::vector<ir::SceneFace> faces) {
  ir::SceneModel w;
  w.faces = std::move(faces);
  return w;
}

TEST(ApexDoorLight, Weights) {
  const std::array<Xy, 3> t{Xy{0, 0}, Xy{10, 0}, Xy{0, 10}};
  // From numpy's solve of the barycentric system.
  const auto w = doorlight::weights(t, {2, 3});
  ASSERT_TRUE(w);
  EXPECT_FLOAT_EQ((*w)[0], 0.5f);
  EXPECT_FLOAT_EQ((*w)[1], 0.2f);
  EXPECT_FLOAT_EQ((*w)[2], 0.3f);
  EXPECT_FALSE(doorlight::weights({Xy{0, 0}, Xy{1, 1}, Xy{2, 2}}, {0, 0}));
  EXPECT_EQ(doorlight::nearest_on(t, {20, -5}), (Xy{10, 0}));
  EXPECT_EQ(doorlight::nearest_on(t, {3, -4}), (Xy{3, 0}));
  EXPECT_EQ(doorlight::nearest_on(t, {-1, -1}), (Xy{0, 0}));  // edge 0 wins the tie with edge 2
}

TEST(ApexDoorLight, Choices) {
  const ir::SceneFace floor = triangle({0, 0, 0}, {200, 0, 0}, {0, 200, 0}, 3);
  struct Case {
    const char* name;
    std::vector<ir::SceneFace> world;
    ir::SceneModel door;
    std::optional<uint32_t> tile;
  } cases[] = {
      {"over the floor", {floor}, door({10, 10, 0}, {30, 20, 100}), 3},
      {"100 beside it", {floor}, door({290, 0, 0}, {310, 10, 100}), 3},
      {"300 beside it", {floor}, door({490, 0, 0}, {510, 10, 100}), std::nullopt},
      {"a floor above the middle", {triangle({0, 0, 60}, {200, 0, 60}, {0, 200, 60}, 3)}, door({10, 10, 0}, {30, 20, 100}),
       std::nullopt},
      {"a wall", {triangle({0, 0, 0}, {200, 0, 0}, {0, 0, 200}, 3)}, door({10, 0, 0}, {30, 0, 100}), std::nullopt},
      {"a face without a tile", {triangle({0, 0, 0}, {200, 0, 0}, {0, 200, 0}, std::nullopt)},
       door({10, 10, 0}, {30, 20, 100}), std::nullopt},
      {"the higher of equal distances",
       {floor, triangle({0, 0, 20}, {200, 0, 20}, {0, 200, 20}, 5), triangle({0, 0, 20}, {200, 0, 20}, {0, 200, 20}, 6)},
       door({10, 10, 0}, {30, 20, 100}), 5},
      {"no vertices", {floor}, ir::SceneModel{}, std::nullopt},
  };
  for (size_t threads : {1, 8}) {
    tesk::pool::set_threads(threads);
    for (const auto& c : cases) {
      std::vector<ir::SceneModel> doors = {c.door};
      const size_t lit = doorlight::light_doors(world_of(c.world), doors);
      EXPECT_EQ(lit, c.tile ? 1u : 0u) << c.name;
      if (c.tile) {
        EXPECT_EQ(doors[0].faces[0].lighting, 1) << c.name;
        EXPECT_EQ(doors[0].faces[0].lightmap, *c.tile) << c.name;
      } else if (!doors[0].faces.empty()) {
        EXPECT_EQ(doors[0].faces[0].lighting, 2) << c.name;
      }
    }
  }
  tesk::pool::set_threads(0);
}

TEST(ApexDoorLight, CoordinatesClampedToTheFloor) {
  const ir::SceneModel world = world_of({triangle({0, 0, 0}, {200, 0, 0}, {0, 200, 0}, 0)});
  std::vector<ir::SceneModel> doors = {door({10, 10, 0}, {30, 20, 100})};
  ASSERT_EQ(doorlight::light_doors(world, doors), 1u);
  const auto& v = doors[0].faces[0].vertices;
  // Inside the floor a vertex takes the floor's coordinates at its x and y.
  EXPECT_FLOAT_EQ(v[0].lightmap_uv[0], 0.1f);
  EXPECT_FLOAT_EQ(v[0].lightmap_uv[1], 0.1f);
  EXPECT_FLOAT_EQ(v[2].lightmap_uv[0], 0.3f);
  EXPECT_FLOAT_EQ(v[2].lightmap_uv[1], 0.2f);
  // A vertex far outside keeps weights clamped at 0 and renormalised.
  std::vector<ir::SceneModel> wide = {door({10, 10, 0}, {30, 20, 100})};
  wide[0].faces[0].vertices[1].position = {-100, 10, 0};
  ASSERT_EQ(doorlight::light_doors(world, wide), 1u);
  // Weights (1.45, -0.5, 0.05) become (1.45, 0, 0.05) over their sum.
  EXPECT_FLOAT_EQ(wide[0].faces[0].vertices[1].lightmap_uv[0], 0.0f);
  EXPECT_FLOAT_EQ(wide[0].faces[0].vertices[1].lightmap_uv[1], 0.1f / 1.5f);
}

// The grid search against every door for every triangle: a floor of uneven 24-unit quads
// around the origin (cells on both sides of zero), with walls, an unlit row and a row
// whose candidates mix NaN heights among ordered ones, and 300
// doors over it, off its edges, far away, on cell borders and with no vertices.
TEST(ApexDoorLight, GridSearchMatchesEveryDoorSearch) {
  uint32_t seed = 9;
  auto next = [&] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
  std::vector<ir::SceneFace> faces;
  for (int row = -20; row < 20; ++row) {
    ir::SceneFace f;
    for (int i = -20; i <= 20; ++i)
      for (int r = 0; r < 2; ++r) {
        const float x = float(i) * 24, y = float(row + r) * 24;
        // Row −5 has corners at −inf: floors under them take NaN heights where a
        // corner's weight is 0, and −inf ones elsewhere.
        const float z = row == -5 && i % 7 == 2 ? -INFINITY : float(next() % 40) - 20;
        f.vertices.push_back(vertex({x, y, z}, {x / 960 + 0.5f, y / 960 + 0.5f}));
      }
    for (uint32_t i = 0; i < 40; ++i) {
      const uint32_t a = 2 * i;
      f.indices.insert(f.indices.end(), {a, a + 2, a + 3, a, a + 3, a + 1});
    }
    f.lighting = row == 3 ? 2 : 1;
    f.lightmap = uint32_t(row + 20);
    faces.push_back(std::move(f));
  }
  faces.push_back(triangle({0, 0, 0}, {100, 0, 0}, {100, 0, 100}, 50));  // a wall
  const ir::SceneModel world = world_of(std::move(faces));
  std::vector<ir::SceneModel> doors;
  for (size_t d = 0; d < 300; ++d) {
    float x = float(next() % 1400) - 700, y = float(next() % 1400) - 700;
    if (d % 50 == 7) x += 1e6f;
    if (d % 10 == 3) x = float(int(x / 256) * 256) - 32;  // centred on a cell border
    const float z = float(next() % 60) - 40;
    doors.push_back(d % 61 == 5 ? ir::SceneModel{} : door({x, y, z}, {x + 64, y + 8, z + 96}));
  }
  for (size_t threads : {1, 8}) {
    tesk::pool::set_threads(threads);
    std::vector<ir::SceneModel> got = doors, want = doors;
    const size_t lit = doorlight::light_doors(world, got);
    EXPECT_EQ(lit, apex_test::light_doors_all(world, want));
    EXPECT_GT(lit, 100u);
    EXPECT_LT(lit, 290u);
    for (size_t d = 0; d < doors.size(); ++d) EXPECT_EQ(got[d].faces, want[d].faces) << d;
  }
  tesk::pool::set_threads(0);
}

// A NaN height (a −inf corner of weight 0 under the centre) is never taken and never
// replaced, yet does not hide the better floor after it in the same face.
TEST(ApexDoorLight, NanHeightsInTheChoice) {
  const float inf = INFINITY;
  ir::SceneFace later = triangle({-50, 0, 0}, {50, 0, 0}, {0, 50, -inf}, 1);
  const ir::SceneFace higher = triangle({-50, -50, 2}, {50, -50, 2}, {0, 50, 2}, 1);
  later.vertices.insert(later.vertices.end(), higher.vertices.begin(), higher.vertices.end());
  later.indices.insert(later.indices.end(), {3, 4, 5});
  const ir::SceneModel world = world_of({triangle({-50, -50, 1}, {50, -50, 1}, {0, 50, 1}, 0), later});
  std::vector<ir::SceneModel> doors = {door({-32, -4, 0}, {32, 4, 128})};
  ASSERT_EQ(doorlight::light_doors(world, doors), 1u);
  EXPECT_EQ(doors[0].faces[0].lightmap, 1u);
  std::vector<ir::SceneModel> want = {door({-32, -4, 0}, {32, 4, 128})};
  apex_test::light_doors_all(world, want);
  EXPECT_EQ(doors[0].faces, want[0].faces);
}

}  // namespace
