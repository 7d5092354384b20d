// Every GPU program of the renderer: the bind group layouts, the level-independent
// pipelines, and the cache of world pipelines keyed by the packed render state of a draw run.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <unordered_map>

namespace tesk_render::gpu {
struct Gpu;
struct Layout;
struct Pipeline;
struct PipelineLayout;
struct Shader;
}  // namespace tesk_render::gpu

namespace tesk_render::pipelines {

// The render state of one draw run.
struct PipelineKey {
  uint32_t alpha_test = 0;  // 0 none, 1 discard alpha <= 0, 2 discard >= 0.5, 3 discard < 0.5 (shader only)
  uint32_t blend = 0;       // 0 opaque, 1 alpha, 2 additive, 3 multiply; above 3 opaque
  bool depth_write = true;
  bool two_sided = false;
  bool polygon_offset = false;
  bool water = false;  // no pipeline state depends on it

  // alpha_test | blend << 2 | depth_write << 4 | two_sided << 5 | polygon_offset << 6 | water << 7
  uint8_t packed() const;
  bool operator==(const PipelineKey&) const = default;
};

// Whether runs of a packed key may have their depth laid first by the pre-pass and be
// shaded after it with the equal test: opaque, untested, writing depth, without offset.
bool prepassed(uint8_t packed);
// Whether a packed key blends and writes depth: what it covers hides later surfaces that
// lie behind it, so a pre-pass must not reach past it (see `Renderer::opaque_layer`).
bool blends_with_depth(uint8_t packed);

// Hashes keys with a per-process random seed.
struct SeededHash {
  size_t seed;
  SeededHash();
  size_t operator()(uint16_t k) const;
};

// Bytes of one world vertex.
inline constexpr uint32_t WORLD_STRIDE = 52;

struct Pipelines {
  // Layouts.
  std::shared_ptr<gpu::Layout> frame, material, draw, post, lum;
  // Level-independent pipelines.
  std::shared_ptr<gpu::Pipeline> sky, post_pipeline, lum_pipeline;
  // Lines depth-tested, lines see-through, triangles depth-tested, triangles see-through.
  std::array<std::shared_ptr<gpu::Pipeline>, 4> overlay;
  std::shared_ptr<gpu::Shader> world_vs, world_fs;
  std::shared_ptr<gpu::PipelineLayout> world_layout;
  std::unordered_map<uint8_t, std::shared_ptr<gpu::Pipeline>, SeededHash> world;
  // The lit view's: the world state and program specialised to that view, to the key's
  // water and to runs lit by the lightmap; for `prepassed` keys only after the pre-pass
  // (the depth test equal, no depth write). By `lit_key`.
  std::unordered_map<uint16_t, std::shared_ptr<gpu::Pipeline>, SeededHash> lit;
  // The depth pre-pass: the world program's position, no colour; back faces culled, or
  // none. Its programs, with it.
  std::array<std::shared_ptr<gpu::Pipeline>, 2> depth;
  std::shared_ptr<gpu::Shader> depth_vs, depth_fs;
  std::shared_ptr<gpu::Pipeline> wire;  // only when the device draws polygons as lines
  // Its programs (position only, one constant colour) and layout, with it.
  std::shared_ptr<gpu::Shader> wire_vs, wire_fs;
  std::shared_ptr<gpu::PipelineLayout> wire_layout;

  static Pipelines create(const gpu::Gpu& gpu);

  // Builds the world pipeline of `key` unless its byte is cached, then (unless the device
  // refused it) the lit view's pipeline of the key for runs lit by the lightmap or not as
  // `lightmap_lit` says, and for a `prepassed` key the pre-pass of its culling. A
  // pipeline the device refuses is reported and stays out of the cache: draws of a key
  // without a world pipeline are skipped; without the others they take the world one.
  void prepare(const gpu::Gpu& gpu, PipelineKey key, bool lightmap_lit = false);
  const std::shared_ptr<gpu::Pipeline>* lookup(uint8_t packed) const;
  static uint16_t lit_key(uint8_t packed, bool lightmap_lit, bool after_depth) {
    return uint16_t(packed | unsigned(lightmap_lit) << 8 | unsigned(after_depth) << 9);
  }
  // The lit view's pipeline of `lit_key`, or null.
  const std::shared_ptr<gpu::Pipeline>* lookup_lit(uint16_t key) const;
  // The pre-pass pipeline of a packed key: null unless the key is `prepassed` and the
  // pipeline was built.
  const std::shared_ptr<gpu::Pipeline>* lookup_depth(uint8_t packed) const;

  // Selects an overlay pipeline: kind 0 lines, 1 triangles.
  const std::shared_ptr<gpu::Pipeline>& overlay_for(int kind, bool see_through) const {
    return overlay[size_t((kind ? 2 : 0) + (see_through ? 1 : 0))];
  }
};

}  // namespace tesk_render::pipelines
