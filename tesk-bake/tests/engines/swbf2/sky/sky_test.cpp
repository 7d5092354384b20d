/*
 * Checks how a sky chunk is read, how fog distances are scaled, how a sky is looked up by name and
 * size, and how the cube's six faces are painted from a dome, an ambient colour and the ground.
 * The painting tests read texels through one helper and work out the expected colour from the
 * texel's direction. The last test recomputes a whole cube in Python with numpy, so it needs
 * python3 and numpy on the machine.
 */
#include "engines/swbf2/sky/sky.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "../writers.h"
#include "core/error.h"

using namespace tesk_bake::swbf2;
using namespace swbf2_test;
namespace cubemap = tesk_bake::cubemap;

namespace {

// Skips the chunk's 8-byte header and hands over the payload together with the offset it started
// at.
sky::Sky read(const std::string& c) { return sky::read({bytes(c).subspan(8), 8, ucfb::kind_of("sky_")}); }

// Faces are stored row by row with three floats a texel: at size 16, column 1 of row 2 starts at
// float (2 * 16 + 1) * 3 = 99.
tesk::Vec3 texel(const cubemap::Cube& c, uint32_t face, uint32_t i, uint32_t j) {
  const float* p = c.faces[face].data() + (size_t(j) * c.size + i) * 3;
  return {p[0], p[1], p[2]};
}

// The texel direction is not of unit length, so it is divided by its length first. The result is
// the sine of the angle above the horizon.
float direction_y(uint32_t face, uint32_t i, uint32_t j, uint32_t n) {
  const tesk::Vec3 d = cubemap::texel_direction(face, i, j, n);
  return d.y / tesk::length(d);
}

}  // namespace

TEST(Swbf2Sky, Reads) {
  // The chunk holds two DomeInfo blocks, and the first one's angle of 90 must win over the later
  // 45. An ambient of 255 comes out as 1, the texture name is lowered, and FarSceneRange has one
  // number where two are needed, so it stays unset.
  const auto s = read(named("sky_", "tat2",
                            data("DomeInfo", {}) + scop(text_data("Texture", "Sky_Dome") + data("Angle", {90}) +
                                                        data("Ambient", {255, 0, 0})) +
                                data("DomeInfo", {}) + scop(data("Angle", {45})) + data("SkyInfo", {}) +
                                scop(data("FogColor", {0.5f, 0.5f, 0.5f}) + data("FogRange", {10, 250}) +
                                     data("NearSceneRange", {1, 2}) + data("FarSceneRange", {3}))));
  EXPECT_EQ(s.name, "tat2");
  EXPECT_EQ(s.dome_texture, "sky_dome");
  EXPECT_EQ(s.dome_angle, 90);
  EXPECT_EQ(s.ambient, (tesk::Vec3{1, 0, 0}));
  EXPECT_EQ(s.fog_colour, (tesk::Vec3{0.5f, 0.5f, 0.5f}));
  EXPECT_EQ(s.fog_range, (std::array<float, 2>{10, 250}));
  EXPECT_EQ(s.near_scene_range, (std::array<float, 2>{1, 2}));
  EXPECT_FALSE(s.far_scene_range);
  const auto empty = read(chunk("sky_", ""));
  EXPECT_EQ(empty.name, "");
  EXPECT_FALSE(empty.dome_texture || empty.ambient || empty.fog_colour || empty.fog_range);
}

TEST(Swbf2Sky, Fog) {
  sky::Sky s;
  s.fog_range = {10, 250};
  EXPECT_FALSE(sky::fog(s, 32)) << "no colour";
  s.fog_colour = tesk::Vec3{1, 1, 1};
  // Metres times the scale: 10 * 32 and 250 * 32.
  EXPECT_EQ(sky::fog(s, 32), (std::array<float, 2>{320, 8000}));
  // A range whose start equals its end has no width to fade over and gives no fog, just as a
  // missing range does.
  s.fog_range = {100, 100};
  EXPECT_FALSE(sky::fog(s, 32));
  s.fog_range.reset();
  EXPECT_FALSE(sky::fog(s, 32));
}

