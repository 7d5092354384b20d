/*
 * Covers the test for axis-aligned boxes and the reading of devshot cameras from raw entities. The
 * box cases vary the number of planes and the tilt of one normal. The camera cases go from
 * key/value text through `cam` and `devshot_cameras` to finished cameras, fixing the axis change,
 * the fallbacks for bad values and what gets skipped. The last test uses several entities at once,
 * because sorting, the choice of thumbnail and notes about long names only show in a list.
 */
#include "scene/ir/utility.h"

#include "scene/report/report.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using namespace tesk_bake::ir;
using tesk_bake::q3::entities::RawEntity;
using KV = std::vector<std::pair<std::string, std::string>>;

TEST(Utility, AxialBox) {
  // The turned normal (s, 0, s) still has length one, but its largest component is about 0.707,
  // far from axial.
  const float s = std::sqrt(0.5f);
  std::vector<Plane> cube = {{1, 0, 0, 1}, {-1, 0, 0, 0}, {0, 1, 0, 1}, {0, -1, 0, 0}, {0, 0, 1, 1}, {0, 0, -1, 0}};
  std::vector<Plane> turned = cube;
  turned[0] = {s, 0, s, 1};
  // Six copies of one plane enclose nothing yet are accepted: the check asks for six planes with
  // axial normals, not for one pair per axis.
  std::vector<Plane> same_axis(6, Plane{0, 1, 0, 0});
  struct Case {
    const char* name;
    std::vector<Plane> planes;
    bool want;
  };
  // A normal counts as axial when one component is beyond 0.9999 in size, so 0.99995 passes
  // despite its small x part. Five or seven planes fail even if each is axial.
  const std::vector<Case> cases = {
      {"unit cube", cube, true},
      {"one plane turned 45 degrees", turned, false},
      {"five planes", std::vector<Plane>(cube.begin(), cube.begin() + 5), false},
      {"seven planes", [&] { auto c = cube; c.push_back(cube[0]); return c; }(), false},
      {"six along one axis", same_axis, true},
      {"just past 0.9999", [&] { auto c = cube; c[2] = {0.01f, 0.99995f, 0, 1}; return c; }(), true},
      {"none", {}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(axial_box(c.planes), c.want) << c.name;
}

RawEntity cam(KV kv) {
  RawEntity r;
  r.keys["classname"] = "point_devshot_camera";
  for (auto& [k, v] : kv) r.keys[k] = v;
  return r;
}

TEST(Utility, DevshotCameras) {
  struct Case {
    const char* name;
    KV kv;
    std::optional<tesk::BakedCamera> want;  // none: skipped
  };
  using P = tesk::CameraPurpose;
  auto camera = [](std::string name, tesk::Vec3 pos, float yaw, float pitch, float roll, float fov) {
    return tesk::BakedCamera{name, P::Thumbnail, pos, yaw, pitch, roll, fov};
  };
  // Origin "1 2 3" becomes (1, 3, -2): height moves to the second place and the old y is negated
  // into the third. Angles are read as pitch, yaw, roll, so "10 20 30" gives yaw 20 - 90 = -70,
  // pitch -10 and roll 30. "FOV" is tried before "fov". A number outside the open range 0 to 180
  // gives 75 without trying the other key, while text that is no number does fall through to it.
  const std::vector<Case> cases = {
      {"no origin", {}, std::nullopt},
      {"origin only", {{"origin", "0 0 64"}}, camera("devshot", {0, 64, 0}, -90, 0, 0, 75)},
      {"everything", {{"origin", "1 2 3"}, {"angles", "10 20 30"}, {"FOV", "90"}, {"cameraname", "a"}},
       camera("a", {1, 3, -2}, -70, -10, 30, 90)},
      {"fov 200", {{"origin", "0 0 0"}, {"fov", "200"}}, camera("devshot", {0, 0, 0}, -90, 0, 0, 75)},
      {"FOV over fov", {{"origin", "0 0 0"}, {"FOV", "90"}, {"fov", "60"}}, camera("devshot", {0, 0, 0}, -90, 0, 0, 90)},
      {"FOV 0", {{"origin", "0 0 0"}, {"FOV", "0"}, {"fov", "60"}}, camera("devshot", {0, 0, 0}, -90, 0, 0, 75)},
      {"FOV 180", {{"origin", "0 0 0"}, {"FOV", "180"}}, camera("devshot", {0, 0, 0}, -90, 0, 0, 75)},
      {"FOV not a number", {{"origin", "0 0 0"}, {"FOV", "wide"}}, camera("devshot", {0, 0, 0}, -90, 0, 0, 75)},
      {"FOV not a number, fov 60", {{"origin", "0 0 0"}, {"FOV", "wide"}, {"fov", " 60 "}},
       camera("devshot", {0, 0, 0}, -90, 0, 0, 60)},
      {"blank cameraname beats targetname", {{"origin", "0 0 0"}, {"cameraname", "  "}, {"targetname", "t"}},
       camera("devshot", {0, 0, 0}, -90, 0, 0, 75)},
      {"targetname trimmed", {{"origin", "0 0 0"}, {"targetname", " t "}}, camera("t", {0, 0, 0}, -90, 0, 0, 75)},
      {"bad angles are zero", {{"origin", "0 0 0"}, {"angles", "1 2"}}, camera("devshot", {0, 0, 0}, -90, 0, 0, 75)},
      {"infinite origin", {{"origin", "inf 0 0"}}, std::nullopt},
      {"nan angle", {{"origin", "0 0 0"}, {"angles", "0 nan 0"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<RawEntity> es = {cam(c.kv)};
    tesk_bake::bake::report::Report report;
    auto got = devshot_cameras(es, report);
    if (!c.want) {
      EXPECT_TRUE(got.empty());
    } else {
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0], *c.want);
    }
    // Skipping a camera or falling back to a default is silent.
    EXPECT_TRUE(report.notes.empty());
  }
}

TEST(Utility, DevshotOrderAndLongNames) {
  // The class name must match exactly, so neither the longer name nor the capitalised one yields a
  // camera; four of the six entities remain.
  RawEntity other;
  other.keys["classname"] = "point_devshot_camera2";
  other.keys["origin"] = "0 0 0";
  RawEntity upper = cam({{"origin", "0 0 0"}});
  upper.keys["classname"] = "Point_Devshot_Camera";
  // The two-byte character would fill bytes 256 and 257, so a limit of 256 splits it and the cut
  // goes back to 255.
  std::string longname = std::string(255, 'x') + "\xc3\xa9" + "tail";
  std::vector<RawEntity> es = {cam({{"origin", "1 0 0"}, {"cameraname", "b"}}), other, upper,
                               cam({{"origin", "2 0 0"}, {"cameraname", "a"}}),
                               cam({{"origin", "3 0 0"}, {"cameraname", "b"}}),
                               cam({{"origin", "4 0 0"}, {"cameraname", longname}})};
  tesk_bake::bake::report::Report report;
  auto got = devshot_cameras(es, report);
  const auto& notes = report.notes;
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].name, "a");
  // The purpose is given after sorting: "a" comes second among the cameras in the input but sorts
  // first, so it becomes the thumbnail.
  EXPECT_EQ(got[0].purpose, tesk::CameraPurpose::Thumbnail);
  EXPECT_EQ(got[1].name, "b");
  EXPECT_EQ(got[1].pos[0], 1);  // equal names keep entity order
  EXPECT_EQ(got[2].name, "b");
  EXPECT_EQ(got[2].pos[0], 3);
  EXPECT_EQ(got[1].purpose, tesk::CameraPurpose::Other);
  // The level holds names of 256 bytes at most: cut before the character that crosses.
  EXPECT_EQ(got[3].name, std::string(255, 'x'));
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].rfind("camera name \"xxx", 0), 0u);
  // The note quotes the full name, including the tail that the camera itself lost.
  EXPECT_NE(notes[0].find("tail\" cut to 255 bytes"), std::string::npos) << notes[0];

  tesk_bake::bake::report::Report none;
  EXPECT_TRUE(devshot_cameras({}, none).empty());
}

}  // namespace
