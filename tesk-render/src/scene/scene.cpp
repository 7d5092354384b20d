/*
 * Turns a level held in memory into a `Scene` of GPU buffers, images and bind groups.
 * `Scene::load` reads the file and passes on to `Scene::upload`, which asks `plan` for the
 * decisions and then carries them out: buffers, lightmap, pipelines, light grid, sky, frame group
 * and material textures. Each image may fail to arrive, and the matching placeholder view is bound
 * in its place. The order matters, because `lightmap_lit` reads the materials and the lightmap
 * flag that earlier steps set on the scene.
 */
#include "scene/scene.h"

#include <cstring>
#include <unordered_map>

#include "core/error.h"
#include "core/log.h"
#include "core/pool.h"
#include "gpu/vk.h"
#include "level/build.h"
#include "level/level.h"
#include "textures/textures.h"

namespace tesk_render::scene {

namespace {

using namespace tesk_render::gpu;

template <typename T>
std::span<const uint8_t> bytes_of(const std::vector<T>& v) {
  // The span borrows the vector's storage, so the vector must outlive every use of it and must not
  // grow meanwhile.
  return {reinterpret_cast<const uint8_t*>(v.data()), v.size() * sizeof(T)};
}

std::shared_ptr<BindGroup> material_bind(const Resources& r, const MaterialPlan& m, const std::shared_ptr<View>& albedo,
                                         const std::shared_ptr<View>& second) {
  const auto& sampler = m.no_mips ? r.samplers.material_no_mips : r.samplers.material;
  return create_bind_group(r.gpu.device, r.pipelines.material,
                           {{0, nullptr, 0, VK_WHOLE_SIZE, nullptr, sampler},
                            {1, nullptr, 0, VK_WHOLE_SIZE, albedo},
                            {2, nullptr, 0, VK_WHOLE_SIZE, second}},
                           "material");
}

// An image that failed to upload gives a null view, which `or_` later swaps for a placeholder.
std::shared_ptr<View> view_2d(const std::optional<textures::Uploaded>& u) {
  return u ? create_view(u->texture, VK_IMAGE_VIEW_TYPE_2D) : nullptr;
}

}  // namespace

DeviceLimits limits_of(const Gpu& g) {
  DeviceLimits l;
  l.textures = textures::limits_of(g);
  // Without a device the default of 256 MiB stays in force, so a plan can still be made.
  if (g.device) l.max_buffer = g.device->descriptor.limits.max_buffer_size;
  return l;
}

std::shared_ptr<Buffer> buffer(const Gpu& g, const char* label, std::span<const uint8_t> bytes, uint32_t usage) {
  // Rounds up to a multiple of 4 with a floor of 4: 5 bytes give 8, 8 stay 8, and 0 give 4, since
  // Vulkan allows no buffer of size zero.
  uint64_t size = std::max<uint64_t>(4, (uint64_t(bytes.size()) + 3) / 4 * 4);
  if (bytes.empty()) return create_buffer(g.device, size, usage | BUF_COPY_DST, label);
  return create_buffer_filled(g.device, size, usage | BUF_COPY_DST, label, bytes);
}

Scene Scene::load(Resources& r, const tesk::file::LevelFile& file) {
  tesk::BakedLevel level = tesk::with_context("read the level", [&] { return tesk::file::level_at_hand(file); });
  tesk::file::Lighting lighting = tesk::with_context("read its lighting", [&] { return tesk::file::lighting(file); });
  return upload(r, level, lighting);
}

Scene Scene::upload(Resources& r, const tesk::BakedLevel& level, const tesk::file::Lighting& lighting) {
  const Gpu& g = r.gpu;
  Plan p = plan(level, lighting, limits_of(g));
  // The dropped runs are already gone from both lists, so their sum is the number of runs kept,
  // which is the number the message gives.
  if (p.runs_capped)
    tesk::log::warn("tesk_render::scene", "level {}: draw runs past {} were not drawn", p.name,
                    p.world_runs.size() + p.prop_runs.size());
  Scene s;
  s.name = p.name;
  s.spawns = std::move(p.spawns);
  s.views = std::move(p.views);
  s.style = p.style;
  s.stats = p.stats;
  s.bounds = p.bounds;
  s.map_kind = p.map_kind;
  s.calibrated = !p.style.measure_exposure;

  // When the plan rejects the world geometry, these empty vectors still yield 4-byte buffers, so
  // the world buffers are requested either way, unlike the prop buffers, which stay null.
  const std::vector<tesk::Vertex> none_v;
  const std::vector<uint32_t> none_i;
  s.world_vertices = buffer(g, "world vertices", bytes_of(p.world_geometry ? level.vertices : none_v), BUF_VERTEX);
  s.world_indices = buffer(g, "world indices", bytes_of(p.world_geometry ? level.indices : none_i), BUF_INDEX);

  const auto& grey = r.placeholders.grey.view;
  s.materials.reserve(p.materials.size());
  for (auto& m : p.materials) {
    MaterialGpu mg;
    // Moves only the plan part of the material; `bind` is set next. The entries of `p.materials`
    // are spent after this loop, so later steps must read `s.materials`.
    static_cast<MaterialPlan&>(mg) = std::move(m);
    // Grey in both slots makes the material bindable at once, and it stays that way if its
    // textures are missing or fail to upload.
    mg.bind = material_bind(r, mg, grey, grey);
    s.materials.push_back(std::move(mg));
  }
  s.world_runs = std::move(p.world_runs);
  s.prop_runs = std::move(p.prop_runs);

  if (p.prop_geometry) {
    s.prop_vertices = buffer(g, "prop vertices", bytes_of(level.props.vertices), BUF_VERTEX);
    s.prop_indices = buffer(g, "prop indices", bytes_of(level.props.indices), BUF_INDEX);
  }

  // Draw records, one 256-byte slot each, at least one slot.
  {
    // Slots are zero-filled, and record i starts at i * 256, so record 3 is at byte 768. The
    // minimum of one slot keeps the buffer large enough for the 256-byte range that `draw_bind`
    // binds even when nothing is drawn.
    std::vector<uint8_t> slots(std::max<size_t>(p.draws.size(), 1) * pipelines::DRAW_STRIDE, 0);
    for (size_t i = 0; i < p.draws.size(); ++i)
      std::memcpy(slots.data() + i * pipelines::DRAW_STRIDE, &p.draws[i], sizeof(pipelines::Draw));
    s.draws = buffer(g, "draws", slots, BUF_UNIFORM);
  }

  // Lightmap page: its bands and sun visibility only with the colour image.
  const auto& ph = r.placeholders;
  std::shared_ptr<View> lm, l1[3], sun, amb, dirl, dirn, sky;
  if (p.lightmap) {
    const tesk::BakedLightmap& page = level.lightmaps[*p.lightmap];
    if (auto colour = textures::upload(g, page.color, true, false, 0, "lightmap")) {
      lm = view_2d(colour);
      if (p.lightmap_l1)
        for (int i = 0; i < 3; ++i) l1[i] = view_2d(textures::upload(g, (*page.l1)[size_t(i)], false, false, 0, "lightmap l1"));
      if (page.sun_visibility) sun = view_2d(textures::upload(g, *page.sun_visibility, false, false, 0, "lightmap sun"));
      s.has_lightmap = true;
    }
  }
  // Must follow both the move of the materials and the lightmap upload: `lightmap_lit` reads
  // `s.materials` and `s.has_lightmap`, and would answer false for every run before them.
  for (const auto& run : s.world_runs) r.pipelines.prepare(g, run.key, lightmap_lit(s, run));
  for (const auto& run : s.prop_runs) r.pipelines.prepare(g, run.key, lightmap_lit(s, run));
  // Light grid: all three images or none.
  if (p.grid) {
    const tesk::BakedLightGrid& grid = *lighting.light_grid;
    auto a = textures::upload(g, grid.ambient, true, false, 0, "grid ambient");
    // Each upload is tried only if the one before it succeeded, so a failure skips the rest and
    // the grid keeps its defaults.
    auto d = a ? textures::upload(g, grid.directional, true, false, 0, "grid directional") : std::nullopt;
    // The direction image holds vectors, never sRGB.
    auto n = d ? textures::upload(g, grid.direction, false, false, 0, "grid direction") : std::nullopt;
    if (a && d && n) {
      amb = view_2d(a);
      dirl = view_2d(d);
      dirn = view_2d(n);
      s.has_grid = true;
      s.grid_origin = {grid.origin.x, grid.origin.y, grid.origin.z};
      s.grid_step = {grid.step.x, grid.step.y, grid.step.z};
      s.grid_dims = {float(grid.dims[0]), float(grid.dims[1]), float(grid.dims[2])};
      s.grid_width = float(grid.ambient.width);
      // A gain of zero, a negative one or a NaN fails the comparison and becomes 1.
      s.grid_gain = grid.gain > 0 ? grid.gain : 1;
    }
  }
  if (p.sky) {
    if (auto cube = textures::upload(g, level.skies[*p.sky].cube, true, true, 0, "sky", true)) {
      sky = create_view(cube->texture, VK_IMAGE_VIEW_TYPE_CUBE);
      s.has_sky = true;
    }
  }
  auto or_ = [](const std::shared_ptr<View>& v, const Placeholder& fallback) { return v ? v : fallback.view; };
  s.frame_bind = scene::frame_bind(g, r.pipelines, {r.samplers.lightmap, r.samplers.sky}, r.frame_buffer,
                            {or_(lm, ph.white), or_(l1[0], ph.flat), or_(l1[1], ph.flat), or_(l1[2], ph.flat),
                             or_(sun, ph.white), or_(amb, ph.black), or_(dirl, ph.black), or_(dirn, ph.flat)},
                            or_(sky, ph.sky));
  // The range covers a single record rather than the whole buffer; each run's `offset` tells which
  // slot is its own.
  s.draw_bind = create_bind_group(g.device, r.pipelines.draw, {{0, s.draws, 0, pipelines::DRAW_STRIDE}}, "draws");

  // Material textures, each once; its materials rebound as each arrives.
  std::unordered_map<uint32_t, std::vector<uint32_t>> users;
  for (uint32_t i = 0; i < s.materials.size(); ++i) {
    const auto& m = s.materials[i];
    users[m.texture].push_back(i);
    // A material whose second albedo equals its first is listed once, so it is not rebound twice
    // for the same image.
    if (m.albedo_b && *m.albedo_b != m.texture) users[*m.albedo_b].push_back(i);
  }
  // On a device that decodes block data itself, the decoding is most of a load's time:
  // the images are made on the pool there, then bound in order as elsewhere.
  std::vector<std::optional<textures::Uploaded>> made(p.textures.size());
  // `made` has its full size beforehand and each call writes only its own element, so calls on
  // different pool threads need no lock.
  auto make = [&](size_t k) {
    const TextureUse& use = p.textures[k];
    const tesk::BakedImage& image = level.textures[use.texture];
    if (!image.bytes.empty()) made[k] = textures::upload(g, image, true, true, use.skip, "texture");
  };
  if (g.decode_bc) {
    tesk::pool::for_each(made.size(), make);
  } else {
    for (size_t k = 0; k < made.size(); ++k) make(k);
  }
  std::unordered_map<uint32_t, std::shared_ptr<View>> views;
  for (size_t k = 0; k < p.textures.size(); ++k) {
    const TextureUse& use = p.textures[k];
    if (level.textures[use.texture].bytes.empty()) {
      s.stats.textures_missing += 1;
      continue;
    }
    auto& up = made[k];
    // An image that has bytes but could not be uploaded counts as neither loaded nor missing, and
    // its materials keep their current binding.
    if (!up) continue;
    s.stats.texture_bytes += up->bytes;
    s.stats.textures_loaded += 1;
    views[use.texture] = create_view(up->texture, VK_IMAGE_VIEW_TYPE_2D);
    // With albedo 3 and second albedo 7, the arrival of 3 binds (3, 3) and that of 7 binds (3, 7).
    // With the numbers reversed, 3 arrives first and binds (grey, 3), then 7 binds (7, 3). If one
    // of the two never arrives, the last binding stands.
    for (uint32_t i : users[use.texture]) {
      MaterialGpu& m = s.materials[i];
      auto a = views.find(m.texture);
      std::shared_ptr<View> first = a == views.end() ? grey : a->second;
      std::shared_ptr<View> second = first;
      if (m.albedo_b)
        if (auto b = views.find(*m.albedo_b); b != views.end()) second = b->second;
      m.bind = material_bind(r, m, first, second);
    }
  }
  return s;
}

bool lightmap_lit(const Scene& s, const DrawRun& run) {
  // The index test comes before the lookup, so a run with a material number out of range is simply
  // unlit.
  return s.has_lightmap && !run.prop && run.material < s.materials.size() && s.materials[run.material].lightmapped;
}

}  // namespace tesk_render::scene
