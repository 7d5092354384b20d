/*
 * Checks the light reader and the two functions that turn its result into output lights: one sun,
 * and a list of point and spot lights. Each case writes a light chunk as bytes, reads it into a
 * Lights value and passes that on, so reading and conversion are tested together. The last test
 * compares sun directions with values computed by a Python script, and therefore needs
 * /usr/bin/python3 with numpy.
 */
#include "engines/swbf2/light/light.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <variant>
#include <vector>

#include "../writers.h"

using namespace tesk_bake::swbf2;
using namespace swbf2_test;

namespace {

// The reader gets the payload after the eight header bytes, along with the offset 8 where that
// payload begins.
light::Lights read(const std::string& body) {
  const std::string c = named("lght", "l", body);
  return light::read({bytes(c).subspan(8), 8, ucfb::kind_of("lght")});
}

std::string lamp(const std::string& name, const std::string& keys) { return text_data("Light", name) + scop(keys); }

std::string global(const std::string& keys) { return data("GlobalLights", {}) + scop(keys); }

}  // namespace

TEST(Swbf2Light, ReadsKeysAndDefaults) {
  // Colour 255 128 0 is divided by 255, while light b's 1 0.5 1.001 must pass unchanged although
  // one part is slightly above 1.
  const auto l = read(lamp("a", data("Color", {255, 128, 0}) + data("Position", {1, 2, 3}) +
                                     data("Rotation", {2, 0, 0, 0}) + data("Range", {5}) + data("Cone", {0.8f, 0.5f}) +
                                     data("Static", {})) +
                      lamp("b", data("Color", {1, 0.5f, 1.001f}) + data("Cone", {1})) + data("Light", {}) +
                      global(text_data("Light1", "a") + text_data("Light2", "b") + data("Top", {1, 1, 1})) +
                      global(data("Top", {1, 1, 1}) + data("Bottom", {0, 0, 0})));
  ASSERT_EQ(l.lights.size(), 2u) << "a Light without text is skipped";
  const light::LightDef& a = l.lights[0];
  EXPECT_EQ(a.name, "a");
  // No Type is given, so 2 is the default kind, the one that later becomes a point light.
  EXPECT_EQ(a.kind, 2.0f);
  EXPECT_FLOAT_EQ(a.colour.x, 1.0f);
  EXPECT_FLOAT_EQ(a.colour.y, 128.0f / 255);
  EXPECT_EQ(a.colour.z, 0.0f);
  // Reading keeps the position as written; the scale and the negated z come later, in punctual.
  EXPECT_EQ(a.position, (tesk::Vec3{1, 2, 3}));
  // The file has w first and the result has it last, scaled to unit length: 2 0 0 0 becomes 0 0 0
  // 1.
  EXPECT_EQ(a.rotation, (std::array<float, 4>{0, 0, 0, 1}));
  EXPECT_EQ(a.range, 5);
  EXPECT_EQ(a.cone, (std::array<float, 2>{0.8f, 0.5f}));
  EXPECT_TRUE(a.is_static);
  const light::LightDef& b = l.lights[1];
  EXPECT_EQ(b.colour, (tesk::Vec3{1, 0.5f, 1.001f}));
  // A Cone with one number instead of two counts as no cone.
  EXPECT_FALSE(b.cone);
  EXPECT_FALSE(b.is_static);
  EXPECT_EQ(b.range, 0);
  // The second GlobalLights names no lights and must not clear the names from the first.
  EXPECT_EQ(l.light1, "a");
  EXPECT_EQ(l.light2, "b");
  EXPECT_FALSE(l.ambient) << "the first GlobalLights has Top but no Bottom";

  const auto none = light::Lights{};
  EXPECT_FALSE(light::sun(none));
  EXPECT_TRUE(light::punctual(none, 32).empty());
}

TEST(Swbf2Light, SunAndPunctualLights) {
  struct Case {
    const char* what;
    std::string body;
    bool sun;
    size_t punctual;
  };
  // Light1 says Sun and the lights are called sun or SUN, so the cases also check that the name
  // match ignores case.
  const std::string sun_named = global(text_data("Light1", "Sun"));
  const Case cases[] = {
      {"Light1 Sun names the light sun of type 1", sun_named + lamp("sun", data("Type", {1}) + data("Range", {9})),
       true, 0},
      {"a type 1 light not named", lamp("other", data("Type", {1}) + data("Range", {9})), false, 0},
      {"named but of type 2", sun_named + lamp("SUN", data("Type", {2}) + data("Range", {9})), false, 0},
      {"a zero rotation", sun_named + lamp("sun", data("Type", {1}) + data("Rotation", {0, 0, 0, 0})), false, 0},
      {"range 0", lamp("p", data("Range", {0})), false, 0},
      {"no range", lamp("p", {}), false, 0},
      {"a point light", lamp("p", data("Range", {2})), false, 1},
      {"the first light of the name decides",
       sun_named + lamp("sun", data("Type", {2})) + lamp("sun", data("Type", {1})), false, 0},
  };
  // Both functions run on every case, as a light must not slip from one into the other. SUN of
  // type 2 with range 9 gives no sun because of its type, and no point light either, although an
  // unnamed light with a range does.
  for (const Case& c : cases) {
    const auto l = read(c.body);
    EXPECT_EQ(light::sun(l).has_value(), c.sun) << c.what;
    EXPECT_EQ(light::punctual(l, 32).size(), c.punctual) << c.what;
  }
}

