// Materials from KV3 blocks over arbitrary bytes: from_value never fails and every
// accessor and `kind` answer for whatever tables come out.
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/error.h"
#include "engines/source2/resources/material/material.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tesk_bake::source2;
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
  if (k.sky && k.sort != 2) __builtin_trap();
  for (const auto& [name, path] : m.texture_params) (void)material::is_default(path), (void)material::removed(path);
  return 0;
}
