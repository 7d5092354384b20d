// Overlays and infodecals of a Source map as faces of the world model: each image is cut
// to the outline of every face it covers, lifted half a unit off it and lit by the
// face's lightmap tile; and the convex clipper both share.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "engines/source/props/props.h"
#include "readers/entities/entities.h"

namespace tesk_bake::source::skybox3d {
struct Sky3d;
}

namespace tesk_bake::source::scene {

// A point in an image's plane with its texture coordinates.
struct ClipPoint {
  float x = 0, y = 0, u = 0, v = 0;
  bool operator==(const ClipPoint&) const = default;
};

// The part of `subject` inside the convex polygon `clip` (either winding), attributes
// interpolated along cut edges; a point 0.001 outside an edge still counts as inside.
std::vector<ClipPoint> clip_to_convex(const std::vector<ClipPoint>& subject, const std::vector<std::array<float, 2>>& clip);

// What the overlay and decal passes read of the build.
struct DecalInputs {
  const bsp::Bsp& map;
  const vfs::SourceVfs& vfs;
  MaterialTable& materials;
  TextureCache& textures;
  const std::map<uint32_t, uint32_t>& tiles;  // face index to its lightmap tile
  const skybox3d::Sky3d* room = nullptr;
  const std::optional<props::Sun>& sun;
};

// The map's overlays into `world`; one note when any was baked.
void add_overlays(const DecalInputs& in, ir::SceneModel& world, bake::report::Report& report, ir::Provenance& symbols);

// Whether any entity is an infodecal; with none and no overlays, the two passes read
// nothing of the build.
bool has_infodecal(const std::vector<q3::entities::RawEntity>& entities);

// The map's unnamed infodecals onto the faces of model 0 they reach; one note when any
// counter moved. A decal whose texture has no size is listed in the unresolved textures.
void add_decals(const DecalInputs& in, const std::vector<q3::entities::RawEntity>& entities, ir::SceneModel& world,
                bake::report::Report& report, ir::Provenance& symbols);

}  // namespace tesk_bake::source::scene
