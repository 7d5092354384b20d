// What the diagnostics keep of a decoded level while it is open: the element tables,
// the position and lightmap coordinate of each drawn vertex, texture shapes, mesh
// statistics, lighting facts and the section rows. No image bytes.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "codec/entities.h"
#include "codec/sites.h"
#include "geometry/geometry.h"
#include "geometry/meta.h"
#include "geometry/props.h"
#include "root/aabb.h"
#include "sim/types.h"
#include "view/lighting.h"
#include "view/sections.h"

namespace tesk {
struct BakedLevel;
}

namespace tesk_diag::view {

using Uv = std::array<float, 2>;

struct TextureInfo {
  uint32_t width = 0;
  uint32_t height = 0;
  tesk::ImageEncoding encoding = tesk::ImageEncoding::Png;
  bool operator==(const TextureInfo&) const = default;
};

struct MeshStats {
  std::vector<uint32_t> duplicates_by_batch;
  uint64_t referenced = 0;
  uint64_t duplicates = 0;
  uint64_t degenerate = 0;
  bool operator==(const MeshStats&) const = default;
};

// The index positions a batch names, clamped to a list of `n` indices: start <= end <= n.
inline std::pair<uint64_t, uint64_t> batch_range(const tesk::Batch& b, uint64_t n) {
  const uint64_t end = std::min<uint64_t>(uint64_t(b.first_index) + b.index_count, n);
  return {std::min<uint64_t>(b.first_index, end), end};
}

// The most index positions the per-batch walks over one level take in all (vertex
// table, floors, mesh statistics, picks). Batches that each claim the whole index list
// would make those walks quadratic; past this, later batches are skipped.
inline uint64_t walk_budget(uint64_t indices) { return 4 * indices + (uint64_t(1) << 20); }

using Rgba = std::array<uint8_t, 4>;

// The drawn mesh, borrowed from a `Retained`.
struct MeshView {
  std::span<const Vec3> positions;
  std::span<const Uv> lightmap_uvs;
  std::span<const uint32_t> indices;
  const MeshStats* stats = nullptr;  // null: the statistics were not computed
  std::span<const Rgba> colors;     // per vertex; empty when not retained
  std::array<uint32_t, 2> lightmap_size{0, 0};  // of the first lightmap page; 0 when none

  // Whether the batch is lit: its vertices sit on more than one lightmap coordinate, or
  // on one point of the page that is neither in its outer gutter (where a face given no
  // coordinates points, and no tile starts) nor a texel corner (the centre of the
  // white block that vertex-lit faces use) with every vertex colour full white, which
  // carries no light. Without a known page size, one point is unlit.
  bool batch_is_lit(const tesk::Batch& batch) const;
};

struct Retained;

// The element tables of a `Retained`, borrowed.
struct LevelView {
  std::string_view name;
  std::span<const tesk::BakedHurtVolume> hurt_volumes;
  const tesk::MapMeta* meta = nullptr;
  std::span<const tesk::BakedCollider> colliders;
  std::span<const tesk::BakedCollisionModel> collision_models;
  std::span<const std::string> collider_sources;
  std::span<const tesk::Batch> batches;
  std::span<const tesk::Material> materials;
  std::span<const TextureInfo> textures;
  std::span<const tesk::BakedBreakable> breakables;
  std::span<const tesk::BakedDoor> doors;
  std::span<const tesk::BakedTrigger> triggers;
  std::span<const tesk::BakedTeleportDest> teleport_dests;
  std::span<const tesk::Spawn> spawns;
  std::span<const tesk::BakedSite> sites;
  std::span<const tesk::Entity> entities;
  std::span<const tesk::PunctualLight> lights;
  const tesk::BakedProps* props = nullptr;
  std::span<const SectionInfo> sections;
  const LightingInfo* lighting = nullptr;
  Aabb bounds;
  uint64_t sky_count = 0;
  uint64_t lightmap_count = 0;
  uint64_t probe_count = 0;
  float kill_y = 0;
};

struct Retained {
  std::string name;
  std::vector<tesk::BakedHurtVolume> hurt_volumes;
  tesk::MapMeta meta;
  std::vector<tesk::BakedCollider> colliders;
  std::vector<tesk::BakedCollisionModel> collision_models;
  std::vector<std::string> collider_sources;
  std::vector<tesk::Batch> batches;
  std::vector<tesk::Material> materials;
  std::vector<TextureInfo> textures;
  std::vector<tesk::BakedBreakable> breakables;
  std::vector<tesk::BakedDoor> doors;
  std::vector<tesk::BakedTrigger> triggers;
  std::vector<tesk::BakedTeleportDest> teleport_dests;
  std::vector<tesk::Spawn> spawns;
  std::vector<tesk::BakedSite> sites;
  std::vector<tesk::Entity> entities;
  std::vector<tesk::PunctualLight> lights;
  tesk::BakedProps props;
  std::vector<SectionInfo> sections;  // empty until the owner of a file fills it
  LightingInfo lighting;
  std::vector<Vec3> positions;
  std::vector<Uv> lightmap_uvs;
  std::vector<Rgba> colors;
  std::vector<uint32_t> indices;
  // None when the batches' summed walk passed `walk_budget` (a hostile level).
  std::optional<MeshStats> mesh_stats;
  Aabb bounds;
  uint64_t sky_count = 0;
  uint64_t lightmap_count = 0;
  uint64_t probe_count = 0;
  float kill_y = 0;

  static Retained from_baked(const tesk::BakedLevel& level);
  // `retained` with lighting facts that carry image statistics.
  static Retained with_lighting_stats(Retained retained, const tesk::BakedLevel& level);

  LevelView level() const;
  MeshView mesh() const;
};

// Per batch: distinct vertex numbers named, byte-identical vertex records among them,
// and degenerate triangles. None when the summed walk passes `walk_budget`.
std::optional<MeshStats> mesh_stats(std::span<const tesk::Vertex> vertices, std::span<const uint32_t> indices,
                                    std::span<const tesk::Batch> batches);

}  // namespace tesk_diag::view