TEST(Swbf2Sky, LoadByNameAndLimit) {
  sky::Skies skies;
  skies.name = "tat2";
  skies.cube = sky::cube({}, nullptr, sky::DEFAULT_GROUND, sky::CUBE_SIZE);
  // The name is matched without regard to case, and a limit of 0 leaves the size alone.
  EXPECT_EQ(skies.load("TAT2", 0).size, 256u);
  EXPECT_EQ(skies.load("tat2", 256).size, 256u);
  // 256 is halved until it fits: 128 is still above 100, so 64 is returned.
  EXPECT_EQ(skies.load("tat2", 100).size, 64u);
  EXPECT_FALSE(skies.pick(true, "tat2"));
  try {
    skies.load("tat3", 0);
    // Reached only when load throws nothing, which must count as a failure.
    ADD_FAILURE() << "tat3 loaded";
  } catch (const tesk::Error& e) {
    EXPECT_EQ(e.message(), "tat3: this map has only the sky `tat2`");
  }
}

TEST(Swbf2Sky, DefaultColoursBlendIntoTheGround) {
  const tesk::Vec3 ground{0.1f, 0.2f, 0.3f};
  EXPECT_EQ(sky::cube({}, nullptr, ground, 2).size, 4u) << "at least 4";
  const uint32_t n = 16;
  const auto c = sky::cube({}, nullptr, ground, n);
  size_t sky_only = 0, ground_only = 0, blended = 0;
  for (uint32_t f = 0; f < 6; ++f)
    for (uint32_t j = 0; j < n; ++j)
      for (uint32_t i = 0; i < n; ++i) {
        const float y = direction_y(f, i, j, n);
        const tesk::Vec3 t = texel(c, f, i, j);
        // The share of ground goes from 0 at y = 0.17 through one half at the horizon to 1 at y =
        // -0.17.
        const float w = std::clamp((0.17f - y) / 0.34f, 0.0f, 1.0f);
        const tesk::Vec3 want = sky::DEFAULT_SKY + (ground - sky::DEFAULT_SKY) * w;
        EXPECT_NEAR(t.x, want.x, 1e-6);
        EXPECT_NEAR(t.z, want.z, 1e-6);
        // Outside the blending band the colours must be exact, with no rounding left over from a
        // mix.
        if (y >= 0.17f) {
          ++sky_only;
          EXPECT_EQ(t, sky::DEFAULT_SKY);
        } else if (y <= -0.17f) {
          ++ground_only;
          EXPECT_EQ(t, ground);
        } else {
          ++blended;
        }
      }
  // The three counts show that each branch above was really taken at this size.
  EXPECT_GT(sky_only, 0u);
  EXPECT_GT(ground_only, 0u);
  EXPECT_GT(blended, 0u);
  sky::Sky amb;
  amb.ambient = tesk::Vec3{0.9f, 0.8f, 0.7f};
  // Face 2 looks up. Texel (1, 1) of 4 lies at -0.25, -0.25 on it, so y is about 0.94, well above
  // the band where the ground mixes in.
  EXPECT_EQ(texel(sky::cube(amb, nullptr, ground, 4), 2, 1, 1), *amb.ambient) << "the ambient without a dome";
}

TEST(Swbf2Sky, AngleTurnsTheDome) {
  // A dome of four columns of distinct red values: 90 degrees moves each by one.
  tesk_bake::bake::atlas::RgbaImage dome;
  // With a single row, height above the horizon has no say in which dome pixel is used.
  dome.width = 4, dome.height = 1;
  for (uint8_t r : {0, 60, 120, 180}) dome.pixels.insert(dome.pixels.end(), {r, 0, 0, 255});
  sky::Sky s;
  const auto plain = sky::cube(s, &dome, {}, 8);
  s.dome_angle = 90;
  const auto turned = sky::cube(s, &dome, {}, 8);
  // The turned cube shows at azimuth a what the plain one shows at a + 90 degrees: a
  // texel of +x there is the same texel of +z here.
  for (uint32_t i : {1u, 4u, 6u}) {
    EXPECT_EQ(texel(turned, 0, i, 1), texel(plain, 4, i, 1)) << i;
    // Makes sure the turn changed something; equal colours on both faces would let the line above
    // pass for nothing.
    EXPECT_NE(texel(turned, 0, i, 1), texel(plain, 0, i, 1)) << i;
  }
}

