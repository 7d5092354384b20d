/*
 * Checks how the sun and the fog are read from entity text. The sun cases also pass in the median
 * brightness of open ground, which sets the sun's strength when an ambient value is there to
 * compare it with, and they read the report to see whether a guess was made. The fog cases look at
 * which controller wins and how its keys become a start, an end and a density.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "engines/apex/lighting/lighting.h"

namespace {

using namespace tesk_bake::apex;
using tesk_bake::q3::entities::parse;

std::optional<tesk::Sun> sun_of(const std::string& text, std::optional<float> median, std::vector<std::string>* notes = nullptr) {
  tesk_bake::bake::report::Report r;
  auto s = lighting::sun(parse(text), median, r);
  // The notes are replaced, not appended, so a caller that reuses its vector sees those of the
  // last call alone.
  if (notes) *notes = r.notes;
  return s;
}

TEST(ApexSun, DirectionColourAndScale) {
  std::vector<std::string> notes;
  const auto s = sun_of(R"({ "classname" "light_environment" "_light" "255 255 255 200" "angles" "-45 90 0" })", 2.0f, &notes);
  ASSERT_TRUE(s);
  EXPECT_NEAR(s->direction.x, 0, 1e-6);
  // The direction is opposite to the one the angles point along, and up is y: the pitch of -45
  // gives y = sin(-45°) = -0.71.
  EXPECT_NEAR(s->direction.y, -0.70710677f, 1e-6);
  EXPECT_NEAR(s->direction.z, 0.70710677f, 1e-6);
  EXPECT_EQ(s->color, (tesk::Vec3{1, 1, 1}));
  EXPECT_FLOAT_EQ(s->intensity, 200 * 0.001664f);  // no _ambient: the guess
  EXPECT_EQ(notes, (std::vector<std::string>{
                       "the sun's strength is a guess: no open ground or no _ambient to scale it by",
                       "sun at 0.00 -0.71 0.71, 0.333 in Source 2's units, lit at runtime over the baked shadow mask"}));

  const auto p = sun_of(R"({ "classname" "light_environment" "_light" "255 255 255 200" "angles" "-45 90 0" "pitch" "-30" "_ambient" "255 255 255 4" })", 2.0f, &notes);
  ASSERT_TRUE(p);
  // The separate `pitch` key takes the place of the pitch in `angles` and counts with the opposite
  // sign: -30 gives y = sin(30°) = 0.5.
  EXPECT_NEAR(p->direction.y, 0.5f, 1e-6);
  EXPECT_FLOAT_EQ(p->intensity, 200 * (2.0f / 4));  // median ÷ the ambient luminance
  EXPECT_EQ(notes.size(), 1u);
  // No median: the guess again.
  EXPECT_FLOAT_EQ(sun_of(R"({ "classname" "light_environment" "_light" "255 255 255 200" "_ambient" "255 255 255 4" })", std::nullopt)->intensity,
                  200 * 0.001664f);
}

TEST(ApexSun, None) {
  // The fourth text shows that the first `light_environment` decides: it is black, and the bright
  // one after it is not tried.
  for (const char* text : {R"({ "classname" "light_environment" "_light" "0 0 0 200" })",
                           R"({ "classname" "light_environment" })",
                           R"({ "classname" "worldspawn" "_light" "255 255 255 200" })",
                           R"({ "classname" "light_environment" "_light" "0 0 0 200" } { "classname" "light_environment" "_light" "255 255 255 200" })",
                           R"({ "classname" "light_environment" "_light" "255 255 255 200" "angles" "nan 0 0" })"})
    EXPECT_FALSE(sun_of(text, 1.0f)) << text;
}

std::optional<lighting::Fog> fog_of(const std::string& text) { return lighting::fog(parse(text)); }

std::string controller(const std::string& keys) { return "{ \"classname\" \"env_fog_controller\" " + keys + " }\n"; }

TEST(ApexFog, ChoiceAndValues) {
  const std::string half = R"("fogcolor" "10 10 10" "foghalfdisttop" "1000" )";
  // The two controllers differ in their offset, 1 or 2, so the start that comes back tells which
  // was chosen; -1 would mean no fog. Bit 0 of `spawnflags` marks the preferred one, as in 1 and
  // +3. If neither has it, or the flags do not parse, the first wins.
  auto start_of = [&](const char* a, const char* b) {
    const auto f = fog_of(controller(half + "\"spawnflags\" \"" + a + "\" \"fogdistoffset\" \"1\"") +
                          controller(half + "\"spawnflags\" \"" + b + "\" \"fogdistoffset\" \"2\""));
    return f ? f->start : -1;
  };
  EXPECT_EQ(start_of("0", "1"), 2);
  EXPECT_EQ(start_of("2", "+3"), 2);
  EXPECT_EQ(start_of("2", "4"), 1);
  EXPECT_EQ(start_of("+", "1x"), 1);

  const auto f = fog_of(controller(R"("fogcolor" "300 128 -5" "foghalfdisttop" "1000" "foghalfdistbottom" "3000" "fogdensity" "2" "fogdistoffset" "-100")"));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->start, 0);
  // The end is the start plus three times the mean of the positive half distances: 3 × (1000 +
  // 3000) / 2 = 6000, counted from the start already raised to 0. Below, the 0 is left out of the
  // mean, so 50 + 3 × 1000 = 3050.
  EXPECT_EQ(f->end, 6000);
  EXPECT_EQ(f->density, 1);
  EXPECT_FLOAT_EQ(f->colour[0], 1);
  EXPECT_FLOAT_EQ(f->colour[1], 128.0f / 255);
  EXPECT_FLOAT_EQ(f->colour[2], 0);
  const auto g = fog_of(controller(R"("fogcolor" "1 2 3" "foghalfdisttop" "1000" "foghalfdistbottom" "0" "fogdistoffset" "50")"));
  ASSERT_TRUE(g);
  EXPECT_EQ(g->end, 3050);
  EXPECT_EQ(g->density, 1);  // absent
  // Without a positive half distance there is nothing to take a mean of, so there is no fog; a
  // missing colour has the same result.
  EXPECT_FALSE(fog_of(controller(R"("fogcolor" "1 2 3" "foghalfdisttop" "0" "foghalfdistbottom" "-1")")));
  EXPECT_FALSE(fog_of(controller(R"("foghalfdisttop" "1000")")));
  EXPECT_FALSE(fog_of(R"({ "classname" "worldspawn" })"));
}

}  // namespace
