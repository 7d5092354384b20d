// Materials from KV3 blocks over arbitrary bytes: from_value never fails and every
// accessor and `kind` answer for whatever tables come out.
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/error.h"
#include "engines/source2/resources/material/material.h"
#include "engines/source2/resources/slots/slots.h"

// The same bytes take two separate routes: first as pixels and factors for the slot image
// builders, whose output sizes are checked, then as a KV3 tree for the material accessors. Only
// the parse may throw an Error; one escaping any other call ends the run as a crash.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tesk_bake::source2;
  // The slot images on tiny images made of the first bytes.
  if (size >= 4) {
    // Whole RGBA pixels only, two wide from four pixels up: 23 bytes keep 20, so 5 pixels at width
    // 2 and height 2, with one pixel past the last full row.
    slots::Rgba a{std::vector<uint8_t>(data, data + size / 4 * 4), uint32_t(size / 4 > 3 ? 2 : 1), 0};
    a.height = uint32_t(a.pixels.size() / 4 / a.width);
    slots::Rgba b{std::vector<uint8_t>(data, data + 4), 1, 1};
    auto n = slots::normal_map(a, data[0] & 1);
    if (n.pixels.size() != a.pixels.size()) __builtin_trap();
    // Differing image sizes are deliberate input here, so the result is held only to its own width
    // and height.
    auto o = slots::orm({.roughness = float(data[1]) / 255, .occlusion_image = a, .metalness_image = b,
                         .roughness_brightness = float(data[2]), .occlusion_scale = float(data[3]) / 16});
    if (!o || o->pixels.size() != size_t(o->width) * o->height * 4) __builtin_trap();
    auto e = slots::emissive(a, b, {1, 2, float(data[0])}, float(data[1]) / 128 - 0.5f);
    // Leftover pixels of a partial row are dropped: 20 bytes at width 2 give 16.
    if (e.pixels.size() != a.pixels.size() / (a.width * 4) * a.width * 4) __builtin_trap();
  }
  kv3::Value v;
  try {
    v = kv3::parse(std::span<const uint8_t>(data, size));
  } catch (const tesk::Error&) {
    return 0;
  }
  material::MaterialDef m = material::from_value(v);
  (void)m.alpha_test(), (void)m.color_tint(), (void)m.glass_tint(), (void)m.glass_alpha(), (void)m.glass_color();
  (void)m.self_illum(), (void)m.self_illum_color(), (void)m.self_illum_albedo_factor(), (void)m.sky_texture();
  (void)m.sky_exposure_bias(), (void)m.invisible(), (void)m.surface_prop(), (void)m.water_params();
  (void)m.color_texture(), (void)m.slot({"g_tColor", "g_tNormal"}), (void)m.metalness_scalar();
  (void)m.roughness_scalar(), (void)m.roughness_adjust();
  auto k = m.kind();
  // One-way rule: sort 2 without sky passes.
  if (k.sky && k.sort != 2) __builtin_trap();
  for (const auto& [name, path] : m.texture_params) (void)material::is_default(path), (void)material::removed(path);
  return 0;
}