// Against numpy over a 6 x 5 dome with a turn, at n = 16.
TEST(Swbf2Sky, CubeMatchesNumpy) {
  tesk_bake::bake::atlas::RgbaImage dome;
  dome.width = 6, dome.height = 5;
  // The largest red is 29 * 8 = 232 and the smallest green 255 - 145 = 110, so no channel wraps in
  // its byte and each pixel differs from the others.
  for (uint32_t k = 0; k < 30; ++k) dome.pixels.insert(dome.pixels.end(), {uint8_t(k * 8), uint8_t(255 - k * 5), uint8_t(k * 3 + 7), 255});
  sky::Sky s;
  // A column spans 360 / 6 = 60 degrees, so this turn moves the dome by half a column. The angle,
  // the ground, the sizes and the pixel formulas are repeated in the script and must be changed in
  // both places.
  s.dome_angle = 30;
  const tesk::Vec3 ground{0.2f, 0.1f, 0.05f};
  const auto c = sky::cube(s, &dome, ground, 16);
  // The script makes the pixels linear, picks the nearest dome pixel and blends in the ground.
  // Directions and the turn stay in float32, because near a column's edge a different rounding
  // picks another column. Heights below the horizon use the bottom row.
  const std::string script =
      "import numpy as np\n"
      "n, W, H = 16, 6, 5\n"
      "k = np.arange(30)\n"
      "img = np.stack([k * 8, 255 - k * 5, k * 3 + 7], axis=1).reshape(H, W, 3).astype(np.float64) / 255\n"
      "lin = np.where(img <= 0.04045, img / 12.92, ((img + 0.055) / 1.055) ** 2.4)\n"
      "ground = np.array([0.2, 0.1, 0.05])\n"
      "ang = np.float32(30) * np.float32(np.pi) / np.float32(180)\n"
      "i, j = np.meshgrid(np.arange(n), np.arange(n))\n"
      "s = np.float32(2) * (i.astype(np.float32) + np.float32(0.5)) / np.float32(n) - np.float32(1)\n"
      "t = np.float32(2) * (j.astype(np.float32) + np.float32(0.5)) / np.float32(n) - np.float32(1)\n"
      "one = np.ones_like(s)\n"
      "faces = [(one, -t, -s), (-one, -t, s), (s, one, t), (s, -one, -t), (s, -t, one), (-s, -t, -one)]\n"
      "for x, y, z in faces:\n"
      "    l = np.sqrt(x * x + y * y + z * z)\n"
      "    x, y, z = x / l, y / l, z / l\n"
      "    a = np.arctan2(z, x).astype(np.float32) + ang\n"
      "    turns = a / np.float32(2 * np.pi)\n"
      "    col = np.minimum(((turns - np.floor(turns)) * W).astype(int), W - 1)\n"
      "    row = np.minimum(((1 - np.maximum(np.clip(y, -1, 1), 0)) * H).astype(int), H - 1)\n"
      "    c = lin[row, col]\n"
      "    w = np.clip((0.17 - y) / 0.34, 0, 1)[..., None]\n"
      "    c = c + (ground - c) * w\n"
      "    for v in c.reshape(-1, 3): print(*v)\n";
  // The script is passed in single quotes, so it must not contain one itself.
  FILE* f = popen(("/usr/bin/python3 -c '" + script + "'").c_str(), "r");
  ASSERT_TRUE(f);
  size_t k = 0, off = 0;
  double r, g, b;
  while (fscanf(f, "%lf %lf %lf", &r, &g, &b) == 3) {
    const uint32_t face = uint32_t(k / 256), at = uint32_t(k % 256);
    const tesk::Vec3 t = texel(c, face, at % 16, at / 16);
    // Counts a texel once, however many of its channels differ by more than 1e-4.
    off += std::fabs(t.x - r) > 1e-4 || std::fabs(t.y - g) > 1e-4 || std::fabs(t.z - b) > 1e-4;
    ++k;
  }
  EXPECT_EQ(pclose(f), 0);
  // A script that dies early prints too few lines, which would otherwise look like a perfect
  // match.
  EXPECT_EQ(k, 6u * 256);
  EXPECT_EQ(off, 0u);
}
