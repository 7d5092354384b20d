// Source 2 lights over entity tables: which entities become lights, the cone rules,
// direct-light modes and shadow channels, candela by brightness units, colours,
// directions, ranges and origins.
#include "engines/source2/scene/lights/lights.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <numbers>

namespace tesk_bake::source2 {
namespace {

using entities::RawEntity;
constexpr double PI = std::numbers::pi;

// The comparator has to be std::less<> because the map is moved straight into RawEntity::keys, and
// maps with different comparators are different types.
RawEntity ent(std::map<std::string, std::string, std::less<>> keys) {
  RawEntity e;
  e.keys = std::move(keys);
  return e;
}

// One light from `keys` (classname light_omni unless given), or none.
std::optional<tesk::PunctualLight> one(std::map<std::string, std::string, std::less<>> keys) {
  // emplace does nothing when the key is present, so a classname given by the caller wins over the
  // omni default.
  keys.emplace("classname", "light_omni");
  std::vector<tesk::PunctualLight> l = lights::load({ent(std::move(keys))});
  if (l.empty()) return std::nullopt;
  return l.at(0);
}

// Text is trimmed and then compared exactly: " 0 " disables a light while "00" and "false" leave
// it on. An origin needs three numbers, with words between them skipped, so "1 2" drops the light
// and "1 2 x 3" keeps it. Brightness must come out finite and above zero, but unreadable text such
// as "bright" falls back to a default and the light stays.
TEST(Lights, WhichEntitiesBecomeLights) {
  struct Case {
    std::map<std::string, std::string, std::less<>> keys;
    bool kept;
  } cases[] = {
      {{{"classname", "light_omni"}}, true},
      {{{"classname", "light_spot"}}, true},
      {{{"classname", "light_barn"}}, true},
      {{{"classname", "light_rect"}}, true},
      {{{"classname", "light_omni2"}}, true},
      {{{"classname", "light_ortho"}}, true},
      {{{"classname", "light_environment"}}, false},
      {{{"classname", "Light_Omni"}}, false},
      {{{"enabled", " 0 "}}, false},
      {{{"enabled", "00"}}, true},
      {{{"enabled", "false"}}, true},
      {{{"directlight", "0"}}, false},
      {{{"directlight", "7"}}, true},
      {{{"directlight", "0"}, {"bakedshadowindex", "1"}}, true},
      {{{"origin", "1 2"}}, false},
      {{{"origin", "1 2 x 3"}}, true},
      {{{"brightness", "0"}}, false},
      {{{"brightness", "-2"}}, false},
      {{{"brightness", "inf"}}, false},
      {{{"brightness", "nan"}}, false},
      {{{"brightness", "bright"}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.keys));
    auto keys = c.keys;
    // Only the rows without a classname get light_omni here; those rows test a single key each.
    keys.emplace("classname", "light_omni");
    EXPECT_EQ(lights::load({ent(keys)}).size(), c.kept ? 1u : 0u);
  }
  // Entity order, others skipped.
  auto l = lights::load({ent({{"classname", "light_omni"}, {"origin", "1 0 0"}}), ent({{"classname", "info_target"}}),
                         ent({{"classname", "light_spot"}, {"origin", "2 0 0"}})});
  // A fatal assert, since the two lines below would index past the end of a shorter list.
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0].pos.x, 1);
  EXPECT_EQ(l[1].pos.x, 2);
}

