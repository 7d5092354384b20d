// One Apex studio model (asset `mdl_` v20): its name, material GUIDs, detail levels with
// meshes ready to become scene geometry, collision parts, surface name and mass. The
// model header and studio header come from the entry's pak, the vertex groups from a
// streaming file or the pak.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/pool.h"
#include "engines/apex/mdl/bytes.h"
#include "engines/apex/rpak/rpak.h"
#include "engines/apex/vfs/vfs.h"
#include "scene/ir/model.h"

namespace tesk_bake::apex::mdl {

// Triangles of one collider-flags value: corners stored once each by exact bits.
struct CollisionPart {
  std::vector<tesk::Vec3> vertices;
  std::vector<uint32_t> indices;
  uint32_t flags = 0;
  bool operator==(const CollisionPart&) const = default;
};

struct Mesh {
  std::vector<ir::SceneVertex> vertices;
  std::vector<uint32_t> indices;  // three per triangle, each below the vertex count
  uint16_t material = 0;          // an index into `Model::materials`
};

struct Lod {
  std::vector<Mesh> meshes;
  float switch_value = 0;  // the studio header's detail switch
};

struct Model {
  std::string name;
  std::vector<uint64_t> materials;
  std::vector<Lod> lods;  // finest first, at most 8
  std::vector<CollisionPart> collision;
  uint64_t dropped_collision_triangles = 0;
  std::string surface;
  float mass = 0;
};

// One vertex group of the studio header's table.
struct Group {
  uint64_t offset = 0, stored_size = 0, size = 0;
  uint8_t compression = 0;  // 0 stored, 3 Kestrune
};

// Where one vertex's fields lie, from the mesh's vertex flags.
struct Layout {
  std::optional<uint32_t> colour, uv;
  uint32_t position = 0, normal = 0, size = 0;
  // Fails with "vertex position format {}", "a vertex without a packed normal (flags
  // {:#x})" or "texture coordinate format {}".
  static Layout of(uint64_t flags);
};

// The vertex whose `l.size` bytes start at `v`, as the mesh's vertex `flags` lay them out:
// position, unit normal, first texture coordinates (zero without), colour white with the
// record's alpha (255 without); no tangent or lightmap coordinates.
ir::SceneVertex decode_vertex(const uint8_t* v, uint64_t flags, const Layout& l);
// `decode_vertex` of each whole record of `bytes`, appended to `out`, four at a time;
// the same values.
void decode_vertices(std::span<const uint8_t> bytes, uint64_t flags, const Layout& l,
                     std::vector<ir::SceneVertex>& out);

// The unit normal of a packed 32-bit normal.
tesk::Vec3 unpack_normal32(uint32_t bits);
// `unpack_normal32` of the words at `first`, `first + stride`, ... into each vertex's
// normal, several at a time; the same values.
void unpack_normals32(const uint8_t* first, size_t stride, std::span<ir::SceneVertex> out);

// The largest studio header and the most vertex-group bytes one model may claim.
inline constexpr uint64_t MAX_STUDIO_BYTES = uint64_t(64) << 20;
inline constexpr uint64_t MAX_GROUP_BYTES = uint64_t(256) << 20;

// The model of `entry`, an asset of `pak`. Fails with the asset kind and version
// messages, then with any error of the model's reading under its name as context.
Model read(const vfs::ApexVfs& vfs, const rpak::Rpak& pak, const rpak::AssetEntry& entry);

// The reading once the model header is read and the name known; every error carries the
// name as its outermost context.
Model read_named(const vfs::ApexVfs& vfs, const rpak::Rpak& pak, const rpak::AssetEntry& entry,
                 const Bytes& model_header, std::string name);

// Decodes one decompressed vertex group into the levels it holds; `pairs` are the
// model's (material slot, mesh slot) pairs.
void read_group(const Bytes& group, const std::vector<std::pair<uint16_t, uint16_t>>& pairs, std::vector<Lod>& lods);

// Every triangle of a model's collision trees with its contents value, in walk order.
// Fails with the bounds error, "{} collision headers", "collision header {} has a
// negative offset" or the walk's step message.
void collision_triangles(std::span<const uint8_t> data,
                         tesk::pool::FnRef<void(const tesk::Vec3&, const tesk::Vec3&, const tesk::Vec3&, uint32_t)> action);

// The collision parts of a model's collision data, largest first then by flags, and the
// count of triangles left out (blocking nothing, or degenerate).
std::pair<std::vector<CollisionPart>, uint64_t> collision_of(std::span<const uint8_t> data);

}  // namespace tesk_bake::apex::mdl
