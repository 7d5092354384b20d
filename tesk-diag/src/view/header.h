// What the loader of a level recorded about it for the report's header: identity,
// provenance, the sidecar's state, build switches, notes, the file and the player box
// the checks ran with. Filled by whoever opened the level; the report prints it as is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "root/aabb.h"

namespace tesk_diag::view {

struct Header {
  std::optional<uint64_t> hash;  // the level identity
  std::string name;
  std::string id;
  std::string origin;
  std::string symbols;                             // the sidecar's status text
  std::vector<std::pair<std::string, bool>> build;  // switch name, on
  std::vector<std::string> notes;
  std::optional<std::string> file;  // none for a level built in memory
  uint32_t container = 0;           // container version
  // The player box of the checks: half extents standing and crouching, step, skin, eye.
  Vec3 stand{15, 28, 15};
  Vec3 crouch{15, 20, 15};
  float step = 18;
  float skin = 0.125f;
  float eye = 50;
};

}  // namespace tesk_diag::view
