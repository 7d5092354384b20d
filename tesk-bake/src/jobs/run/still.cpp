/*
 * Works out where a level's stills are taken from, turns rendered RGBA frames into JPEG stills and
 * puts those into the written level. A pose comes from the options, from a camera of the level or
 * from rays cast around the first spawn. Both `from_rgba` overloads run the same `encode_frames`
 * and differ only in how they take a frame's pixels. The pose is just copied into each still here,
 * so the frames must have been drawn from the pose that is passed in. `store` works by path, so
 * the level has to be on disk first.
 */
#include "jobs/run/still.h"

#include <cmath>
#include <filesystem>
#include <limits>
#include <system_error>

#include "core/error.h"
#include "core/fs.h"
#include "core/text.h"
#include "embed/edit.h"
#include "file/format.h"
#include "images/atlas/atlas.h"
#include "level/level.h"
#include "trace/world.h"

namespace tesk_bake::shots {

Pose pose_for(const tesk::BakedLevel& level, const Options& options, float player_eye) {
  if (options.pose) return *options.pose;
  // The purpose is the outer loop, so a Thumbnail camera late in the list still beats an earlier
  // Overview: with cameras [Overview, Thumbnail] the result is camera 1.
  for (tesk::CameraPurpose want : {tesk::CameraPurpose::Thumbnail, tesk::CameraPurpose::Overview}) {
    for (size_t i = 0; i < level.cameras.size(); ++i) {
      const tesk::BakedCamera& c = level.cameras[i];
      if (c.purpose != want) continue;
      Pose p;
      p.pos = c.pos;
      p.yaw = c.yaw;
      p.pitch = c.pitch;
      p.roll = c.roll;
      // A zero, negative or NaN field of view fails the comparison and becomes 100.
      p.fov_x = c.fov_x > 0 ? c.fov_x : 100.0f;
      p.camera = static_cast<int32_t>(i);
      p.purpose = c.purpose;
      return p;
    }
  }
  // The bake's world without collision models: the framing only needs the walls.
  const tesk_trace::World world =
      tesk_trace::World::from_baked_with_models(level.colliders, {}, level.triggers, level.teleport_dests);
  return auto_frame(level, world, player_eye);
}

Pose auto_frame(const tesk::BakedLevel& level, const tesk_trace::World& world, float player_eye) {
  Pose p;
  if (level.spawns.empty()) {
    const auto& b = level.bounds;
    // The bounds hold the low corner in 0..2 and the high corner in 3..5. With y from 0 to 512 the
    // camera stands at 256 + 256 = 512.
    p.pos = {(b[0] + b[3]) / 2, (b[1] + b[4]) / 2 + 256, (b[2] + b[5]) / 2 + 512};
    p.pitch = -25;
    return p;
  }
  const tesk::Spawn& s = level.spawns.front();
  const tesk::Vec3 eye = s.pos + tesk::Vec3{0, player_eye + 24, 0};
  // Starts below any finite score, so the first direction is taken. Later ones must be strictly
  // better, which lets the spawn's own yaw win a tie.
  float best = std::numeric_limits<float>::lowest();
  float best_angle = s.yaw, best_back = 0;
  for (int i = 0; i < 8; ++i) {
    const float a = s.yaw + 45.0f * static_cast<float>(i);
    const float r = a * 0.017453292f;
    const float sn = std::sin(r), cs = std::cos(r);
    // Yaw 0 looks along -Z, and the ray behind is the exact opposite. No hit within the ray's
    // length counts as that full length of room.
    const auto ahead = tesk_trace::ray(world, eye, {-sn, 0, -cs}, 4096);
    const float f = ahead ? ahead->distance : 4096.0f;
    const auto behind = tesk_trace::ray(world, eye, {sn, 0, cs}, 96);
    // Keeps the camera 16 units off the wall behind. A wall 40 behind leaves 24, so with 1000
    // clear ahead the score is 1000 + 12 = 1012; a wall 10 behind leaves 0.
    const float b = behind ? std::max(behind->distance - 16.0f, 0.0f) : 96.0f;
    const float score = f + b / 2;
    if (score > best) {
      best = score;
      best_angle = a;
      best_back = b;
    }
  }
  const float r = best_angle * 0.017453292f;
  p.pos = eye + best_back * tesk::Vec3{std::sin(r), 0, std::cos(r)};
  float yaw = std::fmod(best_angle, 360.0f);
  // `fmod` keeps the sign, so -90 becomes 270 here. A tiny negative angle plus 360 rounds to 360
  // itself, which the next line turns into 0 to keep yaw in [0, 360).
  if (yaw < 0) yaw += 360.0f;
  if (yaw >= 360.0f) yaw = 0;
  p.yaw = yaw;
  p.pitch = -8;
  return p;
}

namespace {

// `take(frame, n)` gives the first n bytes of a frame's pixels, by copy or by move.
template <typename Frames, typename Take>
std::pair<std::vector<tesk::BakedShot>, std::vector<Stats>> encode_frames(const std::string& name, const Pose& pose,
                                                                          Frames& frames, const Options& options,
                                                                          Take take) {
  // Shots and stats are pushed in pairs, so entry i of both lists describes the same still.
  std::pair<std::vector<tesk::BakedShot>, std::vector<Stats>> out;
  for (auto& frame : frames) {
    const auto size = preset_size(frame.preset);
    if (!size) continue;
    const auto [w, h] = *size;
    // The product is taken in 64 bits so that it cannot wrap. A longer buffer is accepted and its
    // tail ignored; a shorter one fails before `take` reads n bytes from it.
    if (frame.rgba.size() < uint64_t{w} * h * 4)
      tesk::fail("the {} frame did not fit {}x{}", tesk::preset_word(frame.preset), w, h);
    bake::atlas::RgbaImage image;
    image.width = w;
    image.height = h;
    image.pixels = take(frame, size_t(uint64_t{w} * h * 4));
    tesk::BakedImage jpeg = bake::atlas::encode_jpeg(image);
    // Must come before `jpeg` is moved into the shot, as the size is read from its bytes.
    out.second.push_back(Stats{jpeg.bytes.size(), w, h, frame.preset});
    if (options.out_dir) {
      const std::string& dir = *options.out_dir;
      // The copies are named after the level: a name that is not one plain file name
      // would put them outside the folder.
      if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
          name.find('\0') != std::string::npos)
        tesk::fail("the level name {} cannot name the stills' copies", tesk::text::quoted(name));
      std::error_code ec;
      std::filesystem::create_directories(dir, ec);
      if (ec) throw tesk::Error(ec.message()).context(fmt::format("--shots-out {}", dir));
      const std::string path =
          (std::filesystem::path(dir) / fmt::format("{}.{}.jpg", name, tesk::preset_word(frame.preset))).string();
      tesk::with_context(fmt::format("write {}", path), [&] { tesk::fs::write_file(path, jpeg.bytes); });
    }
    tesk::BakedShot shot;
    shot.name = std::string(tesk::preset_word(frame.preset));
    shot.preset = frame.preset;
    shot.purpose = pose.purpose;
    shot.camera = pose.camera;
    shot.pos = pose.pos;
    shot.yaw = pose.yaw;
    shot.pitch = pose.pitch;
    shot.roll = pose.roll;
    shot.fov_x = pose.fov_x;
    shot.image = std::move(jpeg);
    out.first.push_back(std::move(shot));
  }
  return out;
}

}  // namespace

