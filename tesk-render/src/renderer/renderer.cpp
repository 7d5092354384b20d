/*
 * Builds the long-lived resources of a device, then records frames with them: a world pass into an
 * HDR target, a post pass into the caller's view and, on request, an overlay. `encode` replaces
 * the targets when the size changes, uploads the frame uniform and draws opaque runs, sky and
 * translucent runs in that order. The scene's draw runs go through one loop, which asks for a
 * pipeline per run and per kind of pass. When `encode` returns true, `calibrate` must follow the
 * submission. The overlay tests against the depth that `encode` left in the shared targets, so it
 * is recorded after it.
 */
#include "renderer/renderer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/error.h"
#include "gpu/vk.h"
#include "style/style.h"
#include "textures/textures.h"

namespace tesk_render::renderer {

namespace {

using namespace tesk_render::gpu;

VkSamplerCreateInfo sampler_info(VkSamplerAddressMode address, VkSamplerMipmapMode mip, float anisotropy) {
  VkSamplerCreateInfo s{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
  s.magFilter = VK_FILTER_LINEAR;
  s.minFilter = VK_FILTER_LINEAR;
  s.mipmapMode = mip;
  s.addressModeU = s.addressModeV = s.addressModeW = address;
  // An anisotropy of 1 is plain filtering, so the feature is enabled only above it; the material
  // sampler asks for 8.
  s.anisotropyEnable = anisotropy > 1;
  s.maxAnisotropy = anisotropy;
  s.minLod = 0;
  // No image has a level as high as 32, so the upper clamp never hides one.
  s.maxLod = 32;
  return s;
}

// Six layers mean a cube: the same test decides how the texture is made and how it is viewed, and
// the two have to agree. Any other count gets a 2D view.
Placeholder placeholder(const Gpu& g, uint32_t colour, VkFormat format, uint32_t layers = 1) {
  Placeholder p;
  p.texture = textures::solid_layers(g, colour, format, layers, layers == 6);
  p.view = create_view(p.texture, layers == 6 ? VK_IMAGE_VIEW_TYPE_CUBE : VK_IMAGE_VIEW_TYPE_2D);
  return p;
}

pipelines::V4 v4(float a, float b, float c, float d) { return {a, b, c, d}; }
pipelines::V4 v4(const std::array<float, 3>& a, float d) { return {a[0], a[1], a[2], d}; }

// 4096 samples of four bytes each, 16384 bytes: the size of both luminance buffers and of the copy
// between them.
constexpr uint64_t LUM_BYTES = uint64_t(pipelines::LUM_SAMPLES) * 4;

}  // namespace

// The order matters: the default bind group at the end needs the layouts, samplers, placeholder
// views and frame buffer made before it.
Renderer Renderer::create(const Gpu& g) {
  Renderer r;
  r.gpu = g;
  r.pipelines = pipelines::Pipelines::create(g);
  const DevicePtr& d = g.device;
  r.samplers.lightmap = create_sampler(
      d, sampler_info(VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE, VK_SAMPLER_MIPMAP_MODE_NEAREST, 1), "lightmap");
  r.samplers.sky =
      create_sampler(d, sampler_info(VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE, VK_SAMPLER_MIPMAP_MODE_LINEAR, 1), "sky");
  r.samplers.material =
      create_sampler(d, sampler_info(VK_SAMPLER_ADDRESS_MODE_REPEAT, VK_SAMPLER_MIPMAP_MODE_LINEAR, 8), "material");
  r.samplers.material_no_mips = create_sampler(
      d, sampler_info(VK_SAMPLER_ADDRESS_MODE_REPEAT, VK_SAMPLER_MIPMAP_MODE_NEAREST, 1), "material without mips");

  using textures::rgba;
  r.placeholders.white = placeholder(g, rgba(255, 255, 255, 255), VK_FORMAT_R8G8B8A8_UNORM);
  r.placeholders.black = placeholder(g, rgba(0, 0, 0, 255), VK_FORMAT_R8G8B8A8_UNORM);
  r.placeholders.grey = placeholder(g, rgba(128, 128, 128, 255), VK_FORMAT_R8G8B8A8_SRGB);
  r.placeholders.flat = placeholder(g, rgba(128, 128, 255, 255), VK_FORMAT_R8G8B8A8_UNORM);
  r.placeholders.sky = placeholder(g, rgba(90, 110, 140, 255), VK_FORMAT_R8G8B8A8_UNORM, 6);

  r.frame_buffer = create_buffer(d, sizeof(pipelines::Frame), BUF_UNIFORM | BUF_COPY_DST, "frame");
  r.lum = create_buffer(d, LUM_BYTES, BUF_STORAGE | BUF_COPY_SRC, "lum");
  // The compute pass writes `lum`; the CPU maps this second buffer instead, filled by a copy at
  // the end of the measurement.
  r.lum_read = create_buffer(d, LUM_BYTES, BUF_MAP_READ | BUF_COPY_DST, "lum read");
  r.post_sampler = create_sampler(
      d, sampler_info(VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE, VK_SAMPLER_MIPMAP_MODE_NEAREST, 1), "post");

  const auto& ph = r.placeholders;
  // Fills each texture slot of the frame layout with a one-colour placeholder, so that the sky and
  // the overlay can be drawn with the same pipelines when there is no scene.
  r.default_frame = frame_bind(g, r.pipelines, {r.samplers.lightmap, r.samplers.sky}, r.frame_buffer,
                               {ph.black.view, ph.flat.view, ph.flat.view, ph.flat.view, ph.white.view, ph.black.view,
                                ph.black.view, ph.black.view},
                               ph.sky.view);
  return r;
}

// Neutral values stand in for the level's style: unit gains and grid steps, and zero for the
// features that need level data. The view's mode and exposure still pass through, in `ambient.w`
// and `post.x`.
pipelines::Frame frame_without_scene(const camera::Mat4& vp, const camera::Mat4& inv, const std::array<double, 3>& eye,
                                     const RenderView& view) {
  pipelines::Frame f{};
  f.view_proj = vp;
  f.inv_view_proj = inv;
  f.eye = v4(float(eye[0]), float(eye[1]), float(eye[2]), 0);
  f.fog = v4(0.3f, 0.33f, 0.38f, 0);
  f.fog_params = v4(1, 0, 0, 0);
  f.lm_gain = v4(1, 1, 1, 0);
  f.style = v4(0, 0, 0, 1);
  f.gamma = v4(0, 1, 1, 1);
  f.sun_dir = v4(0.4f, 0.8f, 0.3f, 0);
  f.sun_color = v4(1, 1, 1, 0);
  f.grid_origin = v4(0, 0, 0, 1);
  f.grid_step = v4(1, 1, 1, 0);
  f.grid_dims = v4(1, 1, 1, 1);
  f.ambient = v4(0, 0, 0, float(view.mode));
  f.sky = v4(0, 1.4f, 0, 0);
  f.post = v4(view.exposure, 1, 0, 0);
  return f;
}

// Packs the scene's style into vec4s, with flags and scalars in the spare fourth components. A
// change of place here must be matched in the programs and, where it applies, in
// `frame_without_scene`.
pipelines::Frame frame_of(const scene::Scene& s, const camera::Mat4& vp, const camera::Mat4& inv,
                          const std::array<double, 3>& eye, const RenderView& view) {
  const style::FrameStyle& st = s.style;
  pipelines::Frame f{};
  f.view_proj = vp;
  f.inv_view_proj = inv;
  f.eye = v4(float(eye[0]), float(eye[1]), float(eye[2]), 0);
  f.fog = v4(st.fog_color, st.fog_density);
  f.fog_params = v4(st.fog_max, st.fog_mode, st.fog_start, st.fog_end);
  f.lm_gain = v4(st.lightmap_gain, s.has_lightmap ? 1 : 0);
  f.style = v4(0, st.directional_lightmaps ? 1 : 0, st.sun_term ? 1 : 0, 1);
  f.gamma = v4(st.gamma_space ? 1 : 0, st.brightness, st.exponent, st.inv_brightness);
  f.sun_dir = v4(st.sun_dir, st.sun_intensity);
  f.sun_color = v4(st.sun_color, 0);
  f.grid_origin = v4(s.grid_origin, s.grid_gain);
  f.grid_step = v4(s.grid_step, s.has_grid ? 1 : 0);
  f.grid_dims = v4(s.grid_dims, s.grid_width);
  f.ambient = v4(st.ambient, float(view.mode));
  // The flag needs both a sky in the scene and the view's consent.
  f.sky = v4(s.has_sky && view.sky ? 1 : 0, st.zenith, 0, 0);
  // Only the lit view is exposed: a style exposure of 1.5 with a user factor of 2 gives 3. The
  // other modes get a fixed 1, so their values do not shift with the user's setting or the
  // calibration.
  f.post = view.mode == 0 ? v4(st.exposure * view.exposure, st.clamp ? 1 : 0, 0, 0) : v4(1, 1, 0, 0);
  return f;
}

// Picks from the most special pipeline to the most general; a null result makes `runs` skip the
// run. The depth and shaded passes must reach the same verdict on a run, because the equal test
// passes only where that run's depth was laid.
const std::shared_ptr<Pipeline>* Renderer::pipeline_of(const scene::Scene& s, const scene::DrawRun& run,
                                                       Pass how) const {
  const uint8_t k = run.key.packed();
  if (how == Pass::Plain) return pipelines.lookup(k);
  const bool lm = scene::lightmap_lit(s, run);
  // For a packed key of 16 (opaque, writing depth) lit by the lightmap, the key here is 16 | 256 |
  // 512 = 784.
  const auto* shaded = pipelines::prepassed(k) ? pipelines.lookup_lit(pipelines::Pipelines::lit_key(k, lm, true))
                                               : nullptr;
  // Asked only when the equal-test pipeline exists: a run that could not be shaded after the
  // pre-pass is kept out of it.
  const auto* depth = shaded ? pipelines.lookup_depth(k) : nullptr;
  if (how == Pass::Depth) return depth;
  if (how == Pass::Shaded && depth) return shaded;
  // Also reached in the shaded pass by runs that had no pre-pass; this pipeline does its own depth
  // test, and the world pipeline replaces it if it was not built.
  const auto* lit = pipelines.lookup_lit(pipelines::Pipelines::lit_key(k, lm, false));
  return lit ? lit : pipelines.lookup(k);
}

// Draws the runs of one layer from the half-open range [from, to) of a list, binding state only
// when it changes. `to` is clamped to the list, so SIZE_MAX means up to the end.
void Renderer::runs(RenderPass& pass, const scene::Scene& s, const std::vector<scene::DrawRun>& list,
                    const std::shared_ptr<Buffer>& vertices, const std::shared_ptr<Buffer>& indices, uint8_t layer,
                    size_t from, size_t to, Pass how) {
  to = std::min(to, list.size());
  if (from >= to) return;
  pass.set_vertex_buffer(vertices);
  pass.set_index_buffer(indices);
  const Pipeline* bound = nullptr;
  // Empty at first, so that the first run binds its group even when its material is 0.
  std::optional<uint32_t> material;
  int face = -1;  // unset after every pipeline bind
  for (size_t i = from; i < to; ++i) {
    const scene::DrawRun& run = list[i];
    if (run.layer != layer) continue;
    const std::shared_ptr<Pipeline>* p = pipeline_of(s, run, how);
    if (!p) continue;
    if (p->get() != bound) {
      pass.set_pipeline(*p);
      bound = p->get();
      // -1 matches neither 0 nor 1, which forces the front face to be set again for the new
      // pipeline.
      face = -1;
    }
    if (int(run.mirrored) != face) {
      pass.set_front_face(run.mirrored);
      face = int(run.mirrored);
    }
    if (run.material != material && run.material < s.materials.size()) {
      pass.set_bind_group(1, s.materials[run.material].bind);
      material = run.material;
    }
    // All runs share one bind group; the dynamic offset selects this run's 256-byte record in it.
    uint32_t offset = run.offset;
    pass.set_bind_group(2, s.draw_bind, {&offset, 1});
    pass.draw_indexed(run.first, run.count);
    // Depth-only draws are not counted, so a pre-passed run adds one draw and its triangles once,
    // though it is drawn twice.
    if (how == Pass::Depth) continue;
    counts.draws += 1;
    counts.triangles += run.count / 3;
  }
}

// Treats world and prop runs as one sequence of `n` entries, so that a piece may span both lists
// while each is drawn with its own buffers.
void Renderer::opaque_layer(RenderPass& pass, const scene::Scene& s, bool props, bool fast) {
  // The layer in draw order: world runs, then props.
  const size_t nw = s.world_runs.size(), n = nw + (props ? s.prop_runs.size() : 0);
  // Splits a range of the joint sequence at `nw`. With 10 world runs, the range [8, 13) draws
  // world runs 8 and 9, then prop runs 0 to 2.
  auto draw = [&](size_t from, size_t to, Pass how) {
    if (from < nw) runs(pass, s, s.world_runs, s.world_vertices, s.world_indices, 0, from, std::min(to, nw), how);
    if (to > nw)
      runs(pass, s, s.prop_runs, s.prop_vertices, s.prop_indices, 0, std::max(from, nw) - nw, to - nw, how);
  };
  if (!fast) return draw(0, n, Pass::Plain);
  // Pieces of the layer, each pre-passed then shaded. After a piece's pre-pass a pixel
  // holds the nearest depth its runs reach; the shaded pass then colours it with the last
  // run at that depth, as one pass does, and a pixel that another run of the piece
  // covers (tested, offset) ends as it would too. A run that blends and writes depth
  // ends a piece: it blends over what lies under it at its turn, which a pre-pass
  // reaching past it could have culled.
  auto at = [&](size_t i) -> const scene::DrawRun& { return i < nw ? s.world_runs[i] : s.prop_runs[i - nw]; };
  for (size_t from = 0; from < n;) {
    size_t to = from;
    bool any = false;
    while (to < n) {
      // The index advances before the tests below, so a run that ends a piece is still its last
      // member, and each piece holds at least one run. If run 2 of 5 blends with depth, the pieces
      // are [0, 3) and [3, 5).
      const scene::DrawRun& run = at(to++);
      // Runs of the other layer may lie in between; `runs` passes over them too, so they neither
      // end a piece nor call for a pre-pass.
      if (run.layer != 0) continue;
      if (pipelines::blends_with_depth(run.key.packed())) break;
      any = any || pipeline_of(s, run, Pass::Depth);
    }
    // One run with a depth pipeline is enough for a pre-pass; without any, the piece is drawn once
    // by the ordinary lit pipelines.
    if (any) draw(from, to, Pass::Depth);
    draw(from, to, any ? Pass::Shaded : Pass::Lit);
    from = to;
  }
}

bool Renderer::encode(Encoder& enc, const scene::Scene* s, const camera::Camera& camera, const RenderView& view,
                      const std::shared_ptr<View>& output, std::array<uint32_t, 2> size) {
  const DevicePtr& d = gpu.device;
  // A zero side becomes 1, which keeps the image extents valid and the aspect ratio below free of
  // a division by zero.
  uint32_t w = std::max(size[0], 1u), h = std::max(size[1], 1u);
  if (!targets || targets->size != std::array<uint32_t, 2>{w, h}) {
    Targets t;
    t.size = {w, h};
    t.hdr = create_texture(
        d, {w, h, 1, 1, VK_FORMAT_R16G16B16A16_SFLOAT, TEX_BINDING | TEX_ATTACHMENT | TEX_COPY_SRC, false, "hdr"});
    t.hdr_view = create_view(t.hdr, VK_IMAGE_VIEW_TYPE_2D);
    t.depth = create_texture(d, {w, h, 1, 1, VK_FORMAT_D32_SFLOAT, TEX_ATTACHMENT, false, "depth"});
    t.depth_view = create_view(t.depth, VK_IMAGE_VIEW_TYPE_2D);
    // This bind group and the next one hold the HDR view, so they are rebuilt together with the
    // targets.
    t.post_bind = create_bind_group(
        d, pipelines.post,
        {{0, frame_buffer}, {1, nullptr, 0, VK_WHOLE_SIZE, t.hdr_view}, {2, nullptr, 0, VK_WHOLE_SIZE, nullptr, post_sampler}},
        "post");
    t.lum_bind = create_bind_group(d, pipelines.lum, {{0, nullptr, 0, VK_WHOLE_SIZE, t.hdr_view}, {1, lum}}, "lum");
    targets = std::move(t);  // the old targets live on until their last submission ends
  }

  camera::Mat4 vp = camera.view_proj(double(w) / double(h));
  camera::Mat4 inv = camera::invert(vp);
  pipelines::Frame f = s ? frame_of(*s, vp, inv, camera.position, view)
                         : frame_without_scene(vp, inv, camera.position, view);
  write_buffer(frame_buffer, 0, {reinterpret_cast<const uint8_t*>(&f), sizeof f});

  // The counts describe the latest frame alone, and the overlay adds nothing to them.
  counts = {};
  {
    RenderPass pass = enc.begin_render("world", {targets->hdr_view, WORLD_CLEAR}, targets->depth_view, 0);
    if (!s) {
      pass.set_bind_group(0, default_frame);
      pass.set_pipeline(pipelines.sky);
      pass.draw(3);
    } else {
      pass.set_bind_group(0, s->frame_bind);
      bool props = view.props && view.surfaces && s->prop_vertices && s->prop_indices;
      // The lit pipelines are specialised to mode 0, so the other modes take the general ones
      // whatever `fast_lit` says.
      const bool fast = fast_lit && view.mode == 0;
      if (view.surfaces) opaque_layer(pass, *s, props, fast);
      // The sky comes after the opaque layer and before the translucent one, which has to blend
      // over it.
      if (view.sky) {
        pass.set_pipeline(pipelines.sky);
        pass.draw(3);
      }
      if (view.translucent && view.surfaces) {
        const Pass how = fast ? Pass::Lit : Pass::Plain;
        runs(pass, *s, s->world_runs, s->world_vertices, s->world_indices, 1, 0, SIZE_MAX, how);
        if (props) runs(pass, *s, s->prop_runs, s->prop_vertices, s->prop_indices, 1, 0, SIZE_MAX, how);
      }
    }
    pass.end();
  }

  // Other modes write something other than lit colour into the HDR target, so the measurement
  // waits for a lit frame.
  bool measure = s && view.mode == 0 && !s->calibrated;
  if (measure) {
    ComputePass pass = enc.begin_compute("lum");
    pass.set_pipeline(pipelines.lum_pipeline);
    pass.set_bind_group(0, targets->lum_bind);
    pass.dispatch(8, 8, 1);
    pass.end();
    enc.copy_buffer(lum, 0, lum_read, 0, LUM_BYTES);
  }

  {
    // This frame still shows the exposure uploaded above; a measurement taken now changes only
    // frames encoded after `calibrate`.
    RenderPass pass = enc.begin_render("post", {output, {0, 0, 0, 1}}, nullptr, 0);
    pass.set_pipeline(pipelines.post_pipeline);
    pass.set_bind_group(0, targets->post_bind);
    pass.draw(3);
    pass.end();
  }
  return measure;
}

// Must run after the commands that `encode` recorded are submitted, since it reads what their copy
// wrote.
void Renderer::calibrate(scene::Scene& s) {
  // Whatever happens, a scene is measured once.
  s.calibrated = true;
  std::vector<float> samples(pipelines::LUM_SAMPLES);
  try {
    // The copy has to be finished on the GPU before the bytes are read.
    wait_idle(gpu.device);
    auto bytes = mapped_bytes(lum_read);
    if (bytes.size() < LUM_BYTES) throw tesk::Error("the mapped range is short").context("read the readback");
    std::memcpy(samples.data(), bytes.data(), LUM_BYTES);
  } catch (const tesk::Error& e) {
    report_error(e.message());
    return;
  }
  // The factor multiplies the style's exposure: 1.2 with a factor of 0.5 becomes 0.6. Without a
  // factor the exposure stays as it was.
  if (auto factor = style::calibration(samples)) s.style.exposure *= *factor;
}

void Renderer::encode_overlay(Encoder& enc, const scene::Scene* s, const RenderView& view,
                              const overlay::Overlay& shapes, std::span<const overlay::MeshDraw> meshes, bool wire,
                              const std::shared_ptr<View>& output) {
  if (!targets) return;
  using overlay::LineVertex;
  const DevicePtr& d = gpu.device;
  uint64_t n = shapes.size();
  // A missing buffer counts as capacity 0. A different capacity replaces the buffer, while an
  // empty overlay keeps the present one.
  uint32_t cap = overlay::capacity_for(overlay_buffer ? overlay_capacity : 0, n);
  if (n > 0 && (!overlay_buffer || cap != overlay_capacity)) {
    overlay_buffer = create_buffer(d, uint64_t(cap) * sizeof(LineVertex), BUF_VERTEX | BUF_COPY_DST, "overlay");
    overlay_capacity = cap;
  }
  // Triangles, see-through triangles, lines, see-through lines, back to back.
  const std::vector<LineVertex>* lists[4] = {&shapes.tris, &shapes.tris_through, &shapes.lines, &shapes.lines_through};
  uint32_t start[4] = {};
  if (n > 0 && n <= overlay_capacity) {
    uint32_t at = 0;
    for (int i = 0; i < 4; ++i) {
      // First vertex of each list: 6, 3, 4 and 2 vertices start at 0, 6, 9 and 13.
      start[i] = at;
      const auto& l = *lists[i];
      if (!l.empty())
        write_buffer(overlay_buffer, uint64_t(at) * sizeof(LineVertex),
                     {reinterpret_cast<const uint8_t*>(l.data()), l.size() * sizeof(LineVertex)});
      at += uint32_t(l.size());
    }
  } else {
    // Shapes beyond the capacity are dropped as a whole; the wireframe and the meshes are still
    // drawn.
    n = 0;
  }

  RenderPass pass = enc.begin_render_loaded("overlay", output, targets->depth_view);
  pass.set_bind_group(0, s ? s->frame_bind : default_frame);
  if (s && wire && pipelines.wire) {
    pass.set_pipeline(pipelines.wire);
    auto draw_all = [&](const std::vector<scene::DrawRun>& list, const std::shared_ptr<Buffer>& vb,
                        const std::shared_ptr<Buffer>& ib) {
      pass.set_vertex_buffer(vb);
      pass.set_index_buffer(ib);
      for (const auto& run : list) {
        // Opaque runs show in the wireframe regardless, layer 1 only when the view shows
        // translucent surfaces.
        if (run.layer != 0 && !(run.layer == 1 && view.translucent)) continue;
        uint32_t offset = run.offset;
        // The draw records are at group 1 here, not 2 as in `runs`, because no material is bound.
        pass.set_bind_group(1, s->draw_bind, {&offset, 1});
        pass.draw_indexed(run.first, run.count);
      }
    };
    draw_all(s->world_runs, s->world_vertices, s->world_indices);
    if (view.props && s->prop_vertices && s->prop_indices) draw_all(s->prop_runs, s->prop_vertices, s->prop_indices);
  }
  // (kind, see-through) in drawing order, with the overlay's own list of that pair.
  const struct {
    int kind;
    bool through;
    int list;
  } order[4] = {{1, false, 0}, {1, true, 1}, {0, false, 2}, {0, true, 3}};
  for (const auto& o : order) {
    pass.set_pipeline(pipelines.overlay_for(o.kind, o.through));
    for (const auto& m : meshes) {
      // Each mesh matches one of the four pairs, by its topology and its see-through flag, and so
      // is drawn in one turn only.
      if (!m.mesh || m.mesh->triangles != (o.kind == 1) || m.see_through != o.through) continue;
      pass.set_vertex_buffer(m.mesh->buffer);
      auto draw_part = [&](uint32_t part) {
        if (part >= m.mesh->parts.size()) return;
        // A part is a half-open vertex range; empty ones and part numbers past the list draw
        // nothing.
        auto [a, b] = m.mesh->parts[part];
        if (b > a) pass.draw_range(a, b - a);
      };
      // Explicit ranges take precedence over a list of parts; with neither, the whole mesh is
      // drawn.
      if (m.ranges)
        for (const auto& [a, b] : overlay::range_draws(*m.ranges, m.mesh->vertices())) pass.draw_range(a, b - a);
      else if (m.parts)
        for (uint32_t part : *m.parts) draw_part(part);
      else
        for (uint32_t part = 0; part < m.mesh->parts.size(); ++part) draw_part(part);
      pass.set_pipeline(pipelines.overlay_for(o.kind, o.through));
    }
    const auto& own = *lists[o.list];
    if (n > 0 && !own.empty()) {
      pass.set_vertex_buffer(overlay_buffer);
      pass.draw_range(start[o.list], uint32_t(own.size()));
    }
  }
  pass.end();
}

}  // namespace tesk_render::renderer
