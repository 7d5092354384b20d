/*
 * Turns a baked level and its lighting into a plain description of what to upload and draw, within
 * the limits of a device. Materials come first, because each run copies its pipeline key from
 * them. Batches and prop meshes then become draw runs, which are ordered and capped before they
 * are numbered, since a run's number fixes the place of its draw record and its offset. The light
 * grid, the sky, the texture levels to keep, the cameras and the spawns follow. Data that is out
 * of range is left out and does not stop the plan.
 */
#include "scene/plan.h"

#include <algorithm>
#include <cmath>

#include "level/level.h"

namespace tesk_render::scene {

namespace {

using pipelines::PipelineKey;

// Equal to `pipelines::WORLD_STRIDE`; the two must change together, or the size checks below no
// longer match the vertices.
constexpr uint64_t VERTEX_BYTES = 52;

// Water overrides the material's own state: alpha blending, no depth write, both sides drawn.
MaterialPlan material_plan(const tesk::Material& m) {
  MaterialPlan p;
  bool water = m.water.has_value();
  PipelineKey& k = p.key;
  // Shifted by one so that 0 stays free for no test: the enumerator of value 0 becomes 1.
  k.alpha_test = m.kind.alpha_test ? uint32_t(*m.kind.alpha_test) + 1 : 0;
  k.blend = water ? 1 : uint32_t(m.kind.blend);
  k.depth_write = m.kind.depth_write && !water;
  k.two_sided = m.kind.two_sided || water;
  k.polygon_offset = m.kind.polygon_offset;
  k.water = water;
  // A second albedo with a mask by vertex gives 1 | 2 | 4 = 7. The sum travels as a float in the
  // mask vector, which holds such small integers exactly.
  uint32_t bits = (m.maps.albedo_b ? 1 : 0) | (m.mask ? 2 : 0) | (m.mask && m.mask->vertex ? 4 : 0) |
                  (m.mask && m.mask->invert_height ? 8 : 0);
  if (m.mask)
    p.mask = {m.mask->gain, m.mask->power, float(bits), float(m.mask->height)};
  else
    p.mask = {1, 1, float(bits), 0};
  if (water) p.tint = {m.water->fog_color.x, m.water->fog_color.y, m.water->fog_color.z};
  // A material without shading data counts as lightmapped.
  p.lightmapped = !m.shading || m.shading->lightmapped;
  p.no_mips = m.kind.no_mips ? 1 : 0;
  p.water = water;
  p.texture = m.texture;
  p.albedo_b = m.maps.albedo_b;
  return p;
}

// Layer 1 holds water and whatever blends without writing depth, drawn after the sky. A surface
// that blends but writes depth stays in layer 0, where `Renderer::opaque_layer` ends a piece at
// it.
uint8_t layer_of(const tesk::Material& m) {
  return m.water || (m.kind.blend != tesk::BlendMode::Opaque && !m.kind.depth_write) ? 1 : 0;
}

// An index range clamped to a list of `size` indices: none past the end, whole triangles.
uint32_t clamp_range(uint32_t first, uint32_t count, size_t size) {
  // Also keeps the subtraction below from wrapping. For first 6, count 10 and 14 indices, 8 remain
  // and 6 are kept.
  if (first >= size) return 0;
  uint64_t n = std::min<uint64_t>(count, uint64_t(size) - first);
  return uint32_t(n - n % 3);
}

// Divides the limit instead of multiplying the count, so a huge count cannot overflow and seem to
// fit.
bool fits(uint64_t count, uint64_t unit, uint64_t max) { return count <= max / unit; }

// The first flag word has bit 0 for lightmapped, which props never get, and bit 1 for water. Blend
// and alpha test repeat the key's values for the shader.
pipelines::Draw record(const DrawRun& run, const MaterialPlan& m, const std::array<float, 16>& model) {
  pipelines::Draw d{};
  d.model = model;
  d.flags = {(m.lightmapped && !run.prop ? 1u : 0u) | (m.water ? 2u : 0u), run.key.blend, run.key.alpha_test,
             run.material};
  d.tint = m.water ? pipelines::V4{m.tint[0], m.tint[1], m.tint[2], 1} : pipelines::V4{1, 1, 1, 1};
  d.uv_scale = {1, 1, 0, 0};
  d.mask = m.mask;
  return d;
}

constexpr std::array<float, 16> IDENTITY{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

}  // namespace

// Column-major placement: scale, then rotation, then translation, computed in double and narrowed
// at the end.
std::array<float, 16> prop_matrix(const std::array<float, 3>& pos, const std::array<float, 4>& rot,
                                  const std::array<float, 3>& scale) {
  double x = rot[0], y = rot[1], z = rot[2], w = rot[3];
  double len = std::sqrt(x * x + y * y + z * z + w * w);
  // A zero quaternion is left undivided, and its terms vanish below, leaving the identity
  // rotation. The negated comparison catches a NaN length too.
  if (!(len > 0)) len = 1;
  x /= len, y /= len, z /= len, w /= len;
  double r[9] = {1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (x * z - y * w),
                 2 * (x * y - z * w),     1 - 2 * (x * x + z * z), 2 * (y * z + x * w),
                 2 * (x * z + y * w),     2 * (y * z - x * w),     1 - 2 * (x * x + y * y)};
  std::array<float, 16> m{};
  // Column `c` of the rotation is multiplied by the scale of its own axis, which applies the scale
  // before the rotation.
  for (int c = 0; c < 3; ++c)
    for (int row = 0; row < 3; ++row) m[size_t(c * 4 + row)] = float(r[c * 3 + row] * double(scale[size_t(c)]));
  m[12] = pos[0];
  m[13] = pos[1];
  m[14] = pos[2];
  m[15] = 1;
  return m;
}

// With a limit of 2048, a 4096 x 1024 image starts at level 1. If no level fits, the last one is
// returned; a mip count of 0 is read as one level.
uint32_t first_fitting_level(const tesk::BakedImage& image, uint32_t max_side) {
  uint32_t count = std::max<uint32_t>(image.mips, 1);
  for (uint32_t i = 0; i < count; ++i)
    if (std::max(textures::side_at(image.width, i), textures::side_at(image.height, i)) <= max_side) return i;
  return count - 1;
}

// Finds the smallest number of further levels, the same for all images, whose removal brings the
// total within the budget.
uint32_t levels_left_out(const std::vector<const tesk::BakedImage*>& images, const std::vector<uint32_t>& first,
                         uint64_t budget) {
  if (images.empty()) return 0;
  for (uint32_t e = 0;; ++e) {
    uint64_t total = 0;
    for (size_t i = 0; i < images.size(); ++i) {
      const tesk::BakedImage& im = *images[i];
      uint32_t count = std::max<uint32_t>(im.mips, 1), layers = std::max<uint32_t>(im.layers, 1);
      // Counts from the level the image would start at; an image with none left there adds
      // nothing.
      for (uint64_t m = uint64_t(first[i]) + e; m < count; ++m) {
        auto size = textures::level_size(im, uint32_t(m));
        uint64_t all = 0;
        // An unknown size or an overflow saturates the total, and further additions overflow again
        // and keep it there.
        if (!size || __builtin_mul_overflow(*size, layers, &all) || __builtin_add_overflow(total, all, &total))
          total = UINT64_MAX;
      }
    }
    // Six is the ceiling: it is returned even if the total is still above the budget.
    if (total <= budget || e == 6) return e;
  }
}

Plan plan(const tesk::BakedLevel& level, const tesk::file::Lighting& lighting, const DeviceLimits& limits) {
  Plan p;
  p.name = level.name;
  p.map_kind = uint8_t(tesk::map_kind_of(level.meta));
  p.bounds = level.bounds;

  // Style: the first profile, the page it names (page 0 without one).
  const tesk::LightingProfile* profile = lighting.profiles.empty() ? nullptr : &lighting.profiles.front();
  uint64_t page = profile && profile->lightmap ? *profile->lightmap : 0;
  // A page past the list means no lightmap, and the style is then built without one.
  const tesk::BakedLightmap* lightmap = page < level.lightmaps.size() ? &level.lightmaps[size_t(page)] : nullptr;
  p.style = style::style_of(p.map_kind, profile, lightmap);
  if (lightmap) {
    p.lightmap = uint32_t(page);
    p.lightmap_l1 = p.style.directional_lightmaps && lightmap->l1.has_value();
  }

  // Materials.
  p.materials.reserve(level.materials.size());
  for (const auto& m : level.materials) p.materials.push_back(material_plan(m));
  const size_t material_count = level.materials.size();

  // Each record takes a 256-byte slot, so a 65536-byte buffer holds 256 of them. At least one is
  // allowed.
  const uint64_t max_records = std::min<uint64_t>(MAX_DRAW_RECORDS, std::max<uint64_t>(limits.max_buffer / 256, 1));

  // World runs.
  p.world_geometry = fits(level.vertices.size(), VERTEX_BYTES, limits.max_buffer) &&
                     fits(level.indices.size(), 4, limits.max_buffer);
  if (p.world_geometry) {
    for (const auto& b : level.batches) {
      if (b.material >= material_count) continue;
      const tesk::Material& mat = level.materials[b.material];
      if (mat.kind.sky) continue;
      // A batch that carries a game type mask needs one of its low 11 bits set; one without a mask
      // is kept.
      if (b.gametypes && (*b.gametypes & 0x7ff) == 0) continue;
      uint32_t count = clamp_range(b.first_index, b.index_count, level.indices.size());
      if (count == 0) continue;
      // Counted before merging, so this may exceed the number of runs.
      p.stats.world_batches += 1;
      p.stats.world_triangles += count / 3;
      if (!p.world_runs.empty()) {
        DrawRun& last = p.world_runs.back();
        // Joins a batch that continues the last run with the same material: 0 to 299 followed by
        // 300 to 599 becomes one draw of 600. A batch cut short by the clamp leaves a gap and is
        // not joined.
        if (last.material == b.material && uint64_t(last.first) + last.count == b.first_index &&
            uint64_t(last.count) + count <= UINT32_MAX) {
          last.count += count;
          continue;
        }
      }
      DrawRun run;
      run.material = b.material;
      run.first = b.first_index;
      run.count = count;
      run.key = p.materials[b.material].key;
      run.layer = layer_of(mat);
      run.water = mat.water.has_value();
      p.world_runs.push_back(run);
    }
    // Gives 0 to layer 0, 2 to water and 3 to the rest of layer 1, so water is drawn before other
    // translucent runs. The stable sort keeps the level's order within a rank.
    auto rank = [](const DrawRun& r) { return 2 * r.layer + (r.layer == 1 && !r.water ? 1 : 0); };
    std::stable_sort(p.world_runs.begin(), p.world_runs.end(),
                     [&](const DrawRun& a, const DrawRun& b) { return rank(a) < rank(b); });
    // The cut comes after the sort, so translucent runs go first. The flag also keeps props out
    // altogether.
    if (p.world_runs.size() > max_records) {
      p.world_runs.resize(size_t(max_records));
      p.runs_capped = true;
    }
  }

  // Props: scaled, the first level of detail (all meshes without levels).
  std::vector<std::array<float, 16>> matrices;
  const auto& props = level.props;
  p.prop_geometry = !props.props.empty() && !props.vertices.empty() && !props.indices.empty() &&
                    fits(props.vertices.size(), VERTEX_BYTES, limits.max_buffer) &&
                    fits(props.indices.size(), 4, limits.max_buffer);
  if (p.prop_geometry) {
    size_t n = std::min<size_t>(props.props.size(), MAX_PROP_INSTANCES);
    for (size_t i = 0; i < n && !p.runs_capped; ++i) {
      const tesk::BakedProp& inst = props.props[i];
      if (inst.model >= props.models.size()) continue;
      const tesk::BakedPropModel& model = props.models[inst.model];
      p.stats.prop_instances += 1;
      auto matrix = prop_matrix({inst.pos.x, inst.pos.y, inst.pos.z}, inst.rot,
                                {inst.scale.x, inst.scale.y, inst.scale.z});
      // An odd number of negative axes flips the winding: (-1, 1, 1) is mirrored, (-1, -1, 1) is
      // not. `runs` sets the front face from this.
      bool mirrored = double(inst.scale.x) * inst.scale.y * inst.scale.z < 0;
      uint64_t first_mesh = 0, mesh_count = model.meshes.size();
      if (!model.lods.empty()) {
        first_mesh = model.lods.front().first_mesh;
        mesh_count = model.lods.front().mesh_count;
        if (first_mesh + mesh_count > model.meshes.size()) continue;
      }
      for (uint64_t k = first_mesh; k < first_mesh + mesh_count; ++k) {
        const tesk::BakedPropMesh& mesh = model.meshes[size_t(k)];
        if (mesh.material >= material_count) continue;
        uint32_t count = clamp_range(mesh.first_index, mesh.index_count, props.indices.size());
        if (count == 0) continue;
        // World and prop runs share the one limit. The break leaves this model, and the flag then
        // ends the loop over instances.
        if (p.world_runs.size() + p.prop_runs.size() >= max_records) {
          p.runs_capped = true;
          break;
        }
        const tesk::Material& mat = level.materials[mesh.material];
        DrawRun run;
        run.material = mesh.material;
        run.first = mesh.first_index;
        run.count = count;
        run.key = p.materials[mesh.material].key;
        run.layer = layer_of(mat);
        run.water = mat.water.has_value();
        run.prop = true;
        run.mirrored = mirrored;
        p.prop_runs.push_back(run);
        // Parallel to `prop_runs`: entry i is the matrix of run i, so anything that reorders or
        // drops runs must treat both alike.
        matrices.push_back(matrix);
        p.stats.prop_triangles += count / 3;
      }
    }
  }

  // Draw records: world runs first, then props.
  p.stats.draw_count = p.world_runs.size() + p.prop_runs.size();
  p.draws.reserve(size_t(p.stats.draw_count));
  uint32_t number = 0;
  for (auto& run : p.world_runs) {
    // Run number 3 reads its record at byte 768; `draws` must be filled in this same order.
    run.offset = number * pipelines::DRAW_STRIDE;
    p.materials[run.material].draws.push_back(number++);
    // World vertices need no placement, hence the identity matrix.
    p.draws.push_back(record(run, p.materials[run.material], IDENTITY));
  }
  for (size_t i = 0; i < p.prop_runs.size(); ++i) {
    DrawRun& run = p.prop_runs[i];
    run.offset = number * pipelines::DRAW_STRIDE;
    p.materials[run.material].draws.push_back(number++);
    p.draws.push_back(record(run, p.materials[run.material], matrices[i]));
  }

  // The light grid, when its images can hold every cell.
  if (const auto& g = lighting.light_grid) {
    // Dimensions of 8 x 4 x 2 need 64 texels in each of the three images, which must agree in
    // size. A zero dimension or an overflowing product rejects the grid.
    uint64_t cells = 1;
    bool ok = g->dims[0] >= 1 && g->dims[1] >= 1 && g->dims[2] >= 1;
    for (uint32_t d : g->dims) ok = ok && !__builtin_mul_overflow(cells, uint64_t(d), &cells);
    ok = ok && g->ambient.width == g->directional.width && g->ambient.width == g->direction.width &&
         g->ambient.height == g->directional.height && g->ambient.height == g->direction.height &&
         uint64_t(g->ambient.width) * g->ambient.height >= cells;
    p.grid = ok;
  }

  // Sky: the one the profile names, else the first; a cube of six layers.
  uint64_t sky = profile && profile->sky ? *profile->sky : 0;
  // A cube without exactly six layers is ignored, and no sky is planned.
  if (sky < level.skies.size() && level.skies[size_t(sky)].cube.layers == 6) p.sky = uint32_t(sky);

  // Material textures: ascending, once each, with the levels they leave out.
  std::vector<uint32_t> used;
  for (const auto& m : p.materials) {
    if (m.texture < level.textures.size()) used.push_back(m.texture);
    if (m.albedo_b && *m.albedo_b < level.textures.size()) used.push_back(*m.albedo_b);
  }
  // `unique` removes only neighbours that are equal, so the sort has to come first.
  std::sort(used.begin(), used.end());
  used.erase(std::unique(used.begin(), used.end()), used.end());
  std::vector<const tesk::BakedImage*> images;
  std::vector<uint32_t> first;
  for (uint32_t t : used) {
    images.push_back(&level.textures[t]);
    first.push_back(first_fitting_level(level.textures[t], limits.textures.max_side));
  }
  // One count for all textures, added to each one's own first fitting level.
  uint32_t e = levels_left_out(images, first);
  p.stats.mips_left_out = e;
  for (size_t i = 0; i < used.size(); ++i) p.textures.push_back({used[i], first[i] + e});

  // Cameras by purpose, spawns, counts.
  for (auto purpose : {tesk::CameraPurpose::Overview, tesk::CameraPurpose::Thumbnail, tesk::CameraPurpose::Menu,
                       tesk::CameraPurpose::Other})
    for (const auto& c : level.cameras)
      if (c.purpose == purpose)
        p.views.push_back({c.pos.x, c.pos.y, c.pos.z, c.yaw, c.pitch, c.roll, c.fov_x > 0 ? c.fov_x : 100.0f});
  for (const auto& s : level.spawns) p.spawns.push_back({s.pos.x, s.pos.y, s.pos.z, s.yaw});
  // These two count everything in the level, used by a run or not.
  p.stats.material_count = material_count;
  p.stats.texture_count = level.textures.size();
  return p;
}

}  // namespace tesk_render::scene
