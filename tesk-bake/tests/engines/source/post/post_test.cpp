/*
 * Feeds short entity texts through the entity parser and then through tonemap_of or fog_of, so
 * each expectation covers parsing and interpretation together. Tone-mapping cases compare the
 * whole struct, which makes a field changed by mistake fail just like one that was missed. Fog
 * cases compare single fields, since decoded colours need a tolerance. An empty optional is a
 * result in its own right: it means that no controller gave usable settings.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engines/source/post/post.h"

namespace tesk_bake::source::post {
namespace {

using q3::entities::parse;

TEST(SourcePost, Tonemap) {
  const Tonemap defaults;
  Tonemap max4;
  max4.exposure_max = 4;
  Tonemap later;
  later.bloom_exponent = 3;
  // The text gives OnMapSpawn twice, 9 and then 0.25. The key map holds the last value, 0.25,
  // which is applied first; the displaced 9 follows and wins.
  later.bloom_scale = 9;  // the key map is read before the displaced earlier values
  later.scale = 2;
  struct Case {
    const char* what;
    std::string text;
    std::optional<Tonemap> want;
  };
  // Names match without regard to case or surrounding blanks, and an output splits at commas or at
  // the 0x1b byte. The "0" stands in its own literal because a hex escape would otherwise swallow
  // it as a further digit.
  const std::vector<Case> cases = {
      {"no controller", R"({"classname" "logic_auto" "OnMapSpawn" "tonemap,SetAutoExposureMax,4"})", std::nullopt},
      {"an unnamed controller keeps the defaults",
       R"({"classname" "env_tonemap_controller"} {"classname" "logic_auto" "OnMapSpawn" "tonemap,SetAutoExposureMax,4"})",
       defaults},
      {"commas", R"({"classname" "env_tonemap_controller" "targetname" " Tonemap "}
                    {"classname" "logic_auto" "OnMapSpawn" "tonemap,SetAutoExposureMax,4,0,-1"})",
       max4},
      {"escapes", "{\"classname\" \"env_tonemap_controller\" \"targetname\" \"Tonemap\"}"
                  "{\"classname\" \"logic_auto\" \"OnMapSpawn\" \"TONEMAP\x1bSetAutoExposureMax\x1b 4 \x1b" "0\"}",
       max4},
      {"not a number, too few parts, other targets and senders change nothing",
       R"({"classname" "env_tonemap_controller" "targetname" "tonemap"}
          {"classname" "logic_auto" "OnMapSpawn" "tonemap,SetBloomScale,high" "OnMapSpawn2" "tonemap,SetBloomScale"
           "OnMapSpawn3" "other,SetBloomScale,2" "Output" "tonemap,SetBloomScale,2"}
          {"classname" "logic_relay" "OnTrigger" "tonemap,SetBloomScale,2"})",
       defaults},
      {"later outputs win; repeated keys count; every field reads",
       R"({"classname" "env_tonemap_controller" "targetname" "tm"}
          {"classname" "logic_auto" "OnMapSpawn" "tm,SetBloomScale,9" "OnMapSpawn" "tm,SetBloomScale,0.25"
           "OnA" "tm,SetBloomExponent,3" "OnB" "tm,SetTonemapScale,2"})",
       later},
  };
  for (const Case& c : cases) EXPECT_EQ(tonemap_of(parse(c.text)), c.want) << c.what;

  // Covers the two fields that the table leaves at their defaults.
  Tonemap all;
  all.exposure_min = 0.1f;
  all.rate = 7;
  EXPECT_EQ(tonemap_of(parse(R"({"classname" "env_tonemap_controller" "targetname" "tm"}
      {"classname" "logic_auto" "OnX" "tm,SetAutoExposureMin,0.1" "OnY" "tm,SetTonemapRate,7"})")),
            all);
}

TEST(SourcePost, Fog) {
  // Appends keys to a controller that is already enabled, so a failure comes from those keys
  // alone.
  const auto fog = [](const std::string& keys, bool hdr = false) {
    return fog_of(parse("{\"classname\" \"env_fog_controller\" \"fogenable\" \"1\" " + keys + "}"), hdr);
  };
  // Passed over when disabled; no retry after a bad first enabled one.
  const auto second = fog_of(parse(R"({"classname" "env_fog_controller" "fogenable" "0" "fogstart" "1" "fogend" "2"}
      {"classname" "env_fog_controller" "fogenable" " 1 " "fogstart" "10" "fogend" "20" "fogmaxdensity" "1.5"})"),
                             false);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->start, 10);
  EXPECT_EQ(second->end, 20);
  // The text asks for 1.5, which is clamped to 1; with no fogcolor the colour is white.
  EXPECT_EQ(second->max_density, 1);
  EXPECT_EQ(second->colour, (std::array<float, 3>{1, 1, 1}));
  // Equal start and end leave no range to fade over, and the valid second controller is not used
  // instead.
  EXPECT_FALSE(fog_of(parse(R"({"classname" "env_fog_controller" "fogenable" "1" "fogstart" "500" "fogend" "500"}
      {"classname" "env_fog_controller" "fogenable" "1" "fogstart" "1" "fogend" "2"})"),
                      false));
  // A range needs two finite numbers: "nan" is refused although common float parsers accept it.
  for (const char* bad : {R"("fogstart" "x" "fogend" "2")", R"("fogend" "2")", R"("fogstart" "nan" "fogend" "2")"})
    EXPECT_FALSE(fog(bad)) << bad;

  // The "x" is skipped and the first three numbers count, so each channel is 128/255, about 0.502,
  // which decodes from sRGB to 0.2158. The scale of 2 has no effect without HDR.
  const auto grey = fog(R"("fogstart" "0" "fogend" "100" "fogcolor" "128 x 128 128 9" "HDRColorScale" "2")");
  ASSERT_TRUE(grey);
  for (float c : grey->colour) EXPECT_NEAR(c, 0.2158f, 1e-4f);
  EXPECT_EQ(grey->max_density, 1);
  // The HDR scale applies after decoding: 2 * 0.2158 is about 0.43, where doubling 128 first would
  // give nearly 1.
  const auto bright = fog(R"("fogstart" "0" "fogend" "100" "fogcolor" "128 128 128" "HDRColorScale" "2")", true);
  ASSERT_TRUE(bright);
  for (float c : bright->colour) EXPECT_NEAR(c, 2 * 0.2158f, 2e-4f);
  // Values out of range are clamped: 300 to 1, -5 to 0 and the density of -1 to 0.
  const auto odd = fog(R"("fogstart" "0" "fogend" "1" "fogcolor" "300 -5 128" "fogmaxdensity" "-1")");
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->colour[0], 1);
  EXPECT_EQ(odd->colour[1], 0);
  EXPECT_EQ(odd->max_density, 0);
  // Two numbers do not make a colour, so white is used rather than the black they hint at.
  const auto two = fog(R"("fogstart" "0" "fogend" "1" "fogcolor" "0 0")");
  ASSERT_TRUE(two);
  EXPECT_EQ(two->colour, (std::array<float, 3>{1, 1, 1}));
}

}  // namespace
}  // namespace tesk_bake::source::post
