/*
 * Checks the parsers of the --shots and --shots-pose values against tables of input texts. A row
 * that carries an error must make its parser throw tesk::Error with exactly that text; otherwise
 * the parsed result must match the expected values. Rows share no state, and the scoped trace
 * names the input that failed.
 */
#include <gtest/gtest.h>

#include "core/error.h"
#include "scene/report/shots.h"

namespace {

using tesk::ShotPreset;
namespace shots = tesk_bake::shots;

TEST(ShotSettings, PresetLists) {
  struct Case {
    const char* text;
    std::vector<ShotPreset> want;
    const char* error;
  };
  // Repeats collapse onto their first place and empty items vanish, so "uhd, thumb,uhd,," gives
  // Uhd, Thumb. "none" and "0" are accepted only as the whole list.
  const Case cases[] = {
      {"", {}, nullptr},
      {"  none ", {}, nullptr},
      {" 0\t", {}, nullptr},
      {"thumb", {ShotPreset::Thumb}, nullptr},
      {"uhd, thumb,uhd,,", {ShotPreset::Uhd, ShotPreset::Thumb}, nullptr},
      {" wide , thumb , wide", {ShotPreset::Wide, ShotPreset::Thumb}, nullptr},
      {",", {}, nullptr},
      {"Thumb", {}, "--shots \"Thumb\" is not one of thumb, wide, uhd or none"},
      {"thumb,none", {}, "--shots \"none\" is not one of thumb, wide, uhd or none"},
      {"thumb,0", {}, "--shots \"0\" is not one of thumb, wide, uhd or none"},
      {"other", {}, "--shots \"other\" is not one of thumb, wide, uhd or none"},
      {"wide,\"x\\", {}, "--shots \"\\\"x\\\\\" is not one of thumb, wide, uhd or none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.error) {
      try {
        shots::parse_presets(c.text);
        // Without this, a parser that accepts bad input would pass the row unnoticed.
        ADD_FAILURE() << "no error";
      } catch (const tesk::Error& e) {
        EXPECT_EQ(e.message(), c.error);
      }
    } else {
      EXPECT_EQ(shots::parse_presets(c.text), c.want);
    }
  }
}

TEST(ShotSettings, Poses) {
  struct Case {
    const char* text;
    std::vector<float> want;  // x, y, z, yaw, pitch, fov
    // Outermost message first, then its cause; empty when the text must parse.
    std::vector<std::string> chain;
  };
  // Five numbers leave fov at 100; 1 and 179 are accepted, 0.5 and 179.5 are not. "1,2,x,4"
  // reports the bad number although it also has too few fields.
  const Case cases[] = {
      {"1,2,3,4,5", {1, 2, 3, 4, 5, 100}, {}},
      {" 1 , 2,3 ,4,-5.5 , 179", {1, 2, 3, 4, -5.5f, 179}, {}},
      {"+1,1e2,0,0,0,1", {1, 100, 0, 0, 0, 1}, {}},
      {"1,2,3,4,5,179.5", {}, {"--shots-pose \"1,2,3,4,5,179.5\" is out of range"}},
      {"1,2,3,4,5,0.5", {}, {"--shots-pose \"1,2,3,4,5,0.5\" is out of range"}},
      {"1,2,3,4,inf", {}, {"--shots-pose \"1,2,3,4,inf\" is out of range"}},
      {"nan,2,3,4,5", {}, {"--shots-pose \"nan,2,3,4,5\" is out of range"}},
      {"1,2,3,4,5,nan", {}, {"--shots-pose \"1,2,3,4,5,nan\" is out of range"}},
      {"1,2,3,4", {}, {"--shots-pose takes x,y,z,yaw,pitch[,fov]"}},
      {"1,2,3,4,5,6,7", {}, {"--shots-pose takes x,y,z,yaw,pitch[,fov]"}},
      {"1,,3,4,5", {}, {"--shots-pose \"1,,3,4,5\"", "cannot parse float from empty string"}},
      {"1,2,x,4", {}, {"--shots-pose \"1,2,x,4\"", "invalid float literal"}},
      {"", {}, {"--shots-pose \"\"", "cannot parse float from empty string"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    if (!c.chain.empty()) {
      try {
        shots::parse_pose(c.text);
        ADD_FAILURE() << "no error";
      } catch (const tesk::Error& e) {
        EXPECT_EQ(e.chain(), c.chain);
      }
      // Error rows leave want empty, so the indexing below must not be reached.
      continue;
    }
    shots::Pose p = shots::parse_pose(c.text);
    EXPECT_EQ(p.pos, (tesk::Vec3{c.want[0], c.want[1], c.want[2]}));
    EXPECT_EQ(p.yaw, c.want[3]);
    EXPECT_EQ(p.pitch, c.want[4]);
    EXPECT_EQ(p.fov_x, c.want[5]);
    // The text has no field for these three, so they must keep fixed values.
    EXPECT_EQ(p.roll, 0.0f);
    EXPECT_EQ(p.camera, -1);
    EXPECT_EQ(p.purpose, tesk::CameraPurpose::Other);
  }
}

}  // namespace
