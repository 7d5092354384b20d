// The geometry section: the level's materials, vertices, indices and draw batches.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "core/box.h"
#include "core/fbverify.h"
#include "geometry/material.h"

namespace tesk {

// 52 bytes, the same layout in the model, the section and a GPU vertex buffer.
struct Vertex {
  Vec3f pos{};
  Vec3f normal{};
  Vec2f uv{};
  Vec2f lm_uv{};
  std::array<uint8_t, 4> color{};     // red, green, blue (gamma-encoded), alpha
  std::array<int16_t, 4> tangent{};  // signed normalised: value / 32767
  bool operator==(const Vertex&) const = default;
};
static_assert(sizeof(Vertex) == 52 && alignof(Vertex) == 4);

struct Batch {
  uint32_t material = 0;
  uint32_t first_index = 0;
  uint32_t index_count = 0;
  Box3 bounds{};
  std::optional<uint32_t> breakable;
  std::optional<uint32_t> door;
  std::optional<uint32_t> fog;
  std::optional<uint32_t> gametypes;
  std::optional<uint32_t> variants;
  std::optional<uint32_t> variants_not;
  bool operator==(const Batch&) const = default;
};

// The four lists the geometry section carries.
struct Geometry {
  std::vector<Material> materials;
  std::vector<Vertex> vertices;
  std::vector<uint32_t> indices;
  std::vector<Batch> batches;
};

}  // namespace tesk

namespace tesk::codec {

// The bytes of the geometry section (schema version 3). Cannot fail for content that
// fits a FlatBuffer; callers guard the size first.
std::vector<uint8_t> geometry_encode(std::span<const Material> materials, std::span<const Vertex> vertices,
                                     std::span<const uint32_t> indices, std::span<const Batch> batches);
// The same bytes in order through `sink`, the vertex and index data straight from the
// spans: the section is never held whole in memory.
using ByteSink = std::function<void(std::span<const uint8_t>)>;
void geometry_stream(std::span<const Material> materials, std::span<const Vertex> vertices,
                     std::span<const uint32_t> indices, std::span<const Batch> batches, const ByteSink& sink);
inline std::vector<uint8_t> geometry_encode(const Geometry& g) {
  return geometry_encode(g.materials, g.vertices, g.indices, g.batches);
}

// Any schema version 0 to 3 reads by the same rules; absent fields take their defaults.
Geometry geometry_decode(std::span<const uint8_t> payload);

// Where a geometry payload keeps its vertex and index data, found from a few of its
// bytes through `need`, so that a reader can unpack those straight into the vectors;
// none when neither is there or their ranges are not plainly apart.
struct GeometryArrays {
  uint64_t vertices_at = 0;  // first byte of the vertex data
  uint32_t vertices = 0;
  uint64_t indices_at = 0;
  uint32_t indices = 0;
  // The vertex count is not read yet (its word lies just before `vertices_at`): the
  // vertex data runs at most to the end, and what follows it there belongs to the
  // rest. Set when the index data ends before the vertex list, as the writer lays
  // them out, so that finding the lists needs only the first bytes of the payload.
  bool vertices_open = false;
};
std::optional<GeometryArrays> geometry_arrays(uint64_t size, fbv::Need need);
// Reads the count of an open vertex list from `payload` (whose bytes outside the placed
// ranges are in place) and closes it; false when that list would run past the end.
bool settle_vertices(std::span<const uint8_t> payload, GeometryArrays& at);
// geometry_decode of a payload whose vertex and index data, at `at`, were unpacked into
// `vertices` and `indices` instead of `payload`, which it takes on success. None, leaving
// them as they are, when anything else of the payload reaches into those ranges: the
// caller then decodes the whole bytes.
std::optional<Geometry> geometry_decode_placed(std::span<const uint8_t> payload, const GeometryArrays& at,
                                               std::vector<Vertex>& vertices, std::vector<uint32_t>& indices);

}  // namespace tesk::codec
