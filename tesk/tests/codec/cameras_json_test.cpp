/*
 * Pins down the JSON form of camera lists: what the writer emits, which looser forms the reader
 * takes, and the exact message for each kind of bad input. One valid camera object serves as the
 * base. The round trip compares it with a camera built in code, and the refusal cases edit one
 * piece of its text at a time.
 */
#include <gtest/gtest.h>

#include "codec/cameras.h"
#include "expect_error.h"

namespace tesk::codec {
namespace {

using tesk::testing::expect_error;

// Whole numbers here have no decimal point, so reading this also shows that integers are accepted
// for float fields.
const char* FULL = R"({"name":"a","purpose":"Thumbnail","pos":[1,2.5,-3],"yaw":90,"pitch":-10.5,"roll":0,"fov_x":100})";
// As our writer puts it: whole floats keep ".0".
const char* WRITTEN =
    R"({"name":"a","purpose":"Thumbnail","pos":[1.0,2.5,-3.0],"yaw":90.0,"pitch":-10.5,"roll":0.0,"fov_x":100.0})";

TEST(CameraJson, WriteAndReadBack) {
  std::vector<BakedCamera> cams = {
      {"a", CameraPurpose::Thumbnail, {1, 2.5f, -3}, 90, -10.5f, 0, 100},
      {"q\"\\\n\x01", CameraPurpose::Menu, {0.1f, 1e30f, -1e-30f}, 0.3f, 0, 0, 75},
  };
  std::string json = cameras_to_json(cams);
  // The extra character is the opening bracket; the comparison stops at the end of the first
  // camera, leaving the escaped name of the second to the round trip below.
  EXPECT_EQ(json.substr(0, std::string(WRITTEN).size() + 1), std::string("[") + WRITTEN);
  EXPECT_EQ(cameras_from_json(std::string("[") + FULL + "]").front(), cams.front());
  EXPECT_EQ(cameras_from_json(json), cams);
  EXPECT_EQ(optional_cameras_to_json(std::nullopt), "null");
  // A null and an empty list must stay distinct: no value against a list with no cameras.
  EXPECT_EQ(optional_cameras_from_json("null"), std::nullopt);
  EXPECT_EQ(optional_cameras_from_json("[]"), std::vector<BakedCamera>{});
}

TEST(CameraJson, AcceptedForms) {
  // Array form, purpose by index and by single-key object, extra members skipped.
  auto cams = cameras_from_json(
      R"([["b",2,[0,0,0],1,2,3,4],
          {"extra":{"deep":[1,2]},"name":"c","purpose":{"Menu":null},"pos":[1,1,1],"yaw":0,"pitch":0,"roll":0,"fov_x":0},
          {"name":"d","purpose":0,"pos":[1,1,1],"yaw":0,"pitch":0,"roll":0,"fov_x":0}])");
  ASSERT_EQ(cams.size(), 3u);
  // Array elements follow the member order name, purpose, pos, yaw, pitch, roll, fov_x, and
  // purpose index 2 is Overview.
  EXPECT_EQ(cams[0], (BakedCamera{"b", CameraPurpose::Overview, {0, 0, 0}, 1, 2, 3, 4}));
  EXPECT_EQ(cams[1].purpose, CameraPurpose::Menu);
  EXPECT_EQ(cams[2].purpose, CameraPurpose::Other);
}

// Replaces the first occurrence of from in FULL and wraps the result as a one-camera list. The
// piece must match FULL exactly: if it is not found, replace gets npos and throws
// std::out_of_range.
std::string with(const std::string& from, const std::string& to) {
  std::string s = FULL;
  s.replace(s.find(from), from.size(), to);
  return "[" + s + "]";
}

TEST(CameraJson, Refusals) {
  struct Case {
    std::string json;
    const char* message;
  };
  // Rows that bypass with() test what it cannot: array-form cameras one element short or long, and
  // wrong types for a camera or the whole list.
  const Case cases[] = {
      {with(R"(,"roll":0)", ""), "missing field `roll`"},
      {with(R"({"name":"a",)", "{"), "missing field `name`"},
      {with(R"("yaw":90)", R"("yaw":90,"yaw":1)"), "duplicate field `yaw`"},
      {with(R"("Thumbnail")", R"("thumbnail")"),
       "unknown variant `thumbnail`, expected one of `Other`, `Thumbnail`, `Overview`, `Menu`"},
      {with(R"("Thumbnail")", "4"), "invalid value: integer `4`, expected variant index 0 <= i < 4"},
      {with(R"("Thumbnail")", R"({"Menu":null,"Other":null})"),
       "invalid value: map, expected map with a single key"},
      {with(R"("Thumbnail")", "true"), "invalid type: boolean `true`, expected string or map"},
      {with(R"("Thumbnail")", "1.5"), "invalid type: floating point `1.5`, expected string or map"},
      {with("[1,2.5,-3]", "[1,2]"), "invalid length 2, expected an array of length 3"},
      {with("[1,2.5,-3]", "[1,2,3,4]"), "invalid length 4, expected an array of length 3"},
      {with("[1,2.5,-3]", "7"), "invalid type: integer `7`, expected an array of length 3"},
      {with(R"("yaw":90)", R"("yaw":"90")"), "invalid type: string \"90\", expected f32"},
      {with(R"("name":"a")", R"("name":5)"), "invalid type: integer `5`, expected a string"},
      {R"([["b",2,[0,0,0],1,2,3]])", "invalid length 6, expected struct BakedCamera with 7 elements"},
      {R"([["b",2,[0,0,0],1,2,3,4,5]])", "invalid length 8, expected struct BakedCamera with 7 elements"},
      {"[3]", "invalid type: integer `3`, expected struct BakedCamera"},
      {R"({"name":"a"})", "invalid type: map, expected a sequence"},
      {"null", "invalid type: null, expected a sequence"},
  };
  for (const Case& c : cases) expect_error([&] { cameras_from_json(c.json); }, c.message);
  EXPECT_THROW(cameras_from_json("[1,"), Error);
  EXPECT_THROW(cameras_from_json("[] []"), Error);
  // The brackets balance, so the syntax is sound; the depth limit must be reported ahead of the
  // type error for an array standing where a name belongs.
  expect_error([] { cameras_from_json(std::string(1000, '[') + std::string(1000, ']')); },
               "JSON nested deeper than 128 levels");
}

}  // namespace
}  // namespace tesk::codec
