/*
 * Fixes the text form of the bake options, the fast preset, the parsing of game names and the rule
 * for printing floats. The text tests compare against one literal line, first whole and then by
 * fragments once optionals are set. That line relies on the float rule checked last, so a change
 * in number formatting shows up in both places.
 */
#include <gtest/gtest.h>

#include "core/text.h"
#include "scene/report/options.h"

namespace {

using tesk_bake::bake::report::Game;
using tesk_bake::bake::report::Options;

// Field names, their order and the defaults are all part of this line: adding an option to the
// text or changing a default means changing it here too. Absent optionals print as None, and whole
// floats keep their ".0".
constexpr const char* DEFAULT_TEXT =
    "Options { map: \"\", minimap: Options { resolution: 512, supersample: 3 }, shots: Options { presets: "
    "[Thumb, Wide, Uhd], pose: None, out_dir: None, timeout: 300s }, overbright: None, game: None, "
    "textures_max: 1024, sky_max: 1024, sky_out: None, source_exposure: 0.5, prop_lod: None, prop_budget: 0, "
    "lightmap_max: 2048, valorant_scale: 0.39370078, no_valorant_greybox: false, ow2_scale: 39.37008, "
    "ow2_light_scale: 40.0, halo2_scale: 97.536, swbf2_scale: 32.0, swbf2_mode: \"conquest\", reflex_props: "
    "true, reflex_prop_tris: 3000000, ground_cover: true, no_post: false, region: None, lightmap_atlas: 4096, "
    "probe_size: 128, probe_samples: 64, textures_legacy: false, normal_max: 1024, orm_max: 1024, "
    "emissive_max: 512, probe: None, player_half: [15.0, 28.0, 15.0], player_eye: 50.0, skin: 0.125, "
    "gravity: 800.0, collision_merge_angle: None, collision_spread: None, no_common: false }";

TEST(BakeOptions, DefaultTextIsTheFixedLine) {
  EXPECT_EQ(Options{}.text(), DEFAULT_TEXT);
  Options o;
  o.map = "maps/q3dm1.bsp";
  std::string want = DEFAULT_TEXT;
  // The 7 is the length of the quoted-empty map field being replaced. The search hits the first
  // field, as "minimap:" is followed by a nested block and not by quotes.
  want.replace(want.find("map: \"\""), 7, "map: \"maps/q3dm1.bsp\"");
  EXPECT_EQ(o.text(), want);
}

TEST(BakeOptions, TextOfSetOptionalsAndEscapes) {
  Options o;
  o.map = "a\"b\\c\n";
  o.overbright = 2;
  o.game = Game{Game::Csgo};
  o.sky_out = "/tmp/sky.png";
  o.prop_lod = 1;
  // The region holds doubles and the probe floats; both follow the same rule, so 1e20 and 1e-7
  // switch to exponent form inside the lists.
  o.region = std::array<double, 3>{1.0, -2.5, 1e20};
  o.probe = tesk::Vec3{0.5f, 1e-7f, 2.0f};
  o.collision_merge_angle = 5.0f;
  o.shots.presets = {tesk::ShotPreset::Wide};
  o.shots.pose = tesk_bake::shots::Pose{{1, 2, 3}, 90, -10, 0, 75, -1, tesk::CameraPurpose::Other};
  o.shots.out_dir = "out";
  std::string t = o.text();
  // Looking for fragments leaves the untouched options out of this check. Quotes, backslashes and
  // the newline in the map name must come out escaped.
  for (const char* part : {
           "map: \"a\\\"b\\\\c\\n\"",
           "overbright: Some(2)",
           "game: Some(Csgo)",
           "sky_out: Some(\"/tmp/sky.png\")",
           "prop_lod: Some(1)",
           "region: Some([1.0, -2.5, 1e20])",
           "probe: Some([0.5, 1e-7, 2.0])",
           "collision_merge_angle: Some(5.0)",
           "shots: Options { presets: [Wide], pose: Some(Pose { pos: [1.0, 2.0, 3.0], yaw: 90.0, pitch: -10.0, "
           "roll: 0.0, fov_x: 75.0, camera: -1, purpose: Other }), out_dir: Some(\"out\"), timeout: 300s }",
       })
    EXPECT_NE(t.find(part), std::string::npos) << part << "\n" << t;
}

TEST(BakeOptions, FastPresetChangesOnlyItsTable) {
  // Built by hand from the defaults, so comparing whole structs also catches a preset that touches
  // an option not set here.
  Options want;
  want.shots.presets.clear();
  want.no_post = true;
  want.textures_max = want.sky_max = want.normal_max = want.orm_max = want.emissive_max = 256;
  want.lightmap_max = 512;
  want.lightmap_atlas = 2048;
  want.probe_size = 32;
  want.probe_samples = 8;
  want.minimap.resolution = 0;
  Options got;
  tesk_bake::bake::report::make_fast(got);
  EXPECT_EQ(got, want);
  // The minimap resolution drops to 0, but its supersampling and the shot timeout keep their
  // defaults.
  EXPECT_EQ(got.minimap.supersample, 3u);
  EXPECT_EQ(got.shots.timeout.count(), 300);
}

TEST(BakeOptions, GameParseIsExactAndLowerCase) {
  struct Case {
    const char* text;
    std::optional<Game::Id> want;
  };
  for (const Case& c : {Case{"q3", Game::Q3}, Case{"urt", Game::Urt}, Case{"css", Game::Css},
                        Case{"csgo", Game::Csgo}, Case{"tf2", Game::Tf2}, Case{"hl2", Game::Hl2},
                        Case{"URT", std::nullopt}, Case{"Q3", std::nullopt}, Case{" q3", std::nullopt},
                        Case{"", std::nullopt}, Case{"q3a", std::nullopt}}) {
    auto g = Game::parse(c.text);
    // Stops the test when only one side has a value, which makes reading `*c.want` valid below.
    ASSERT_EQ(g.has_value(), c.want.has_value()) << c.text;
    if (g) {
      EXPECT_EQ(g->id, *c.want);
      // An accepted name must come back unchanged from `short_name`.
      EXPECT_EQ(g->short_name(), c.text);
    }
  }
}

TEST(BakeOptions, DebugFloatRule) {
  auto debug_f32 = [](float v) { return tesk::text::float_text(v); };
  auto debug_f64 = [](double v) { return tesk::text::float_text(v); };
  struct Case {
    float v;
    const char* want;
  };
  // Plain notation runs from 1e-4 up to just below 1e16; outside it an exponent is used, so 9.9e-5
  // and 1e16 mark the two edges. The digits are the shortest that read back as the same float,
  // padded with zeros: 123456789 prints as 123456790.0. Negative zero keeps its sign.
  for (const Case& c : {Case{800.0f, "800.0"}, Case{0.5f, "0.5"}, Case{0.39370078f, "0.39370078"},
                        Case{97.536f, "97.536"}, Case{0.0f, "0.0"}, Case{-0.0f, "-0.0"}, Case{1e-4f, "0.0001"},
                        Case{9.9e-5f, "9.9e-5"}, Case{1e-7f, "1e-7"}, Case{1e16f, "1e16"},
                        Case{1.5e16f, "1.5e16"}, Case{9.999999e15f, "9999999000000000.0"},
                        Case{123456789.0f, "123456790.0"}, Case{-2.5f, "-2.5"},
                        Case{std::numeric_limits<float>::infinity(), "inf"},
                        Case{-std::numeric_limits<float>::infinity(), "-inf"},
                        Case{std::numeric_limits<float>::quiet_NaN(), "NaN"}})
    EXPECT_EQ(debug_f32(c.v), c.want) << c.want;
  EXPECT_EQ(debug_f64(0.1), "0.1");
  EXPECT_EQ(debug_f64(1e300), "1e300");
  EXPECT_EQ(debug_f64(5e-324), "5e-324");
  // Widening 14.1f to double exposes its rounding error, so more digits are needed than for the
  // float itself. Converting before printing would therefore change the text.
  EXPECT_EQ(debug_f64(static_cast<double>(14.1f)), "14.100000381469727");
}

}  // namespace
