/*
 * Copies a decoded level into a Retained and lends it out again as a LevelView of the element
 * tables and a MeshView of the drawn mesh. Mesh statistics are computed during the copy, while the
 * full vertex records are at hand, because only positions, lightmap coordinates and colours are
 * kept. The views hold spans and pointers into the Retained, so it must outlive them and its
 * vectors must not be resized while they are in use. MeshView can then tell whether a batch is lit
 * from the retained data alone.
 */
#include "view/view.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "level/level.h"

namespace tesk_diag::view {
namespace {

// Orders by raw bytes, not by numeric value. That is enough to bring identical records together,
// and it agrees with record_equal, as the sort and unique in mesh_stats require.
bool record_less(const tesk::Vertex* a, const tesk::Vertex* b) { return std::memcmp(a, b, sizeof(tesk::Vertex)) < 0; }
bool record_equal(const tesk::Vertex* a, const tesk::Vertex* b) {
  return std::memcmp(a, b, sizeof(tesk::Vertex)) == 0;
}

Vec3 pos_of(const tesk::Vertex& v) { return {v.pos[0], v.pos[1], v.pos[2]}; }

}  // namespace

// Walks the batch until two lightmap coordinates differ; if none do, the single shared point is
// judged by its place on the page and by the vertex colours. Indices past either array are passed
// over.
bool MeshView::batch_is_lit(const tesk::Batch& batch) const {
  const auto [start, end] = batch_range(batch, indices.size());
  const Uv* first = nullptr;
  const Rgba* colour = nullptr;
  bool one_colour = true;
  for (uint64_t i = start; i < end; ++i) {
    const uint32_t v = indices[i];
    if (v < colors.size()) {
      if (!colour) colour = &colors[v];
      else one_colour = one_colour && colors[v] == *colour;
    }
    if (v >= lightmap_uvs.size()) continue;
    const Uv& uv = lightmap_uvs[v];
    if (!first) {
      first = &uv;
      continue;
    }
    if (std::fabs(uv[0] - (*first)[0]) > 1e-6f || std::fabs(uv[1] - (*first)[1]) > 1e-6f) return true;
  }
  if (!first || lightmap_size[0] == 0 || lightmap_size[1] == 0) return false;
  // In texels of the page: tiles start past a 4-texel gutter, so a point within it
  // belongs to no tile.
  const double tx = double((*first)[0]) * lightmap_size[0], ty = double((*first)[1]) * lightmap_size[1];
  // The negated form also rejects NaN, for which each comparison is false.
  if (!(tx >= 4 && ty >= 4 && tx <= lightmap_size[0] && ty <= lightmap_size[1])) return false;
  // A one-texel tile is read at a texel centre; the white block's centre is a corner.
  auto whole = [](double t) { return std::fabs(t - std::round(t)) < 1e-3; };
  // There, only a face whose vertices are all full white carries no light.
  const bool white = !colour || (*colour)[0] == 255 && (*colour)[1] == 255 && (*colour)[2] == 255;
  if (whole(tx) && whole(ty) && one_colour && white) return false;
  return true;
}

std::optional<MeshStats> mesh_stats(std::span<const tesk::Vertex> vertices, std::span<const uint32_t> indices,
                                    std::span<const tesk::Batch> batches) {
  MeshStats out;
  out.duplicates_by_batch.assign(batches.size(), 0);
  // Checked against the running sum before a batch is walked, so overlapping batches cannot make
  // the work quadratic. For 36 indices the budget is 144 + 1048576.
  const uint64_t budget = walk_budget(indices.size());
  uint64_t walked = 0;
  std::vector<uint32_t> names;
  std::vector<const tesk::Vertex*> records;
  for (size_t b = 0; b < batches.size(); ++b) {
    const auto [start, end] = batch_range(batches[b], indices.size());
    walked += end - start;
    if (walked > budget) return std::nullopt;
    // The counts depend only on the sets of numbers and records, not on their order.
    names.assign(indices.begin() + start, indices.begin() + end);
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    // Counted before the range check, so a number past the vertex table is still referenced but
    // can never be a duplicate.
    out.referenced += names.size();
    records.clear();
    for (uint32_t g : names)
      if (g < vertices.size()) records.push_back(&vertices[g]);
    std::sort(records.begin(), records.end(), record_less);
    const size_t valid = records.size();
    // Only the pointers are rearranged. Records X, X, X, Y give 4 valid and 2 distinct, hence 2
    // duplicates.
    const size_t distinct = static_cast<size_t>(std::unique(records.begin(), records.end(), record_equal) - records.begin());
    out.duplicates_by_batch[b] = static_cast<uint32_t>(valid - distinct);
    out.duplicates += valid - distinct;
    for (uint64_t i = start; i + 3 <= end; i += 3) {
      const uint32_t a = indices[i], c1 = indices[i + 1], c2 = indices[i + 2];
      if (a >= vertices.size() || c1 >= vertices.size() || c2 >= vertices.size()) continue;
      const Vec3 p0 = pos_of(vertices[a]);
      const Vec3 n = tesk::cross(pos_of(vertices[c1]) - p0, pos_of(vertices[c2]) - p0);
      // The cross product is twice the triangle's area, so the limit on its squared length means
      // an area below 0.0005 square units.
      if (tesk::length_sq(n) < 1e-6f) ++out.degenerate;
    }
  }
  return out;
}

Retained Retained::from_baked(const tesk::BakedLevel& level) {
  Retained r;
  r.name = level.name;
  r.hurt_volumes = level.hurt_volumes;
  r.meta = level.meta;
  r.colliders = level.colliders;
  r.collision_models = level.collision_models;
  r.collider_sources = level.collider_sources;
  r.batches = level.batches;
  r.materials = level.materials;
  r.textures.reserve(level.textures.size());
  for (const tesk::BakedImage& t : level.textures) r.textures.push_back({t.width, t.height, t.encoding});
  r.breakables = level.breakables;
  r.doors = level.doors;
  r.triggers = level.triggers;
  r.teleport_dests = level.teleport_dests;
  r.spawns = level.spawns;
  r.sites = level.sites;
  r.entities = level.entities;
  r.lights = level.punctual_lights;
  r.props = level.props;
  // Image statistics need decoding, so they are left out here and added by with_lighting_stats on
  // request.
  r.lighting = lighting_info(level, false);
  r.positions.reserve(level.vertices.size());
  r.lightmap_uvs.reserve(level.vertices.size());
  r.colors.reserve(level.vertices.size());
  for (const tesk::Vertex& v : level.vertices) {
    r.positions.push_back(pos_of(v));
    r.lightmap_uvs.push_back(v.lm_uv);
    r.colors.push_back(v.color);
  }
  r.indices = level.indices;
  r.mesh_stats = view::mesh_stats(level.vertices, level.indices, level.batches);
  const auto& b = level.bounds;
  r.bounds = Aabb{{b[0], b[1], b[2]}, {b[3], b[4], b[5]}};
  r.sky_count = level.skies.size();
  r.lightmap_count = level.lightmaps.size();
  r.probe_count = level.probes.size();
  r.kill_y = level.kill_y;
  return r;
}

// Takes the Retained by value, so a caller may move it in; the level passed must be the one it was
// made from, since only the lighting is replaced.
Retained Retained::with_lighting_stats(Retained retained, const tesk::BakedLevel& level) {
  retained.lighting = lighting_info(level, true);
  return retained;
}

LevelView Retained::level() const {
  LevelView v;
  v.name = name;
  v.hurt_volumes = hurt_volumes;
  v.meta = &meta;
  v.colliders = colliders;
  v.collision_models = collision_models;
  v.collider_sources = collider_sources;
  v.batches = batches;
  v.materials = materials;
  v.textures = textures;
  v.breakables = breakables;
  v.doors = doors;
  v.triggers = triggers;
  v.teleport_dests = teleport_dests;
  v.spawns = spawns;
  v.sites = sites;
  v.entities = entities;
  v.lights = lights;
  v.props = &props;
  v.sections = sections;
  v.lighting = &lighting;
  v.bounds = bounds;
  v.sky_count = sky_count;
  v.lightmap_count = lightmap_count;
  v.probe_count = probe_count;
  v.kill_y = kill_y;
  return v;
}

// The stats pointer aims into this object's optional and is null when the walk ran over budget.
// The page size is taken from the first lightmap and stays 0 by 0 without one, which batch_is_lit
// reads as unlit for a single point.
MeshView Retained::mesh() const {
  MeshView m{positions, lightmap_uvs, indices, mesh_stats ? &*mesh_stats : nullptr, colors};
  if (!lighting.lightmaps.empty()) m.lightmap_size = {lighting.lightmaps[0].width, lighting.lightmaps[0].height};
  return m;
}

}  // namespace tesk_diag::view
