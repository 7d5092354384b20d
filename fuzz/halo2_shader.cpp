// Halo 2 shader tags over arbitrary caches: reading and classifying every tag as a
// shader gives a shader or none, never a crash.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/error.h"
#include "engines/halo2/material/shader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tesk_bake::halo2;
  try {
    vfs::Maps maps;
    maps.map = std::make_unique<cache::Cache>(cache::Cache::parse("fuzz.map", cache::decompress({data, size})));
    for (uint32_t i = 0; i < maps.map->tags.size() && i < 32; ++i) {
      const auto s = material::read_shader(maps, i);
      if (!s) continue;
      (void)material::classify_template(s->template_);
      (void)material::family_of(s->template_);
      for (uint8_t slot = 0; slot < 3; ++slot)
        if (!(material::detail_tiling(s->constants, slot) >= 1.0f)) __builtin_trap();  // a repeat count
    }
  } catch (const tesk::Error&) {
  }
  return 0;
}