// An angle that is missing is derived from the other one: outer 90 gives inner 45, and inner 40
// gives outer 80. A doubled angle is capped, so inner 100 gives 179 and not 200, and is still a
// cone. An outer angle written as 179 or more turns an omni into a point light, even with an inner
// angle beside it. The innerconeangle spelling is read when inner_angle is absent or not a number.
TEST(Lights, ConeRules) {
  struct Case {
    const char* cls;
    std::map<std::string, std::string, std::less<>> keys;
    std::optional<std::pair<float, float>> cone;  // full inner and outer angles; none: a point light
  } cases[] = {
      {"light_spot", {}, std::pair{30.0f, 45.0f}},
      {"light_barn", {}, std::pair{30.0f, 45.0f}},
      {"light_rect", {}, std::nullopt},
      {"light_omni", {{"outer_angle", "90"}}, std::pair{45.0f, 90.0f}},
      {"light_omni", {{"outer_angle", "179"}}, std::nullopt},
      {"light_omni", {{"outer_angle", "180"}, {"inner_angle", "20"}}, std::nullopt},
      {"light_omni", {{"inner_angle", "100"}}, std::pair{100.0f, 179.0f}},
      {"light_omni", {{"inner_angle", "40"}}, std::pair{40.0f, 80.0f}},
      {"light_omni", {{"innerconeangle", "10"}, {"outerconeangle", "60"}}, std::pair{10.0f, 60.0f}},
      {"light_omni", {{"inner_angle", "x"}, {"innerconeangle", "12"}, {"outer_angle", "50"}}, std::pair{12.0f, 50.0f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.cls << " " << testing::PrintToString(c.keys));
    auto keys = c.keys;
    // Assignment, unlike the emplace in one(), so the class column always decides.
    keys["classname"] = c.cls;
    auto l = one(keys);
    ASSERT_TRUE(l);
    if (!c.cone) {
      EXPECT_TRUE(std::holds_alternative<tesk::LightShape::Point>(l->shape.value));
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<tesk::LightShape::Spot>(l->shape.value));
    const auto& s = std::get<tesk::LightShape::Spot>(l->shape.value);
    // The table holds full angles in degrees and the shape holds cosines of half angles, hence 360
    // and not 180: a full 45 is cos(22.5°), about 0.924.
    EXPECT_NEAR(s.inner_cos, std::cos(c.cone->first * PI / 360), 1e-6);
    EXPECT_NEAR(s.outer_cos, std::cos(c.cone->second * PI / 360), 1e-6);
  }
}

// A bakedshadowindex of zero or more forces mode 3 whatever the class, but it becomes a channel
// only when in range: 2 and 0 do, 5 gives mode 3 with no channel. With -1 the index is ignored and
// directlight decides. A directlight that is unknown or unreadable falls back to the class: 1 for
// light_omni, 2 for light_rect, light_omni2 and light_barn.
TEST(Lights, ModesAndShadowChannels) {
  struct Case {
    std::map<std::string, std::string, std::less<>> keys;
    uint8_t mode;
    std::optional<uint8_t> channel;
  } cases[] = {
      {{{"classname", "light_omni"}}, 1, std::nullopt},
      {{{"classname", "light_rect"}}, 2, std::nullopt},
      {{{"classname", "light_omni2"}}, 2, std::nullopt},
      {{{"classname", "light_omni"}, {"bakedshadowindex", "2"}}, 3, 2},
      {{{"classname", "light_omni"}, {"bakedshadowindex", "5"}}, 3, std::nullopt},
      {{{"classname", "light_omni"}, {"bakedshadowindex", "-1"}, {"directlight", "2"}}, 2, std::nullopt},
      {{{"classname", "light_omni"}, {"bakedshadowindex", "+0"}}, 3, 0},
      {{{"classname", "light_omni"}, {"directlight", "7"}}, 1, std::nullopt},
      {{{"classname", "light_barn"}, {"directlight", "x"}}, 2, std::nullopt},
      {{{"classname", "light_omni"}, {"directlight", " 3 "}}, 3, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.keys));
    EXPECT_EQ(lights::direct_light(ent(c.keys)), c.mode);
    auto l = lights::load({ent(c.keys)});
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0].shadow_channel, c.channel);
    // Modes 1 and 3 count as baked; mode 2 is kept in the list with the flag off.
    EXPECT_EQ(l[0].baked, c.mode == 1 || c.mode == 3);
    EXPECT_TRUE(std::holds_alternative<tesk::Falloff::Smooth>(l[0].falloff.value));
  }
}

TEST(Lights, CandelaByBrightnessUnits) {
  // Solid angle of a cone with a 22.5° half angle: 2π(1 − 0.9239), about 0.478 steradians. Lumens
  // divided by it give candela.
  const double spot = 2 * PI * (1 - std::cos(22.5 * PI / 180));
  struct Case {
    std::map<std::string, std::string, std::less<>> keys;
    // Half angle in radians handed to candela(). PI stands for a whole sphere, as 2π(1 − cos π) is
    // 4π.
    double half;
    double want;
  } cases[] = {
      {{{"brightness_units", "1"}}, PI, 224 / (4 * PI)},
      {{{"brightness_units", "1"}, {"brightness_lumens", "100"}, {"brightnessscale", "2"}}, 22.5 * PI / 180, 200 / spot},
      {{{"brightness_units", "1"}}, 0, 224 / 0.001},
      {{{"brightness_units", "0"}, {"brightness_legacy", "3"}, {"brightness", "5"}}, PI, 3},
      {{{"brightness_units", "0"}, {"brightness", "5"}}, PI, 5},
      {{{"brightness_units", "0"}, {"brightnessscale", "4"}}, PI, 4},
      {{{"brightness_units", "2"}, {"brightness_candelas", "7"}}, PI, 7},
      {{{"brightness_units", "2"}, {"brightness", "9"}}, PI, 1},
      {{{"brightness_units", "3"}, {"brightness_nits", "10"}, {"luminaire_size", "2"}}, PI, 40},
      {{{"brightness_units", "3"}, {"luminaire_size", "0"}}, PI, 1e-6},
      {{{"brightness", "6"}}, PI, 6},
      {{{"brightness_units", "9"}, {"brightness", "6"}}, PI, 6},
      {{{"classname", "light_rect"}, {"brightness", "6"}}, PI, 224 / (4 * PI)},
  };
  // Each unit reads its own key: with units 2 a plain brightness of 9 is ignored and the default 1
  // remains. Nits scale with the square of the luminaire size, 10 · 2 · 2 = 40. A zero half angle
  // divides by 0.001 instead of zero, and a zero luminaire size still yields 1e-6. With no units,
  // or unknown ones, an omni takes brightness as it is, while a light_rect works in lumens.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.keys));
    auto keys = c.keys;
    keys.emplace("classname", "light_omni");
    // The tolerance is relative because the wanted values run from 1e-6 to 224000, too wide for
    // one absolute bound.
    EXPECT_NEAR(lights::candela(ent(keys), c.half), c.want, c.want * 1e-5);
  }
  // The same value as the first row, written as a literal so that it doesn't rest on the formula
  // used in the table.
  EXPECT_NEAR(lights::candela(ent({{"brightness_units", "1"}}), PI), 17.83, 0.005);
  // A spot light's lumens spread over its 45° cone.
  auto l = one({{"classname", "light_spot"}, {"brightness_units", "1"}});
  // About 468 candela, against 17.8 for the same 224 lumens over a sphere.
  EXPECT_NEAR(l->intensity, 224 / spot, 224 / spot * 1e-5);
  // An outer angle of 180 keeps the point light's 4π.
  EXPECT_NEAR(one({{"brightness_units", "1"}, {"outer_angle", "180"}})->intensity, 224 / (4 * PI), 1e-4);
}

