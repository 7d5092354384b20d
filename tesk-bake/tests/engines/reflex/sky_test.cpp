/*
 * Checks the procedural sky in three steps: settings read from a WorldSpawn entity, the cube
 * rendered from them, and the size at which a stored cube is handed out. The cube is compared with
 * numbers printed by a separate Python script, so a mistake in the C++ formula can't confirm
 * itself.
 */
#include "engines/reflex/sky/sky.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

#include "core/error.h"
#include "support/pillow.h"

namespace {

using namespace tesk_bake::reflex;
namespace py = tesk_bake::testing;

// The property lines go straight under the entity, so callers must indent each by two tabs and end
// it with a newline.
map::Entity worldspawn(const std::string& props) { return map::parse("global\n\tentity\n\t\ttype WorldSpawn\n" + props).entities.at(0); }

void near3(const sky::Rgb& got, const sky::Rgb& want, float tol = 1e-6f) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], tol) << i;
}

TEST(ReflexSky, SettingsFromTheWorldSpawn) {
  const sky::SkyParams defaults = sky::SkyParams::of(std::nullopt);
  near3(defaults.top, {0.2f, 0.36f, 0.62f});
  EXPECT_EQ(defaults.time_of_day, 13);

  // Keys match in any letter case. The two skyTopColor lines differ in case and value, to show
  // that a later duplicate is ignored.
  const auto e = worldspawn(
      "\t\tColourXRGB32 SKY.SKYTOPCOLOR ff808080\n\t\tColourXRGB32 sky.skyTopColor 00ffffff\n"
      "\t\tString32 sky.skyHorizonColor ff808080\n\t\tFloat sky.skyHorizonColorIntensity 2\n"
      "\t\tColourARGB32 sky.skyBottomColor 00808080\n\t\tFloat sky.skyBottomColorIntensity -1\n"
      "\t\tColourARGB32 sky.suncolor 12ff0000\n\t\tInt32 sky.timeofday 7\n\t\tFloat sky.skyangle 90\n"
      "\t\tString32 sky.sunSharpness 3\n\t\tFloat sky.sunIntensitySize 4\n");
  const auto p = sky::SkyParams::of(e);
  // The sRGB curve applied by hand: 128 / 255 = 0.502 becomes about 0.216 in linear light.
  const float grey = std::pow((128 / 255.0f + 0.055f) / 1.055f, 2.4f);
  near3(p.top, {grey, grey, grey});                    // the first match; the top byte ignored
  near3(p.horizon, {0.62f * 2, 0.7f * 2, 0.8f * 2});   // text colour: the default, still scaled
  near3(p.bottom, {0, 0, 0});                          // negative intensity
  near3(p.sun_colour, {1, 0, 0});
  // Integers are accepted where a setting is a number, as this key is an Int32.
  EXPECT_EQ(p.time_of_day, 7);
  EXPECT_EQ(p.sky_angle, 90);
  EXPECT_EQ(p.sun_sharpness, 8);  // text leaves the default
  EXPECT_EQ(p.sun_size, 4);
  // A NaN intensity counts as zero, so it can't spread into the cube. With neither key present,
  // the default colour passes through unscaled.
  near3(sky::scaled(worldspawn("\t\tFloat i nan\n"), "c", "i", {1, 1, 1}), {0, 0, 0});
  near3(sky::scaled(worldspawn(""), "c", "i", {1, 2, 3}), {1, 2, 3});
}

// The script prints one number per line into a temporary file. A failed run is only recorded here;
// the size check in the caller then stops the test before short data is indexed.
std::vector<double> reference(uint32_t n, float time, float angle, float sharp, float size) {
  const auto out = py::temp_path("tesk_reflex_sky_");
  FILE* o = std::fopen(out.c_str(), "w");
  // The child gets a duplicate descriptor, so `o` remains this function's own to close.
  const int status = py::run_python({py::PYTHON, TESK_REFLEX_SKY_PY, std::to_string(n), std::to_string(time),
                                     std::to_string(angle), std::to_string(sharp), std::to_string(size)},
                                    dup(fileno(o)));
  std::fclose(o);
  EXPECT_EQ(status, 0);
  std::vector<double> values;
  std::ifstream f(out);
  for (std::string line; std::getline(f, line);) values.push_back(std::stod(line));
  std::filesystem::remove(out);
  return values;
}

TEST(ReflexSky, CubeAgainstAnIndependentEvaluation) {
  struct Case {
    float time, angle, sharp, size;
  } cases[] = {{13, 0, 8, 8}, {6, 0, 8, 8}, {13, 90, 2, 8}, {9, 45, 1, 30}};
  for (const auto& c : cases) {
    sky::SkyParams p;
    p.time_of_day = c.time, p.sky_angle = c.angle, p.sun_sharpness = c.sharp, p.sun_size = c.size;
    const auto cube = p.cube(8);
    const auto want = reference(8, c.time, c.angle, c.sharp, c.size);
    ASSERT_EQ(want.size(), 6u * 64 * 3);
    ASSERT_EQ(cube.size, 8u);
    // Each face is 8 × 8 texels of 3 channels, 192 values, and the script lists the faces one
    // after another; face 2 starts at 384.
    for (size_t f = 0; f < 6; ++f)
      for (size_t i = 0; i < 64 * 3; ++i) EXPECT_NEAR(cube.faces[f][i], want[f * 192 + i], 1e-5) << c.time << " " << f << " " << i;
  }
}

TEST(ReflexSky, LoadHalvesToTheLimit) {
  sky::Sky s;
  // Before a cube is set, pick refuses and load throws an error that names the map.
  EXPECT_FALSE(s.pick(true, "x"));
  try {
    s.load("dm1", 0);
    ADD_FAILURE();
  } catch (const tesk::Error& e) {
    EXPECT_EQ(e.message(), "dm1: no sky was rendered for this map");
  }
  s.cube = sky::SkyParams{}.cube(128);
  // The size is halved until it fits: 128 is over 100, so 64 is returned, and limit 3 goes down to
  // 2. Limit 0 means no limit, and a limit above 128 doesn't enlarge the cube.
  const std::pair<uint32_t, uint32_t> cases[] = {{100, 64}, {0, 128}, {128, 128}, {500, 128}, {1, 1}, {3, 2}};
  for (auto [limit, size] : cases) EXPECT_EQ(s.load("dm1", limit).size, size) << limit;
  EXPECT_EQ(s.load("dm1", 0), *s.cube);
}

}  // namespace