std::pair<std::vector<tesk::BakedShot>, std::vector<Stats>> from_rgba(const std::string& name, const Pose& pose,
                                                                      const std::vector<Frame>& frames,
                                                                      const Options& options) {
  return encode_frames(name, pose, frames, options, [](const Frame& f, size_t n) {
    return std::vector<uint8_t>(f.rgba.begin(), f.rgba.begin() + ptrdiff_t(n));
  });
}

std::pair<std::vector<tesk::BakedShot>, std::vector<Stats>> from_rgba(const std::string& name, const Pose& pose,
                                                                      std::vector<Frame>&& frames,
                                                                      const Options& options) {
  return encode_frames(name, pose, frames, options, [](Frame& f, size_t n) {
    // Only a buffer of exactly n bytes can be handed over whole; a longer one is copied up to n,
    // so the image never carries the extra tail.
    if (f.rgba.size() == n) return std::move(f.rgba);
    return std::vector<uint8_t>(f.rgba.begin(), f.rgba.begin() + ptrdiff_t(n));
  });
}

void store(const std::string& level_path, const std::vector<tesk::BakedShot>& shots) {
  // Read before the write, to be compared with the identity read back from the file afterwards.
  // The comparison follows the write, so a failure is reported with the file already changed.
  const uint64_t before = tesk::identity_of(level_path);
  tesk::with_context(fmt::format("store the shots in {}", level_path),
                     [&] { tesk::file::put_shots(level_path, shots); });
  if (tesk::identity_of(level_path) != before)
    tesk::fail("storing the shots changed the level's identity, which it must never do");
}

}  // namespace tesk_bake::shots
