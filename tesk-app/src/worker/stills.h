// The worker's stills: a level drawn from one pose at the sizes of the asked presets on
// the process's one headless GPU device, and encoded for storing in the level. Serves a
// bake's stills function and the "shots" request alike.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "scene/report/shots.h"

namespace tesk {
struct BakedShot;
}
namespace tesk_bake::bake::report {
struct Options;
}

namespace tesk_app::worker::stills {

using Shots = std::pair<std::vector<tesk::BakedShot>, std::vector<tesk_bake::shots::Stats>>;

// The level at `level_path`, its blob stores looked for beside it and in `extra`, drawn
// at `pose` for every sized preset of `options` (thumb, wide, uhd; other is skipped, a
// repeat draws again) and encoded with the shot encoder under `level_name`. The device
// is made on the first call; when that fails every call fails with the same text and
// no second try. A panic inside the renderer becomes "the renderer broke on this level".
Shots render(const std::string& level_path, const std::vector<std::filesystem::path>& extra,
             const std::string& level_name, const tesk_bake::shots::Pose& pose,
             const tesk_bake::shots::Options& options);

// The "shots" request once its options are built and ask for stills: reads the level at
// `path` with the stores beside it, poses it, renders, stores the stills in it and emits
// "rendered". Refuses with "the renderer produced nothing" when no still came out.
void answer(const std::string& path, const tesk_bake::bake::report::Options& options);

namespace detail {
// How many times this process tried to open the headless device.
uint64_t device_attempts();
}  // namespace detail

}  // namespace tesk_app::worker::stills