// Colours are turned from sRGB to linear. A largest component above 1 means a 0 to 255 scale, so
// 128 becomes 0.502 and then 0.216, and the 2 in "2 0 -5" becomes 0.0078 and then 0.0006.
// Components outside the scale are clamped, and fewer than three numbers give white.
TEST(Lights, ColoursPositionsDirectionsAndRanges) {
  struct ColourCase {
    const char* text;
    tesk::Vec3 want;
  } colours[] = {
      {"255 128 0 200", {1, 0.2158605f, 0}},
      {"0.5 0.5 0.5", {0.2140411f, 0.2140411f, 0.2140411f}},
      {"1 1", {1, 1, 1}},
      {"2 0 -5", {0.00060706f, 0, 0}},
      {"300 0 0", {1, 0, 0}},
  };
  for (const ColourCase& c : colours) {
    SCOPED_TRACE(c.text);
    tesk::Vec3 got = one({{"color", c.text}})->color;
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], c.want[k], 1e-6);
  }
  EXPECT_EQ(one({})->color, (tesk::Vec3{1, 1, 1}));

  // Level axes are (x, z, -y) of the Source 2 ones, so 1 2 3 becomes 1 3 -2.
  EXPECT_EQ(one({{"origin", "1 2 3"}})->pos, (tesk::Vec3{1, 3, -2}));
  EXPECT_EQ(one({})->pos, (tesk::Vec3{}));

  struct DirCase {
    const char* angles;
    tesk::Vec3 want;
  } dirs[] = {
      {"0 0 0", {1, 0, 0}},
      {"0 90 0", {0, 0, -1}},     // Source 2 +y is level -z
      {"90 0 0", {0, -1, 0}},     // pitched down
      {"-90 0 45", {0, 1, 0}},    // roll ignored
      {"45", {1, 0, 0}},          // fewer than two numbers
      {"0 180", {-1, 0, 0}},
  };
  for (const DirCase& c : dirs) {
    SCOPED_TRACE(c.angles);
    // The class must be light_spot: the direction is read from the Spot shape, and std::get throws
    // on a point light.
    auto l = one({{"classname", "light_spot"}, {"angles", c.angles}});
    const tesk::Vec3 d = std::get<tesk::LightShape::Spot>(l->shape.value).dir;
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(d[k], c.want[k], 1e-6);
  }

  // Readable ranges are raised to at least 1, which covers 0.25 and -5; unreadable text gives the
  // same 512 as a missing key.
  struct RangeCase {
    const char* text;
    float want;
  } ranges[] = {{"0.25", 1}, {"far", 512}, {" 300 ", 300}, {"-5", 1}};
  for (const RangeCase& c : ranges) EXPECT_EQ(one({{"range", c.text}})->radius, c.want) << c.text;
  EXPECT_EQ(one({})->radius, 512);
}

TEST(Lights, I64Of) {
  // Key c is one past INT64_MAX and must fail, not wrap or saturate, while b is exactly INT64_MIN
  // and must parse. One leading sign is accepted, so "+-1" and a lone "-" are refused.
  const RawEntity e = ent({{"a", " +12 "}, {"b", "-9223372036854775808"}, {"c", "9223372036854775808"}, {"d", "1.5"},
                           {"e", "+-1"}, {"f", ""}, {"g", "-"}});
  EXPECT_EQ(lights::i64_of(e, "a"), 12);
  EXPECT_EQ(lights::i64_of(e, "b"), INT64_MIN);
  // An absent key answers like a malformed one, so callers can't tell the two apart.
  for (const char* k : {"c", "d", "e", "f", "g", "none"}) EXPECT_EQ(lights::i64_of(e, k), std::nullopt) << k;
}

}  // namespace
}  // namespace tesk_bake::source2
