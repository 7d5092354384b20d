/*
 * Tests the steps that put a still into a level: choosing a pose, encoding frames and storing the
 * result. pose_for and auto_frame each yield a Pose from cameras, bounds or spawns; from_rgba
 * turns a Pose and raw frames into shots with their stats, and store writes shots into a level
 * file that already exists. Each step is tested alone with made-up input, so no test needs another
 * to run first. Tests that touch the disk work in a Dir, a temporary folder removed when the test
 * ends.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "core/error.h"
#include "core/fs.h"
#include "embed/write.h"
#include "file/format.h"
#include "file/level_file.h"
#include "jobs/run/still.h"
#include "level/level.h"
#include "trace/world.h"
#include "worlds.h"

namespace tesk_bake::shots {
namespace {

using tesk::CameraPurpose;
using tesk::Vec3;

// The angles 10, 5 and 1 are fixed and all different, so a pose that mixes them up or leaves them
// at zero shows.
tesk::BakedCamera cam(CameraPurpose purpose, Vec3 pos, float fov) {
  tesk::BakedCamera c;
  c.name = "c";
  c.purpose = purpose;
  c.pos = pos;
  c.yaw = 10;
  c.pitch = 5;
  c.roll = 1;
  c.fov_x = fov;
  return c;
}

// The order of choice is the explicit pose, then a thumbnail camera, then an overview camera,
// wherever they stand in the list. The thumbnail has a fov of 0, which must come out as 100, while
// the overview keeps its 70.
TEST(PoseFor, ExplicitPoseThenThumbnailThenOverview) {
  const tesk::BakedCamera other = cam(CameraPurpose::Other, {9, 9, 9}, 80);
  const tesk::BakedCamera over = cam(CameraPurpose::Overview, {1, 2, 3}, 70);
  const tesk::BakedCamera thumb = cam(CameraPurpose::Thumbnail, {4, 5, 6}, 0);
  Pose given;
  given.pos = {7, 7, 7};
  given.fov_x = 33;
  struct Case {
    const char* what;
    std::vector<tesk::BakedCamera> cameras;
    bool explicit_pose;
    int32_t camera;
    Vec3 pos;
    float fov;
  } cases[] = {
      {"explicit wins over cameras", {thumb}, true, -1, {7, 7, 7}, 33},
      {"thumbnail after an overview still wins", {other, over, thumb}, false, 2, {4, 5, 6}, 100},
      {"overview when no thumbnail", {other, over}, false, 1, {1, 2, 3}, 70},
  };
  for (const Case& c : cases) {
    tesk::BakedLevel level;
    level.cameras = c.cameras;
    Options o;
    if (c.explicit_pose) o.pose = given;
    const Pose p = pose_for(level, o, 50);
    EXPECT_EQ(p.camera, c.camera) << c.what;
    EXPECT_EQ(p.pos, c.pos) << c.what;
    EXPECT_EQ(p.fov_x, c.fov) << c.what;
    // An explicit pose reports camera -1, which is no index, so only poses taken from a camera are
    // compared with the list.
    if (c.camera >= 0) {
      EXPECT_EQ(p.yaw, 10) << c.what;
      EXPECT_EQ(p.pitch, 5) << c.what;
      EXPECT_EQ(p.roll, 1) << c.what;
      EXPECT_EQ(p.purpose, c.cameras[static_cast<size_t>(c.camera)].purpose) << c.what;
    }
  }
}

// A camera of purpose Other does not count, so the pose comes from the bounds. Their centre is (0,
// 25, 0), and the camera stands 256 above it and 512 along +z, looking down by 25 degrees.
TEST(PoseFor, WithoutCamerasFramesTheLevel) {
  tesk::BakedLevel level;
  level.cameras = {cam(CameraPurpose::Other, {1, 1, 1}, 90)};
  level.bounds = {-100, 0, -200, 100, 50, 200};
  const Pose p = pose_for(level, Options{}, 50);
  EXPECT_EQ(p.camera, -1);
  EXPECT_EQ(p.pos, (Vec3{0, 25 + 256, 512}));
  EXPECT_EQ(p.pitch, -25);
}

tesk::Spawn spawn_at(Vec3 p, float yaw) {
  tesk::Spawn s;
  s.pos = p;
  s.yaw = yaw;
  return s;
}

TEST(AutoFrame, OpenLevelsAndWalls) {
  struct Case {
    const char* what;
    float yaw;
    std::vector<tesk::BakedCollider> colliders;
    float want_yaw;
    Vec3 want_pos;
  } cases[] = {
      // Nothing to hit: every direction scores 4096 + 48, the first wins, 96 behind the eye.
      {"open, yaw 0", 0, {}, 0, {0, 74, 96}},
      {"open, yaw -90 reads 270", -90, {}, 270, {-96, 74, 0}},
      // A wall 200 ahead along -z: direction 0 has little room; the one looking at +x
      // (yaw 90) is the first with full room ahead and behind.
      {"wall ahead", 0, {tesk_trace::fixtures::box({-5000, -100, -232}, {5000, 500, -200})}, 90, {96, 74, 0}},
  };
  // A yaw looks along (-sin, 0, -cos), so stepping back 96 lands at 96 * sin in x and 96 * cos in
  // z. Yaw 270 gives x = -96 and z = 0, and yaw 90 gives x = 96.
  for (const Case& c : cases) {
    tesk::BakedLevel level;
    level.spawns = {spawn_at({0, 0, 0}, c.yaw)};
    level.colliders = c.colliders;
    const auto world = tesk_trace::World::from_baked_with_models(level.colliders, {}, {}, {});
    const Pose p = auto_frame(level, world, 50);
    EXPECT_NEAR(p.yaw, c.want_yaw, 1e-3) << c.what;
    EXPECT_NEAR(p.pos.x, c.want_pos.x, 1e-2) << c.what;
    EXPECT_NEAR(p.pos.y, c.want_pos.y, 1e-2) << c.what;
    EXPECT_NEAR(p.pos.z, c.want_pos.z, 1e-2) << c.what;
    EXPECT_EQ(p.pitch, -8) << c.what;
    EXPECT_EQ(p.fov_x, 100) << c.what;
    EXPECT_EQ(p.camera, -1) << c.what;
  }
}

TEST(AutoFrame, BackRoomShrinksNearAWall) {
  // A wall 40 behind the eye (+z): back room 40 - 16 = 24 for direction 0; the
  // directions sideways score higher, so the camera steps 96 sideways.
  tesk::BakedLevel level;
  level.spawns = {spawn_at({0, 0, 0}, 0)};
  // The wall is only 40 wide. Going back at 45 degrees, the ray is already at x = 40 when it
  // reaches z = 40, well past the edge at 20.
  level.colliders = {tesk_trace::fixtures::box({-20, -100, 40}, {20, 500, 80})};
  const auto world = tesk_trace::World::from_baked_with_models(level.colliders, {}, {}, {});
  const Pose p = auto_frame(level, world, 50);
  // Direction 1 (yaw 45) looks along (-s, 0, -c); its back ray misses the small wall.
  EXPECT_NEAR(p.yaw, 45, 1e-3);
  // 45 degrees in radians, about 0.785, so x and z both come to about 67.9.
  const float r = 45 * 0.017453292f;
  EXPECT_NEAR(p.pos.x, 96 * std::sin(r), 1e-2);
  EXPECT_NEAR(p.pos.z, 96 * std::cos(r), 1e-2);
}

// The process id keeps test processes apart and rand() keeps folders within one process apart. The
// path is set before the constructor body creates the folder, and the destructor removes it with
// all it holds.
struct Dir {
  std::filesystem::path p = std::filesystem::temp_directory_path() /
                            ("tesk-still-" + std::to_string(::getpid()) + "-" + std::to_string(rand()));
  Dir() { std::filesystem::create_directories(p); }
  ~Dir() { std::filesystem::remove_all(p); }
};

// The payload is n copies of fill, not an encoded image, so a test decides its exact size.
tesk::BakedShot shot(uint8_t fill, size_t n) {
  tesk::BakedShot s;
  s.name = "thumb";
  s.preset = tesk::ShotPreset::Thumb;
  s.image.width = 4;
  s.image.height = 4;
  s.image.encoding = tesk::ImageEncoding::Jpeg;
  s.image.bytes.assign(n, fill);
  return s;
}

TEST(Store, KeepsTheIdentityAndReusesTheLastPayload) {
  Dir d;
  const std::string path = (d.p / "a.tesk").string();
  tesk::file::write(path, tesk::BakedLevel::make_default());
  const uint64_t id = tesk::identity_of(path);
  store(path, {shot(1, 1000)});
  const auto size1 = std::filesystem::file_size(path);
  // The file must not grow: a second store of an equal payload may not append another 1000 bytes.
  store(path, {shot(1, 1000)});  // same payload, same place
  EXPECT_EQ(std::filesystem::file_size(path), size1);
  EXPECT_EQ(tesk::identity_of(path), id);
  const auto lf = tesk::file::LevelFile::read(path);
  EXPECT_TRUE(lf.has_ext("tesk.shots"));
}

TEST(Store, AMissingLevelFailsWithItsOwnError) {
  Dir d;
  const std::string path = (d.p / "none.tesk").string();
  try {
    store(path, {shot(1, 10)});
    FAIL();
  } catch (const tesk::Error& e) {
    // The message must be the one about the level itself, without the text about storing shots
    // around it.
    EXPECT_EQ(e.message().find("store the shots in"), std::string::npos) << e.message();
  }
}

// All four bytes of a pixel share one value, which counts up and starts again after 251 pixels.
// Since 251 does not divide the widths used, rows differ: at width 512 the second row starts at
// 512 - 502 = 10. size_t{w} widens the product before it can overflow 32 bits.
std::vector<uint8_t> pattern(uint32_t w, uint32_t h) {
  std::vector<uint8_t> px(size_t{w} * h * 4);
  for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>((i / 4) % 251);
  return px;
}

TEST(FromRgba, EncodesFramesInOrderAndDropsOther) {
  Pose pose;
  pose.pos = {1, 2, 3};
  pose.yaw = 45;
  pose.camera = 2;
  pose.purpose = CameraPurpose::Thumbnail;
  const std::vector<Frame> frames{{tesk::ShotPreset::Wide, pattern(1920, 816)},
                                  {tesk::ShotPreset::Other, {}},
                                  {tesk::ShotPreset::Thumb, pattern(512, 288)}};
  Dir d;
  Options o;
  // Neither folder exists yet; from_rgba has to create both.
  o.out_dir = (d.p / "copies" / "deep").string();
  const auto [shots, stats] = from_rgba("dm1", pose, frames, o);
  ASSERT_EQ(shots.size(), 2u);
  ASSERT_EQ(stats.size(), 2u);
  EXPECT_EQ(shots[0].name, "wide");
  EXPECT_EQ(shots[1].name, "thumb");
  EXPECT_EQ(shots[1].preset, tesk::ShotPreset::Thumb);
  EXPECT_EQ(shots[1].image.encoding, tesk::ImageEncoding::Jpeg);
  EXPECT_EQ(shots[1].image.width, 512u);
  EXPECT_EQ(shots[1].image.height, 288u);
  EXPECT_EQ(shots[1].camera, 2);
  EXPECT_EQ(shots[1].purpose, CameraPurpose::Thumbnail);
  EXPECT_EQ(shots[1].pos, pose.pos);
  // The stats count the encoded bytes, not the raw pixels.
  EXPECT_EQ(stats[0], (Stats{shots[0].image.bytes.size(), 1920, 816, tesk::ShotPreset::Wide}));
  EXPECT_EQ(tesk::fs::read_file(*o.out_dir + "/dm1.thumb.jpg"), shots[1].image.bytes);
  EXPECT_TRUE(std::filesystem::exists(*o.out_dir + "/dm1.wide.jpg"));
}

TEST(FromRgba, TakingTheFramesGivesTheSameStills) {
  // An exact frame is taken over, a longer one cut to its size: either way the stills
  // are those of the copying form.
  std::vector<uint8_t> longer = pattern(512, 288);
  longer.resize(longer.size() + 9, 0xff);
  const std::vector<Frame> frames{{tesk::ShotPreset::Wide, pattern(1920, 816)}, {tesk::ShotPreset::Thumb, longer}};
  const auto copied = from_rgba("dm1", Pose{}, frames, Options{});
  // The temporary copy selects the form that takes the frames, while the const vector above
  // selects the copying one.
  const auto taken = from_rgba("dm1", Pose{}, std::vector<Frame>(frames), Options{});
  ASSERT_EQ(taken.first.size(), 2u);
  EXPECT_EQ(taken.second, copied.second);
  for (size_t i = 0; i < 2; ++i) EXPECT_EQ(taken.first[i].image.bytes, copied.first[i].image.bytes);
}

TEST(FromRgba, Refusals) {
  Dir d;
  Options o;
  o.out_dir = d.p.string();
  const std::vector<Frame> thumb{{tesk::ShotPreset::Thumb, pattern(512, 288)}};
  std::vector<Frame> short_one = thumb;
  // One byte short of 512 * 288 * 4 = 589824. Extra bytes are cut off, but missing ones are an
  // error.
  short_one[0].rgba.pop_back();
  struct Case {
    std::string name;
    std::vector<Frame> frames;
    std::string message;
  } cases[] = {
      {"dm1", short_one, "the thumb frame did not fit 512x288"},
      {"../up", thumb, "the level name \"../up\" cannot name the stills' copies"},
      {"a/b", thumb, "the level name \"a/b\" cannot name the stills' copies"},
      {"..", thumb, "the level name \"..\" cannot name the stills' copies"},
      {"", thumb, "the level name \"\" cannot name the stills' copies"},
  };
  for (const Case& c : cases) {
    try {
      from_rgba(c.name, Pose{}, c.frames, o);
      // Not fatal, so the remaining cases still run.
      ADD_FAILURE() << c.name;
    } catch (const tesk::Error& e) {
      EXPECT_EQ(e.message(), c.message);
    }
  }
  // Checked after all five cases: a refusal must come before any copy is written. The parent
  // folder is where "../up" would have led.
  EXPECT_TRUE(std::filesystem::is_empty(d.p));
  EXPECT_FALSE(std::filesystem::exists(d.p.parent_path() / "up.thumb.jpg"));
  // Without a copy folder any name is fine: it names nothing on disk.
  EXPECT_EQ(from_rgba("a/b", Pose{}, thumb, Options{}).first.size(), 1u);
}

}  // namespace
}  // namespace tesk_bake::shots
