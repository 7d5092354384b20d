/*
 * Checks how light keys and BSP world lights turn into scene lights. Entities are made from key
 * text through the entity parser, while world lights are filled in field by field. Key text goes
 * through light_value and linear_light to a colour; light_styles_of pairs entities with world
 * lights by origin, and its result is handed to punctual_lights, which leaves out lights whose
 * pattern is dark. The tests share no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engines/source/lights/lights.h"

namespace tesk_bake::source::lights {
namespace {

RawEntity entity(const std::string& keys) { return q3::entities::parse("{" + keys + "}").at(0); }

TEST(SourceLights, LightValues) {
  // The count of numbers decides the form: one is a brightness on white, three are a colour with
  // brightness 1, four are both. Two or five give no value.
  const std::vector<std::pair<std::string, std::optional<std::array<float, 4>>>> cases = {
      {"200", std::array<float, 4>{255, 255, 255, 200}},
      {"1 2 3", std::array<float, 4>{1, 2, 3, 1}},
      {"1 x 2 3", std::array<float, 4>{1, 2, 3, 1}},  // the bad piece is skipped
      {"1 2 3 4", std::array<float, 4>{1, 2, 3, 4}},
      {"1 2", std::nullopt},
      {"1 2 3 4 5", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(light_value(entity("\"_light\" \"" + text + "\""), "_light"), want) << text;
  EXPECT_EQ(light_value(entity("\"classname\" \"light\""), "_light"), std::nullopt);
  // HDR keys win on HDR maps when their red is not negative, scaled by scaleHDR.
  const RawEntity e = entity("\"_light\" \"255 255 255 100\" \"_lightHDR\" \"255 0 0 10\" \"_lightscaleHDR\" \"2\"");
  // Without HDR neither the HDR colour nor its scale counts: 255/255 * 100 = 100. With HDR, red is
  // 255/255 * 10 * 2 = 20.
  EXPECT_EQ(linear_light(e, "_light", false), (tesk::Vec3{100, 100, 100}));
  EXPECT_EQ(linear_light(e, "_light", true), (tesk::Vec3{20, 0, 0}));
  const RawEntity off = entity("\"_light\" \"255 255 255 100\" \"_lightHDR\" \"-1 -1 -1 1\"");
  EXPECT_EQ(linear_light(off, "_light", true), (tesk::Vec3{100, 100, 100}));
}

TEST(SourceLights, StylesFromLightEntities) {
  bsp::Bsp map;
  bsp::WorldLight w;
  w.origin = {10, 20, 30};
  w.emit_type = 1;
  w.intensity = {255, 255, 255};
  for (int style : {40, 41, 5}) {
    w.style = style;
    map.worldlights.push_back(w);
  }
  const std::vector<RawEntity> ents = {
      entity("\"classname\" \"light\" \"origin\" \"10.4 20 30\" \"spawnflags\" \"1\""),
  };
  auto styles = light_styles_of(map, ents);
  EXPECT_EQ(styles[40], "a");
  EXPECT_EQ(styles[41], "a");
  EXPECT_EQ(styles[5], light_styles()[5]);  // only 32..62 come from entities
  // Of three lights that differ in style alone, the two whose pattern is now "a" give no light.
  EXPECT_EQ(punctual_lights(map, styles).size(), 1u);
  const std::vector<RawEntity> patterned = {entity("\"classname\" \"light_spot\" \"origin\" \"10 20 30\" \"pattern\" \" az \"")};
  EXPECT_EQ(light_styles_of(map, patterned)[40], "az");
  EXPECT_EQ(light_styles().size(), 64u);
  EXPECT_EQ(light_styles()[63], "a");
}

TEST(SourceLights, PunctualRadii) {
  struct Case {
    float c, l, q, radius;
    float want;
  };
  // Intensity 255: T = 255.
  const std::vector<Case> cases = {
      {0, 0, 1, 0, std::sqrt(255.0f)}, {0, 1, 0, 0, 255}, {0, 0, 0, 0, 16384}, {300, 0, 1, 0, 0},
      {0, 0, 0, 77, 77},             {0, 0, 1e-9f, 0, 16384},
  };
  for (const Case& c : cases) {
    bsp::WorldLight w;
    w.emit_type = 1;
    w.intensity = {255, 127.5f, 0};
    w.constant_attn = c.c, w.linear_attn = c.l, w.quadratic_attn = c.q, w.radius = c.radius;
    const auto p = punctual_of(w);
    ASSERT_TRUE(p);
    EXPECT_NEAR(p->radius, c.want, 1e-2f * std::max(1.0f, c.want)) << c.c << " " << c.l << " " << c.q;
    EXPECT_EQ(p->color, (tesk::Vec3{1, 0.5f, 0}));
  }
  bsp::WorldLight spot;
  spot.emit_type = 2;
  spot.intensity = {255, 255, 255};
  EXPECT_EQ(punctual_of(spot), std::nullopt);  // no direction
  spot.normal = {0, 0, -2};
  const auto p = punctual_of(spot);
  ASSERT_TRUE(p);
  // The direction is brought to length 1 and turned from z up to y up.
  EXPECT_EQ(std::get<tesk::LightShape::Spot>(p->shape.value).dir, (tesk::Vec3{0, -1, 0}));
  bsp::WorldLight dark;
  dark.emit_type = 1;
  EXPECT_EQ(punctual_of(dark), std::nullopt);
}

TEST(SourceLights, Sun) {
  // The separate pitch key wins over the 0 pitch in angles.
  const auto sun = sun_of(entity("\"_light\" \"255 255 255 200\" \"angles\" \"0 90 0\" \"pitch\" \"-90\""), false);
  ASSERT_TRUE(sun);
  EXPECT_NEAR(sun->direction.y, 1.0f, 1e-5f);  // straight up towards the sun
  EXPECT_EQ(sun->color, (tesk::Vec3{1, 1, 1}));
  EXPECT_FLOAT_EQ(sun->intensity, 200);
  const auto yawed = sun_of(entity("\"_light\" \"255 0 0 1\" \"angles\" \"0 90 0\""), false);
  ASSERT_TRUE(yawed);
  // Yaw 90 shines along +y, which is -z here; the stored direction points back towards the sun, so
  // z is +1.
  EXPECT_NEAR(yawed->direction.z, 1.0f, 1e-5f);
  EXPECT_EQ(sun_of(entity("\"angles\" \"0 0 0\""), false), std::nullopt);
  // A black colour gives no sun, even with a brightness of 100.
  EXPECT_EQ(sun_of(entity("\"_light\" \"0 0 0 100\""), false), std::nullopt);
}

}  // namespace
}  // namespace tesk_bake::source::lights
