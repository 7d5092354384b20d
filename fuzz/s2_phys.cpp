// Physics and surface tables from KV3 blocks over arbitrary bytes: from_value never
// fails, every kept hull and mesh indexes only its own points, and the labels, rules and
// surface flags answer for whatever comes out.
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/error.h"
#include "engines/source2/resources/phys/phys.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tesk_bake::source2;
  kv3::Value v;
  try {
    v = kv3::parse(std::span<const uint8_t>(data, size));
  } catch (const tesk::Error&) {
    return 0;
  }
  phys::Phys p = phys::from_value(v);
  for (const auto& h : p.hulls) {
    if (h.points.size() < 4 || h.faces.size() < 4) __builtin_trap();
    for (const auto& f : h.faces)
      for (size_t i : f)
        if (i >= h.points.size()) __builtin_trap();
  }
  for (const auto& m : p.meshes) {
    if (m.triangles.empty() || (!m.materials.empty() && m.materials.size() != m.triangles.size())) __builtin_trap();
    for (const auto& t : m.triangles)
      for (size_t i : t)
        if (i >= m.points.size()) __builtin_trap();
  }
  for (const auto& a : p.attributes) (void)a.label(), (void)a.player_solid(), (void)a.player_through(), (void)a.projectile_through();
  phys::Surfaces s = phys::Surfaces::from_value(v);
  for (uint32_t h : p.surface_hashes) (void)s.flags(h);
  for (const auto& [h, e] : s.table) (void)s.flags(h);
  return 0;
}
