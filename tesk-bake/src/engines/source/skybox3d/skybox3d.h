// The 3-D skybox room: the small scaled-down room a "sky_camera" looks out of, found
// by the camera's leaf area and checked before it is culled (no spawn inside, at most
// half of the world's faces), so that it does not bake as a miniature next to the level.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engines/source/readers/cursors.h"
#include "readers/entities/entities.h"

namespace tesk_bake::source::bsp {
struct Bsp;
}

namespace tesk_bake::source::skybox3d {

// The room to cull, in map axes.
struct Sky3d {
  std::vector<uint8_t> culled_leaves;   // one per leaf
  std::vector<uint8_t> culled_faces;    // one per face of the face list in use
  std::vector<uint8_t> culled_brushes;  // one per brush
  Vec3 mins{};
  Vec3 maxs{};
  int16_t area = 0;

  // Every coordinate between mins and maxs, both included.
  bool contains(const Vec3& p) const;
  size_t face_count() const;
  size_t brush_count() const;
};

struct NoCamera {};
struct Kept {
  std::string reason;
};
using Outcome = std::variant<NoCamera, Kept, Sky3d>;

// Whether an entity is a spawn point; the scene build's own reader, passed down so that
// this module stays below the build.
using IsSpawn = bool (*)(const q3::entities::RawEntity&);

// The room of the first "sky_camera", or why it stays. Reads only its arguments; the
// node walk is bounded by the node count. Faces are those of the list the build emits
// (the HDR list on an HDR map when it is not empty).
Outcome find(const bsp::Bsp& map, const std::vector<q3::entities::RawEntity>& entities, IsSpawn is_spawn);

// The report note of an outcome; nothing without a camera.
std::optional<std::string> note(const Outcome& outcome);

}  // namespace tesk_bake::source::skybox3d
