/*
 * Builds the descriptor layouts, shaders and Vulkan pipelines of the renderer and finds world
 * pipelines again by a packed state key. `create` comes first: it makes the fixed pipelines and
 * stores the layouts and shaders from which `prepare` later builds world, lit and depth pipelines,
 * one key at a time. `prepare` fills the maps and the two depth slots; the lookups only read them
 * and give null for what was not prepared or failed. The bit layout of `packed` ties these steps
 * together, since the predicates and lookups test its bits directly.
 */
#include "pipelines/pipelines.h"

#include <fmt/format.h>

#include <cstdint>
#include <random>

#include "gpu/vk.h"

// SPIR-V of the programs, generated at build time.
#include "depth_fs.h"
#include "depth_vs.h"
#include "lum_cs.h"
#include "overlay_fs.h"
#include "overlay_vs.h"
#include "post_fs.h"
#include "post_vs.h"
#include "sky_fs.h"
#include "sky_vs.h"
#include "wire_fs.h"
#include "wire_vs.h"
#include "world_fs.h"
#include "world_vs.h"

namespace tesk_render::pipelines {

namespace {

using namespace tesk_render::gpu;

constexpr VkShaderStageFlags VF = VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT;
constexpr VkShaderStageFlags FS = VK_SHADER_STAGE_FRAGMENT_BIT;
constexpr VkShaderStageFlags CS = VK_SHADER_STAGE_COMPUTE_BIT;

VkDescriptorSetLayoutBinding bind(uint32_t b, VkDescriptorType t, VkShaderStageFlags s) { return {b, t, 1, s, nullptr}; }

// N is deduced from the array, so the length handed on counts 32-bit SPIR-V words, not bytes.
template <size_t N>
std::shared_ptr<Shader> shader(const DevicePtr& d, const uint32_t (&code)[N], const char* label) {
  return create_shader(d, {code, N}, label);
}

// The world vertex: 52 bytes.
const std::vector<VertexAttr> WORLD_ATTRS = {
    {0, VK_FORMAT_R32G32B32_SFLOAT, 0},  {1, VK_FORMAT_R32G32B32_SFLOAT, 12},
    {2, VK_FORMAT_R32G32_SFLOAT, 24},    {3, VK_FORMAT_R32G32_SFLOAT, 32},
    {4, VK_FORMAT_R8G8B8A8_UNORM, 40},   {5, VK_FORMAT_R16G16B16A16_SNORM, 44},
};
// Must equal sizeof(overlay::LineVertex): 12 bytes of position, then 16 of colour, which is why
// the colour attribute sits at offset 12.
constexpr uint32_t LINE_STRIDE = 28;

}  // namespace

uint8_t PipelineKey::packed() const {
  // Values past the last state read as the first (no test, opaque), so that they cannot
  // spill into the other fields' bits and share a pipeline with a different state.
  uint32_t a = alpha_test > 3 ? 0 : alpha_test;
  uint32_t b = blend > 3 ? 0 : blend;
  // Bits 0-1 alpha test, 2-3 blend, then one flag each from bit 4 up. Alpha test 1, blend 2 and
  // two-sided alone give 1 + 8 + 32 = 41.
  return uint8_t(a | b << 2 | uint32_t(depth_write) << 4 | uint32_t(two_sided) << 5 |
                 uint32_t(polygon_offset) << 6 | uint32_t(water) << 7);
}

// Two-sided (5) and water (7) are masked out, so exactly 16, 48, 144 and 176 pass; 20 fails
// because its blend bits survive the mask.
bool prepassed(uint8_t packed) {
  // No alpha test (bits 0-1), opaque (2-3), depth written (4), no offset (6).
  return (packed & (3u | 3u << 2 | 1u << 4 | 1u << 6)) == 1u << 4;
}

// True for 20 (blend 1, depth written); false for 4, which writes no depth, and for 16, which is
// opaque.
bool blends_with_depth(uint8_t packed) { return (packed & 3u << 2) != 0 && (packed & 1u << 4) != 0; }

SeededHash::SeededHash() : seed(std::random_device{}()) {}

size_t SeededHash::operator()(uint16_t k) const {
  // Multiplying by an odd constant loses nothing modulo 2^64, so different keys keep different
  // products. The shift then folds high bits into the low ones, which a product alone fills only
  // from the key's low bits.
  uint64_t x = (uint64_t(k) ^ seed) * 0x9e3779b97f4a7c15ull;
  return size_t(x ^ (x >> 29));
}

Pipelines Pipelines::create(const Gpu& gpu) {
  const DevicePtr& d = gpu.device;
  Pipelines p;
  using T = VkDescriptorType;
  const T UB = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, SM = VK_DESCRIPTOR_TYPE_SAMPLER, TX = VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
  p.frame = create_layout(d,
                          {bind(0, UB, VF), bind(1, SM, FS), bind(2, TX, VF), bind(3, TX, VF), bind(4, TX, VF),
                           bind(5, TX, VF), bind(6, TX, VF), bind(7, TX, VF), bind(8, TX, VF), bind(9, TX, VF),
                           bind(10, TX, VF), bind(11, SM, FS)},
                          "frame");
  p.material = create_layout(d, {bind(0, SM, FS), bind(1, TX, FS), bind(2, TX, FS)}, "material");
  // The dynamic type lets one descriptor set serve many draws, each giving its own buffer offset
  // when the set is bound.
  p.draw = create_layout(d, {bind(0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, VF)}, "draw");
  p.post = create_layout(d, {bind(0, UB, FS), bind(1, TX, FS), bind(2, SM, FS)}, "post");
  p.lum = create_layout(d, {bind(0, TX, CS), bind(1, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, CS)}, "lum");

  auto sky_layout = create_pipeline_layout(d, {p.frame}, "sky");
  auto post_layout = create_pipeline_layout(d, {p.post}, "post");
  auto lum_layout = create_pipeline_layout(d, {p.lum}, "lum");
  auto overlay_layout = create_pipeline_layout(d, {p.frame}, "overlay");
  p.world_layout = create_pipeline_layout(d, {p.frame, p.material, p.draw}, "world");

  // The world and depth shaders are kept in the result because `prepare` builds pipelines from
  // them later; the sky, post, lum and overlay ones are needed only here.
  p.world_vs = shader(d, spv_world_vs, "world");
  p.world_fs = shader(d, spv_world_fs, "world");
  p.depth_vs = shader(d, spv_depth_vs, "depth");
  p.depth_fs = shader(d, spv_depth_fs, "depth");
  auto sky_vs = shader(d, spv_sky_vs, "sky"), sky_fs = shader(d, spv_sky_fs, "sky");
  auto post_vs = shader(d, spv_post_vs, "post"), post_fs = shader(d, spv_post_fs, "post");
  auto lum_cs = shader(d, spv_lum_cs, "lum");
  auto ov_vs = shader(d, spv_overlay_vs, "overlay"), ov_fs = shader(d, spv_overlay_fs, "overlay");

  RenderPipelineDesc sky;
  sky.label = "sky";
  sky.layout = sky_layout;
  sky.vs = sky_vs;
  sky.fs = sky_fs;
  sky.depth = true;
  // Larger depth values are nearer, so greater-or-equal keeps the front surface. The pipelines
  // sharing a depth buffer must agree on this direction.
  sky.depth_compare = VK_COMPARE_OP_GREATER_OR_EQUAL;
  sky.color = VK_FORMAT_R16G16B16A16_SFLOAT;
  p.sky = create_render_pipeline(d, sky);

  RenderPipelineDesc post;
  post.label = "post";
  post.layout = post_layout;
  post.vs = post_vs;
  post.fs = post_fs;
  post.color = VK_FORMAT_R8G8B8A8_UNORM;
  p.post_pipeline = create_render_pipeline(d, post);

  p.lum_pipeline = create_compute_pipeline(d, lum_layout, lum_cs, "cs", "lum");

  // Slot kind * 2 + see: 0 tested lines, 1 see-through lines, 2 tested triangles, 3 see-through
  // triangles.
  for (int kind = 0; kind < 2; ++kind)
    for (int see = 0; see < 2; ++see) {
      RenderPipelineDesc o;
      o.label = "overlay";
      o.layout = overlay_layout;
      o.vs = ov_vs;
      o.fs = ov_fs;
      o.vertex_stride = LINE_STRIDE;
      o.attributes = {{0, VK_FORMAT_R32G32B32_SFLOAT, 0}, {1, VK_FORMAT_R32G32B32A32_SFLOAT, 12}};
      o.topology = kind ? VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST : VK_PRIMITIVE_TOPOLOGY_LINE_LIST;
      o.depth = true;
      o.depth_compare = see ? VK_COMPARE_OP_ALWAYS : VK_COMPARE_OP_GREATER_OR_EQUAL;
      // A positive bias moves towards the viewer here, so triangles lying on a surface win against
      // it. See-through ones pass whatever the depth and need none.
      if (kind && !see) {
        o.bias_constant = 2;
        o.bias_slope = 1;
      }
      o.color = VK_FORMAT_R8G8B8A8_UNORM;
      o.blend = Blend::Alpha;
      p.overlay[size_t(kind * 2 + see)] = create_render_pipeline(d, o);
    }

  // Without line support the wire pipeline, its layout and its shaders stay unset.
  if (gpu.lines()) {
    // The draw set comes second here but third in the world layout, after the material set.
    p.wire_layout = create_pipeline_layout(d, {p.frame, p.draw}, "wire");
    p.wire_vs = shader(d, spv_wire_vs, "wire");
    p.wire_fs = shader(d, spv_wire_fs, "wire");
    RenderPipelineDesc w;
    w.label = "wire";
    w.layout = p.wire_layout;
    w.vs = p.wire_vs;
    w.fs = p.wire_fs;
    w.vertex_stride = WORLD_STRIDE;
    w.attributes = {{0, VK_FORMAT_R32G32B32_SFLOAT, 0}};
    w.polygon = VK_POLYGON_MODE_LINE;
    w.depth = true;
    w.depth_compare = VK_COMPARE_OP_GREATER_OR_EQUAL;
    w.bias_constant = 2;
    w.bias_slope = 1;
    w.color = VK_FORMAT_R8G8B8A8_UNORM;
    w.blend = Blend::Alpha;
    p.wire = create_render_pipeline(d, w);
  }
  return p;
}

namespace {

// The world pipeline of `key`. `lit`: specialised to the lit view, to the key's water and
// to `lightmap_lit`; `after_depth`: for the pass after the pre-pass, testing equal and
// writing no depth.
std::shared_ptr<Pipeline> world_pipeline(const Pipelines& p, const Gpu& gpu, PipelineKey key, bool lit,
                                         bool lightmap_lit, bool after_depth) {
  const uint8_t k = key.packed();
  std::string label = fmt::format("world {}{}{}{}", k, lit ? " lit" : "", lightmap_lit ? " lightmapped" : "",
                                  after_depth ? " shaded" : "");
  RenderPipelineDesc w;
  // The description only points into `label`, so the string has to outlive the create call below.
  w.label = label.c_str();
  w.layout = p.world_layout;
  w.vs = p.world_vs;
  w.fs = p.world_fs;
  w.vertex_stride = WORLD_STRIDE;
  w.attributes = WORLD_ATTRS;
  w.cull = key.two_sided ? VK_CULL_MODE_NONE : VK_CULL_MODE_BACK_BIT;
  w.dynamic_front_face = true;  // mirrored props draw clockwise
  w.depth = true;
  // The pre-pass has already stored the nearest depth, so equal shades just that surface. This
  // relies on both vertex shaders giving exactly the same depth.
  w.depth_write = key.depth_write && !after_depth;
  w.depth_compare = after_depth ? VK_COMPARE_OP_EQUAL : VK_COMPARE_OP_GREATER_OR_EQUAL;
  // `prepassed` turns such keys away: the depth pipelines have no bias, so a biased surface would
  // miss the equal test.
  if (key.polygon_offset) {
    w.bias_constant = 1;
    w.bias_slope = 1.75f;
  }
  w.color = VK_FORMAT_R16G16B16A16_SFLOAT;
  switch (key.blend) {
    case 1:
      w.blend = Blend::Alpha;
      break;
    case 2:
      w.blend = Blend::Additive;
      break;
    case 3:
      w.blend = Blend::Multiply;
      break;
    // Takes 0 and values past 3 alike, matching how `packed` folds them into one key.
    default:
      w.blend = Blend::None;
  }
  // LIT_VIEW, MAYBE_WATER, LIGHTMAP_LIT of world.glsl.
  if (lit) w.fs_constants = {1, key.water ? 1u : 0u, lightmap_lit ? 1u : 0u};
  return create_render_pipeline(gpu.device, w);
}

}  // namespace

// May be called again for the same key: whatever is already stored is not rebuilt.
void Pipelines::prepare(const Gpu& gpu, PipelineKey key, bool lightmap_lit) {
  const uint8_t k = key.packed();
  if (!world.count(k)) {
    auto pipeline = world_pipeline(*this, gpu, key, false, false, false);
    // A failed pipeline is not stored, so the key is tried again on the next call and gets no lit
    // or depth pipeline from this one.
    if (!pipeline->valid()) return;
    world.emplace(k, std::move(pipeline));
  }
  // A pre-passed key is drawn after the pre-pass only (each pipeline costs a CPU driver a
  // compile at load).
  const bool after_depth = prepassed(k);
  // `after_depth` is part of the lit key, so a reader must derive it from `prepassed` too or it
  // will miss the entry.
  const uint16_t lk = lit_key(k, lightmap_lit, after_depth);
  if (!lit.count(lk)) {
    auto pipeline = world_pipeline(*this, gpu, key, true, lightmap_lit, after_depth);
    if (pipeline->valid()) lit.emplace(lk, std::move(pipeline));
  }
  // One depth pipeline serves every pre-passed key of the same sidedness, as culling is the only
  // state that differs.
  auto& pre = depth[key.two_sided ? 1 : 0];
  if (!prepassed(k) || pre) return;
  // The world pipeline's position, rasterisation and depth state.
  RenderPipelineDesc w;
  w.label = key.two_sided ? "depth two-sided" : "depth";
  w.layout = world_layout;
  w.vs = depth_vs;
  w.fs = depth_fs;
  w.vertex_stride = WORLD_STRIDE;
  w.attributes = {WORLD_ATTRS[0]};
  w.cull = key.two_sided ? VK_CULL_MODE_NONE : VK_CULL_MODE_BACK_BIT;
  w.dynamic_front_face = true;
  w.depth = true;
  w.depth_write = true;
  w.depth_compare = VK_COMPARE_OP_GREATER_OR_EQUAL;
  w.color = VK_FORMAT_R16G16B16A16_SFLOAT;
  w.color_write = false;
  // Stored without a validity check, so a failure is not retried; `lookup_depth` filters it out.
  pre = create_render_pipeline(gpu.device, w);
}

// The result points at the map's own entry and takes no share in the pipeline, so it is good only
// while that entry lasts.
const std::shared_ptr<gpu::Pipeline>* Pipelines::lookup(uint8_t packed) const {
  auto it = world.find(packed);
  return it == world.end() ? nullptr : &it->second;
}

const std::shared_ptr<gpu::Pipeline>* Pipelines::lookup_lit(uint16_t key) const {
  auto it = lit.find(key);
  return it == lit.end() ? nullptr : &it->second;
}

const std::shared_ptr<gpu::Pipeline>* Pipelines::lookup_depth(uint8_t packed) const {
  if (!prepassed(packed)) return nullptr;
  // Bit 5 is two-sided, giving the slot `prepare` filled: 16 reads slot 0, 48 reads slot 1.
  const auto& pre = depth[(packed >> 5) & 1u];
  return pre && pre->valid() ? &pre : nullptr;
}

}  // namespace tesk_render::pipelines
