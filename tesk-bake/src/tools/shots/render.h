// The external still renderer's pieces: which command runs, its argument vector, and
// the lines of its error output, and `render`, which puts them together.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "scene/report/shots.h"

namespace tesk {
struct BakedLevel;
struct BakedShot;
}  // namespace tesk

namespace tesk_bake::shots {

struct Command {
  std::string program;            // the program text errors name
  std::vector<std::string> args;  // its leading arguments
  bool operator==(const Command&) const = default;
};

// Where the script road looks besides the variables: from the executable upwards, and
// the source tree this build came from. Either may be unknown.
struct Places {
  std::optional<std::filesystem::path> exe;
  std::optional<std::filesystem::path> source_root;
};
// This process: /proc/self/exe and the source tree it was built from.
Places places_of_this_process();

// TESK_SHOTS_CMD split at whitespace; else "deno run ..." over render-shots.ts found
// through TESK_SHOTS_RENDERER, TESK_WEB_DIR, the executable's folders, the source tree.
// The working folder is never searched: a script planted there would run with read,
// write and environment rights. The walk up from the executable stops before a folder
// other users may write, for the same reason.
Command resolve_command(const Places& places);

// "thumb:512x288,wide:1920x816"; Other has no size and is skipped.
std::string sizes_text(const std::vector<tesk::ShotPreset>& presets);
// "x,y,z,yaw,pitch,roll,fov" in shortest f32 form.
std::string pose_text(const Pose& pose);
// The "--krin" pairs a level needs: none when its own store holds every blob it names,
// or when it cannot be read.
std::vector<std::string> krin_args(const std::string& level_path);

// The whole argument vector, program first.
std::vector<std::string> command_line(const Command& command, const std::string& level_path,
                                      const std::vector<std::string>& krin, const std::string& out_dir,
                                      const std::vector<tesk::ShotPreset>& presets, const Pose& pose);

// The non-empty trimmed lines of an error output, split at line feeds (a carriage
// return before one dropped); output that is not valid UTF-8 gives none.
std::vector<std::string> read_lines(std::string_view bytes);

// The external still renderer: runs the renderer program over the written
// level and encodes its frames; an empty preset list runs nothing.
std::pair<std::vector<tesk::BakedShot>, std::vector<Stats>> render(const std::string& level_path,
                                                                   const tesk::BakedLevel& level, const Pose& pose,
                                                                   const Options& options);

// `render` with the places given.
std::pair<std::vector<tesk::BakedShot>, std::vector<Stats>> render_with(const std::string& level_path,
                                                                        const tesk::BakedLevel& level,
                                                                        const Pose& pose, const Options& options,
                                                                        const Places& places);

}  // namespace tesk_bake::shots
