// Still settings of a bake: which presets to render, from which pose, and the text
// forms the job payloads are read through.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "codec/cameras.h"
#include "codec/shots.h"
#include "core/vec.h"

namespace tesk_bake::shots {

// The camera of a still. Not the renderer's fly-camera pose.
struct Pose {
  tesk::Vec3 pos;  // level units, y up
  float yaw = 0, pitch = 0, roll = 0;  // degrees
  float fov_x = 100;  // horizontal field of view, degrees
  int32_t camera = -1;  // index of the level camera it came from; -1 for none
  tesk::CameraPurpose purpose = tesk::CameraPurpose::Other;
  bool operator==(const Pose&) const = default;
};

inline constexpr tesk::ShotPreset default_presets[] = {tesk::ShotPreset::Thumb, tesk::ShotPreset::Wide,
                                                      tesk::ShotPreset::Uhd};

struct Options {
  std::vector<tesk::ShotPreset> presets{std::begin(default_presets), std::end(default_presets)};
  std::optional<Pose> pose;
  std::optional<std::string> out_dir;  // also receives a JPEG copy of every still
  std::chrono::seconds timeout{300};
  bool operator==(const Options&) const = default;
};

// One encoded still.
struct Stats {
  uint64_t bytes = 0;  // JPEG length
  uint32_t width = 0, height = 0;
  tesk::ShotPreset preset = tesk::ShotPreset::Other;
  bool operator==(const Stats&) const = default;
};

// Pixel size of a preset's still: thumb 512x288, wide 1920x816, uhd 3840x2160; none for Other.
std::optional<std::pair<uint32_t, uint32_t>> preset_size(tesk::ShotPreset preset);

// "thumb,wide" -> [Thumb, Wide]; "", "none" and "0" -> no stills. Repeats keep the first.
std::vector<tesk::ShotPreset> parse_presets(std::string_view text);
// "x,y,z,yaw,pitch[,fov]"; the field of view defaults to 100 and lies in [1, 179].
Pose parse_pose(std::string_view text);

// Debug renderings nested in the options text:
// "Pose { pos: [1.0, 2.0, 3.0], yaw: 0.0, pitch: 0.0, roll: 0.0, fov_x: 100.0, camera: -1, purpose: Other }"
// "Options { presets: [Thumb, Wide, Uhd], pose: None, out_dir: None, timeout: 300s }"
std::string debug_text(const Pose& p);
std::string debug_text(const Options& o);

}  // namespace tesk_bake::shots
