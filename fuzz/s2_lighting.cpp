// Baked lightmaps over arbitrary bytes: the first byte picks the harmonic flag, which
// planes the world names and the size limit; every named plane reads the rest as its
// texture. The tile matches the sizes it claims, or the call ends in an Error.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/error.h"
#include "engines/source2/scene/lighting/lighting.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tesk_bake::source2;
  if (size < 1) return 0;
  const uint8_t pick = data[0];
  const std::vector<uint8_t> bytes(data + 1, data + size);
  world::World w;
  w.sh_lightmaps = pick & 1;
  w.lightmap_game_version = pick & 2 ? 4 : 5 - (pick >> 7);
  const char* planes[] = {"irradiance", "directional_irradiance_sh2_dc", "directional_irradiance",
                          "directional_irradiance_sh2_r", "directional_irradiance_sh2_g", "directional_irradiance_sh2_b",
                          "direct_light_shadows"};
  for (int k = 0; k < 7; ++k)
    if (k < 2 || (pick >> k) & 1) w.lightmaps.push_back(std::string("m/") + planes[k] + ".vtex");
  const uint32_t max_side = (pick & 0x40) ? 16 : 0;
  auto read = [&](std::string_view) -> std::optional<resource::Resource> { return resource::Resource::parse(bytes); };
  try {
    lighting::Lightmap l = lighting::lightmap(read, w, max_side);
    const size_t n = l.tile.width * l.tile.height;
    if (l.tile.texels.size() != n || (l.tile.l1 && l.tile.l1->size() != n) || (l.tile.sun && l.tile.sun->size() != n) ||
        l.band1 != l.tile.l1.has_value())
      __builtin_trap();
  } catch (const tesk::Error&) {
  }
  try {
    if (lighting::plane_at(read, "p", max_side, 7, 3, {1, 2, 3}).size() != 21) __builtin_trap();
  } catch (const tesk::Error&) {
  }
  return 0;
}
