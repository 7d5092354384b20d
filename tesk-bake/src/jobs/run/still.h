// Where a level's stills are taken from, and storing them in the written file.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "scene/report/shots.h"

namespace tesk {
struct BakedLevel;
}
namespace tesk_trace {
struct World;
}

namespace tesk_bake::shots {

// The options' pose; else the first Thumbnail camera, else the first Overview camera;
// else `auto_frame` over the level's colliders.
Pose pose_for(const tesk::BakedLevel& level, const Options& options, float player_eye);
// From the first spawn's eye, the one of eight directions with the most room ahead (and
// half the room behind); a level without spawns is framed from above its centre.
Pose auto_frame(const tesk::BakedLevel& level, const tesk_trace::World& world, float player_eye);

// One rendered frame: tightly packed RGBA8 rows at the preset's size.
struct Frame {
  tesk::ShotPreset preset = tesk::ShotPreset::Other;
  std::vector<uint8_t> rgba;
};

// Encodes frames as the level's stills (JPEG, quality 90), in frame order; Other frames
// are dropped. With `options.out_dir` each still is also written there as
// "{name}.{preset}.jpg"; a name that is not a plain file name is refused.
std::pair<std::vector<tesk::BakedShot>, std::vector<Stats>> from_rgba(const std::string& name, const Pose& pose,
                                                                      const std::vector<Frame>& frames,
                                                                      const Options& options);
// The same, taking the frames' pixels instead of copying them.
std::pair<std::vector<tesk::BakedShot>, std::vector<Stats>> from_rgba(const std::string& name, const Pose& pose,
                                                                      std::vector<Frame>&& frames,
                                                                      const Options& options);

// Puts the stills into the level's "tesk.shots" section in place; fails when the
// level's identity is not the same afterwards.
void store(const std::string& level_path, const std::vector<tesk::BakedShot>& shots);

}  // namespace tesk_bake::shots
