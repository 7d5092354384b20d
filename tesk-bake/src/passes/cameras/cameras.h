// The camera list file of a bake: a TOML file of named views that replaces the
// cameras the frontend made.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/cameras.h"

namespace tesk_bake::cameras {

// One `camera` entry as written, before its checks.
struct Row {
  std::string name;
  std::optional<std::string> purpose;
  tesk::Vec3 pos{};
  float yaw = 0, pitch = 0, roll = 0, fov_x = 100;
};

struct File {
  std::vector<Row> camera;
};

// Reads the TOML text and checks every row; the first bad row fails the whole list.
std::vector<tesk::BakedCamera> parse(std::string_view text);
// Reads the file whole and parses it; errors carry the path as their outermost context.
std::vector<tesk::BakedCamera> load(const std::string& path);

}  // namespace tesk_bake::cameras
