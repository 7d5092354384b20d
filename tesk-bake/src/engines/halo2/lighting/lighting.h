// The baked light of a Halo 2 structure: lightmap pages as scene tiles, the incident
// light directions splatted into each tile's directional layer (and a sun direction
// estimated from the brightest of them), and the per-vertex colours of instances.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/vec.h"
#include "engines/halo2/cache/cache.h"
#include "engines/halo2/section/section.h"
#include "engines/halo2/vfs/vfs.h"
#include "scene/ir/lightmap.h"
#include "scene/ir/model.h"
#include "scene/report/report.h"

namespace tesk_bake::halo2::lighting {

// The lightmap tiles of one bake, one per page used, decoded once each.
struct Pages {
  std::vector<ir::LightmapTile> tiles;
  std::optional<uint32_t> bitmap;  // the page bitmap's tag

  explicit Pages(std::optional<uint32_t> page_bitmap) : bitmap(page_bitmap) {}

  // (found, tile index) of page `page`; a page with its top bit set is none. Misses are
  // remembered too. Only a failing level list leaves a "lightmap page {}: {:#}" note;
  // every other failure is a silent miss.
  std::pair<bool, uint32_t> tile(const vfs::Maps& maps, uint16_t page, bake::report::Report& report);

 private:
  std::unordered_map<int16_t, std::pair<bool, uint32_t>> memo_;
};

// The incident-direction accumulator: one splat per tile, fed mesh by mesh.
struct Incident {
  std::vector<std::pair<tesk::Vec3, float>> samples;  // unit direction, texel weight
  std::unordered_map<uint32_t, ir::Splat> splats;
  uint64_t vertices = 0;        // distinct vertices splatted, counted per mesh
  uint64_t without_stream = 0;  // corners of meshes with no incident stream

  // Paints each triangle's incident light, in the tangent frame of its corners, at their
  // lightmap coordinates into tile `tile`'s splat. A tile past `tiles` is ignored.
  void splat(uint32_t tile, std::span<const ir::LightmapTile> tiles, std::span<const ir::SceneVertex> vertices,
             std::span<const tesk::Vec3> stream, std::span<const std::array<uint32_t, 3>> triangles);
  // The mean of the heaviest samples, normalised; none under 100 samples or when the
  // mean is too short to point anywhere.
  std::optional<tesk::Vec3> sun_estimate() const;
  // Writes each splatted tile's directional layer and rescales its colours, then notes
  // the coverage; nothing without a splat.
  void finish(std::vector<ir::LightmapTile>& tiles, bake::report::Report& report);
};

// The nine direction bytes of a texel for a direction in the tile's frame.
std::array<uint8_t, 9> encode_direction(tesk::Vec3 d);

// The per-vertex colours of instances, from the lightmap's vertex buckets.
struct Buckets {
  std::vector<std::optional<section::Section>> buckets;
  cache::Block refs;  // 12-byte elements, one per instance

  static Buckets make(const cache::Block& buckets, const cache::Block& bucket_refs);
  // `n` colours (bytes as stored) of instance `instance`; none when anything is
  // missing, unreadable or too short.
  std::optional<std::vector<std::array<uint8_t, 4>>> colors(uint32_t instance, uint32_t n) const;
};

}  // namespace tesk_bake::halo2::lighting