TEST(Swbf2Light, SpotsAndAxes) {
  const auto l = read(lamp("s1", data("Type", {3}) + data("Rotation", {1, 0, 0, 0}) + data("Position", {1, 2, 3}) +
                                      data("Range", {2}) + data("Cone", {0.8f, 0.5f})) +
                      lamp("s2", data("Type", {3}) + data("Range", {1}) + data("Static", {})) +
                      lamp("s3", data("Type", {3}) + data("Range", {1}) + data("Rotation", {0, 0, 0, 0})));
  const auto p = light::punctual(l, 32);
  ASSERT_EQ(p.size(), 3u);
  const auto& s1 = std::get<tesk::LightShape::Spot>(p[0].shape.value);
  EXPECT_EQ(s1.dir, (tesk::Vec3{0, 0, 1}));
  // The cone angles are in radians. Here the second, 0.5, is smaller than the first, 0.8, so both
  // cosines come from 0.8 and the inner cone is never wider than the outer.
  EXPECT_FLOAT_EQ(s1.outer_cos, std::cos(0.8f));
  EXPECT_FLOAT_EQ(s1.inner_cos, std::cos(0.8f));
  // The scale of 32 applies to position and range alike: 1 2 3 becomes 32 64 -96, and range 2
  // becomes radius 64.
  EXPECT_EQ(p[0].pos, (tesk::Vec3{32, 64, -96}));
  EXPECT_EQ(p[0].radius, 64);
  EXPECT_EQ(p[0].intensity, 1.0f);
  EXPECT_FALSE(p[0].baked);
  EXPECT_EQ(p[0].falloff.value.index(), 0u);
  const auto& s2 = std::get<tesk::LightShape::Spot>(p[1].shape.value);
  // Without a Cone the angles are 0.5 inside and 0.8 outside, and these are their cosines.
  EXPECT_EQ(s2.inner_cos, 0.8775826f);
  EXPECT_EQ(s2.outer_cos, 0.6967067f);
  EXPECT_TRUE(p[1].baked);
  // The spot stays in the list with a zero direction, whereas a sun with a zero rotation is
  // refused.
  EXPECT_EQ(std::get<tesk::LightShape::Spot>(p[2].shape.value).dir, (tesk::Vec3{})) << "a zero rotation";
}

// Against numpy: the sun direction of random unit rotations.
TEST(Swbf2Light, DirectionMatchesNumpy) {
  // The script rotates the z axis by each quaternion, then negates x and y. A row holds w x y z
  // and the three direction parts, and the fixed seed gives the same rows on each run. The shell
  // command wraps the script in single quotes, so it must not contain one.
  const std::string script =
      "import numpy as np\n"
      "rng = np.random.default_rng(7)\n"
      "for q in rng.normal(size=(20, 4)):\n"
      "    w, x, y, z = q / np.linalg.norm(q)\n"
      "    a = np.array([2*(x*z + y*w), 2*(y*z - x*w), 1 - 2*(x*x + y*y)])\n"
      "    d = np.array([-a[0], -a[1], a[2]]) / np.linalg.norm(a)\n"
      "    print(*(repr(float(v)) for v in (w, x, y, z, *d)))\n";
  FILE* f = popen(("/usr/bin/python3 -c '" + script + "'").c_str(), "r");
  ASSERT_TRUE(f);
  double v[7];
  int rows = 0;
  while (fscanf(f, "%lf %lf %lf %lf %lf %lf %lf", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6]) == 7) {
    const auto l = read(global(text_data("Light1", "s")) +
                        lamp("s", data("Type", {1}) +
                                       data("Rotation", {float(v[0]), float(v[1]), float(v[2]), float(v[3])})));
    const auto s = light::sun(l);
    ASSERT_TRUE(s);
    // The tolerance covers the loss from passing the doubles through 32-bit floats.
    EXPECT_NEAR(s->direction.x, v[4], 1e-5);
    EXPECT_NEAR(s->direction.y, v[5], 1e-5);
    EXPECT_NEAR(s->direction.z, v[6], 1e-5);
    ++rows;
  }
  EXPECT_EQ(pclose(f), 0);
  // The loop ends at the first row it can't read, so without this count a script that printed
  // nothing would pass the direction checks.
  EXPECT_EQ(rows, 20);
}
