// Reflection probes of Source 2 maps: the env_cubemap entities and light-probe volumes
// that point into cube-array textures, each become a reflection-probe request with its
// cube at the bake's probe size, its box and position in level axes, its priority and
// its fade distance. A texture is decoded once per call, however many entities name it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/vec.h"
#include "engines/source2/resources/texture/texture.h"
#include "engines/source2/scene/entities/entities.h"
#include "images/cubemap/cubemap.h"
#include "scene/ir/capture.h"

namespace tesk_bake::source2::cubemaps {

struct Loaded {
  std::vector<ir::SceneProbe> probes;  // entity order
  std::vector<std::string> notes;      // for the bake report, in order
};

// Every probe entity's request. Never fails: a missing, unreadable, non-cube or badly
// sized texture gives one note with its error and no probes; an array index past the
// texture's cubes gives "{class}: no slice {index} in {texture}". `probe_size` 0 keeps
// the decoded size.
Loaded load(const entities::ResourceReader& read, const std::vector<entities::RawEntity>& entities, uint32_t probe_size);
Loaded load(const vfs::Source2Vfs& vfs, const std::vector<entities::RawEntity>& entities, uint32_t probe_size);

// Six decoded faces in the texture's order as a level-axes cube, its side the smaller
// side of image 5, resized to `size` when that is not 0 and differs. Fails "a cube has
// {} faces, not 6" and with the cube's own "a cube face has {} floats, not {}".
cubemap::Cube from_faces(const texture::Cube& images, uint32_t size);

// The first three numbers among the key's white-space separated pieces.
std::optional<tesk::Vec3> vec3_of(const entities::RawEntity& entity, std::string_view key);

}  // namespace tesk_bake::source2::cubemaps
