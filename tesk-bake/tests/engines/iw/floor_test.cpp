// The floor light: which lightmapped triangle lies under a point (bridge and road, the
// 24-unit reach, shared edges), which triangles are indexed (cell spans, saturated and
// non-finite corners, absent pages) and the fallback light.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "lighting_fixtures.h"

namespace {

using namespace tesk_test::iw_lighting;
using lighting::FloorLight;
using lighting::Pages;
using tesk::Vec3;

// A 2 x 2 page of one colour (no directional light) and one shadow value.
Pages flat_page(Vec3 c, uint8_t shadow) {
  Pages p;
  p.width = p.height = p.shadow_width = p.shadow_height = 2;
  p.primary.assign(4, {c.x, c.y, c.z, 0.5f});
  p.secondary.assign(4, {0, 0, 0, 0.5f});
  p.shadow_bytes.assign(4, shadow);
  return p;
}

// A square floor of two triangles from (x0, y0) to (x1, y1) at height z on `page`.
tesk_bake::ir::SceneFace square(float x0, float y0, float x1, float y1, float z, uint32_t page) {
  return face(
      {vertex({x0, y0, z}, 0, 0), vertex({x1, y0, z}, 1, 0), vertex({x1, y1, z}, 1, 1), vertex({x0, y1, z}, 0, 1)},
      page, {0, 1, 2, 0, 2, 3});
}

const Vec3 ROAD{0.2f, 0, 0}, BRIDGE{0, 0.4f, 0}, GREY{0.3f, 0.3f, 0.3f};

void expect_light(const std::pair<Vec3, float>& got, Vec3 light, float shadow, const std::string& what) {
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(got.first[c], light[c], 1e-6) << what;
  EXPECT_NEAR(got.second, shadow, 1e-6) << what;
}

TEST(FloorLight, BridgeOverRoad) {
  const Vec3 first{0.05f, 0.05f, 0.6f};
  const std::vector<std::optional<Pages>> pages{flat_page(first, 100), flat_page(ROAD, 255), flat_page(BRIDGE, 0)};
  const std::vector faces{square(-500, -500, 500, 500, 0, 1), square(-100, -600, 100, 600, 200, 2)};
  const FloorLight fl = FloorLight::build(pages, faces);
  EXPECT_EQ(fl.tris.size(), 4u);
  EXPECT_EQ(fl.fallback, first);  // the mean of the first page
  struct Case {
    const char* what;
    Vec3 p;
    Vec3 light;
    float shadow;
  } cases[] = {
      {"under the bridge, far below it", {0, 0, 10}, ROAD, 1},
      {"just over 24 below the deck", {0, 0, 175.9f}, ROAD, 1},
      {"24 below the deck", {0, 0, 176}, BRIDGE, 0},
      {"on the bridge", {0, 0, 250}, BRIDGE, 0},
      {"beside the bridge", {300, 0, 250}, ROAD, 1},
      {"more than 24 below every floor", {300, 0, -25}, first, 1},
      {"no cell", {5000, 5000, 0}, first, 1},
  };
  for (const auto& c : cases) expect_light(fl.at(c.p), c.light, c.shadow, c.what);
}

TEST(FloorLight, FallbackWithoutPages) {
  const std::vector<std::optional<Pages>> none{std::nullopt, std::nullopt};
  const FloorLight fl = FloorLight::build(none, std::vector{square(0, 0, 10, 10, 0, 1)});
  EXPECT_TRUE(fl.tris.empty());
  EXPECT_EQ(fl.fallback, GREY);
  EXPECT_EQ(fl.at({5, 5, 0}), std::make_pair(GREY, 1.0f));
  // The first present page gives the fallback, not page 0.
  const std::vector<std::optional<Pages>> later{std::nullopt, flat_page(BRIDGE, 9)};
  EXPECT_EQ(FloorLight::build(later, {}).fallback, BRIDGE);
}

TEST(FloorLight, SharedEdgeTakesTheFirstListed) {
  const std::vector<std::optional<Pages>> pages{flat_page(ROAD, 255), flat_page(BRIDGE, 0)};
  // Two triangles of the same height sharing the edge x = y, each on its own page.
  const std::vector faces{face({vertex({0, 0, 5}, 0, 0), vertex({100, 0, 5}, 1, 0), vertex({100, 100, 5}, 1, 1)}, 1),
                          face({vertex({0, 0, 5}, 0, 0), vertex({100, 100, 5}, 1, 1), vertex({0, 100, 5}, 0, 1)}, 0)};
  const FloorLight fl = FloorLight::build(pages, faces);
  expect_light(fl.at({50, 50, 5}), BRIDGE, 0, "on the shared edge");
  expect_light(fl.at({20, 80, 5}), ROAD, 1, "second triangle");
  expect_light(fl.at({80, 20, 5}), BRIDGE, 0, "first triangle");
}

TEST(FloorLight, WhichTrianglesAreIndexed) {
  const std::vector<std::optional<Pages>> pages{flat_page(ROAD, 255), std::nullopt};
  const float inf = std::numeric_limits<float>::infinity(), nan = std::nanf("");
  struct Case {
    const char* what;
    tesk_bake::ir::SceneFace face;
    size_t tris;
  } cases[] = {
      // 64 x 64 cells is the most one triangle may touch.
      {"64 x 64 cells", face({vertex({0, 0, 0}, 0, 0), vertex({8191, 0, 0}, 1, 0), vertex({0, 8191, 0}, 0, 1)}, 0), 1},
      {"65 x 64 cells", face({vertex({0, 0, 0}, 0, 0), vertex({8192, 0, 0}, 1, 0), vertex({0, 8191, 0}, 0, 1)}, 0), 0},
      {"a thin sliver of 4096 x 1",
       face({vertex({-262144, 0, 0}, 0, 0), vertex({262143, 0, 0}, 1, 0), vertex({0, 1, 0}, 0, 1)}, 0), 1},
      // Saturated cell numbers: their span overflows 32 bits.
      {"saturated corners",
       face({vertex({-3e38f, -3e38f, 0}, 0, 0), vertex({3e38f, 0, 0}, 1, 0), vertex({0, 3e38f, 0}, 0, 1)}, 0), 0},
      {"an infinite corner", face({vertex({0, 0, 0}, 0, 0), vertex({inf, 0, 0}, 1, 0), vertex({0, 5, 0}, 0, 1)}, 0), 0},
      {"a NaN corner", face({vertex({0, nan, 0}, 0, 0), vertex({5, 0, 0}, 1, 0), vertex({0, 5, 0}, 0, 1)}, 0), 0},
      {"an absent page", face({vertex({0, 0, 0}, 0, 0), vertex({5, 0, 0}, 1, 0), vertex({0, 5, 0}, 0, 1)}, 1), 0},
      {"a page past the list", face({vertex({0, 0, 0}, 0, 0), vertex({5, 0, 0}, 1, 0), vertex({0, 5, 0}, 0, 1)}, 7), 0},
      {"an incomplete triple",
       face({vertex({0, 0, 0}, 0, 0), vertex({5, 0, 0}, 1, 0), vertex({0, 5, 0}, 0, 1)}, 0, {0, 1, 2, 0, 1}), 1},
  };
  for (const auto& c : cases) {
    const FloorLight fl = FloorLight::build(pages, std::vector{c.face});
    EXPECT_EQ(fl.tris.size(), c.tris) << c.what;
  }
  auto unlit = cases[0].face;
  unlit.lighting = 0;
  EXPECT_TRUE(FloorLight::build(pages, std::vector{unlit}).tris.empty());
  // The 64 x 64 triangle is listed in every cell it touches, and found in the far corner.
  const FloorLight fl = FloorLight::build(pages, std::vector{cases[0].face});
  EXPECT_EQ(fl.cells.size(), 4096u);
  EXPECT_EQ(fl.tris[0].page, 0u);
  expect_light(fl.at({100, 8000, 0}), ROAD, 1, "far corner");
  EXPECT_EQ(fl.cells.count({63, 63}), 1u);
  EXPECT_EQ(fl.cells.count({64, 0}), 0u);
}

TEST(FloorLight, LightIsThePageSampleAtTheBarycentre) {
  Pages p;
  p.width = 2;
  p.height = 1;
  p.shadow_width = 2;
  p.shadow_height = 1;
  p.primary = {{0, 0, 0, 0.5f}, {1, 1, 1, 0.5f}};
  p.secondary = {{0.5f, 0, 0, 0.5f}, {0.5f, 0, 0, 0.5f}};
  p.shadow_bytes = {0, 255};
  const std::vector<std::optional<Pages>> pages{p};
  const FloorLight fl = FloorLight::build(pages, std::vector{square(0, 0, 100, 100, 0, 0)});
  const float k = lighting::flat_factor(false, p.primary[0], p.secondary[0]);
  // At x = 50 the lightmap u is 0.5: halfway between the two texels.
  const auto [light, shadow] = fl.at({50, 30, 0});
  EXPECT_NEAR(light.x, 0.5f + 0.5f * k, 1e-6);
  EXPECT_NEAR(light.y, 0.5f, 1e-6);
  EXPECT_NEAR(shadow, 0.5f, 1e-6);
}

}  // namespace
