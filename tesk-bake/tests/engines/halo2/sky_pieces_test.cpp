/*
 * Checks, row by row, which maps, scales, tint and blend mode sky::recipe picks for a material's
 * template name, map count and constants. Each row is copied into a fresh Shader, and seven fields
 * of the returned Recipe are compared exactly, so a new rule is covered by adding a row. The rows
 * share no state and may stand in any order.
 */
#include <gtest/gtest.h>

#include "engines/halo2/sky/sky.h"

using namespace tesk_bake::halo2;
using Map = sky::Recipe::Map;

TEST(Halo2SkyPieces, TemplateRecipes) {
  // The first four fields are the input, the rest what the recipe must hold. Rows are filled by
  // position, so the field order must match the table.
  struct Case {
    std::string template_;
    size_t maps;
    bool base;
    std::vector<std::array<float, 4>> constants;
    Map colour, detail, alpha;
    std::array<float, 2> colour_scale, detail_scale;
    tesk::Vec3 tint;
    bool additive;
  };
  const std::array<float, 2> one{1, 1};
  const tesk::Vec3 white{1, 1, 1};
  // Upper case in a name makes no difference. The records {2, 0, 0, 0} and {0, 3, 0, 0} give the
  // scale {2, 3}, while {2, 0, 0, 0} alone leaves it at {1, 1}. A tint with a zero component is
  // dropped for white.
  const std::vector<Case> table = {
      {"sky\\one_add_glow", 1, true, {}, Map::Base, Map::None, Map::None, one, one, white, true},
      {"sky\\one_add_glow", 1, false, {}, Map::First, Map::None, Map::None, one, one, white, true},
      {"additive\\one_glow", 1, true, {}, Map::Base, Map::None, Map::None, one, one, white, false},  // only the folder
      {"sky\\TWO_ALPHA_CLOUDS", 2, false, {{2, 0, 0, 0}, {0, 3, 0, 0}}, Map::First, Map::None, Map::Second, {2, 3}, one,
       white, false},
      {"sky\\two_alpha_clouds", 1, false, {{0.5f, 0.5f, 0, 0}}, Map::First, Map::None, Map::None, {0.5f, 0.5f}, one,
       white, false},
      {"sky\\two_alpha_clouds", 1, false, {{2, 0, 0, 0}}, Map::First, Map::None, Map::None, one, one, white, false},
      {"sky\\two_plus_two", 1, false, {}, Map::First, Map::None, Map::None, one, one, white, true},
      {"sky\\two_plus_two", 2, false, {}, Map::Second, Map::None, Map::First, one, one, white, true},
      {"sky\\add_illum_detail", 2, false, {{0.5f, 0.5f, 0, 0}, {4, 4, 0, 0}}, Map::First, Map::Second, Map::None, one,
       {4, 4}, white, true},
      {"sky\\add_illum_detail", 1, false, {{1, 1, 0, 0}, {1, 1, 0, 0}, {1, 1, 0, 0}, {1, 1, 0, 0}, {0.2f, 0.4f, 1, 0}},
       Map::First, Map::None, Map::None, one, one, {0.2f, 0.4f, 1}, true},
      {"sky\\add_illum_detail", 1, false, {{1, 1, 0, 0}, {1, 1, 0, 0}, {1, 1, 0, 0}, {1, 1, 0, 0}, {0, 0.4f, 1, 0}},
       Map::First, Map::None, Map::None, one, one, white, true},
      {"sky\\add_illum_detail", 1, false, {{1, 1, 0, 0}, {1, 1, 0, 0}, {1, 1, 0, 0}, {1, 1, 0, 0}, {1.5f, 1, 1, 0}},
       Map::First, Map::None, Map::None, one, {1.5f, 1}, white, true},  // the scan finds the fifth record
      {"sky/dome", 0, false, {}, Map::None, Map::None, Map::None, one, one, white, false},
  };
  for (const Case& c : table) {
    material::Shader s;
    s.template_ = c.template_;
    s.constants = c.constants;
    const sky::Recipe r = sky::recipe(s, c.maps, c.base);
    SCOPED_TRACE(c.template_ + " " + std::to_string(c.maps));
    EXPECT_EQ(r.colour, c.colour);
    EXPECT_EQ(r.detail, c.detail);
    EXPECT_EQ(r.alpha, c.alpha);
    EXPECT_EQ(r.colour_scale, c.colour_scale);
    EXPECT_EQ(r.detail_scale, c.detail_scale);
    EXPECT_EQ(r.tint, c.tint);
    EXPECT_EQ(r.additive, c.additive);
  }
}
