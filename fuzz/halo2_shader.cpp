// Halo 2 shader tags over arbitrary caches: reading and classifying every tag as a
// shader gives a shader or none, and turning it into a material (with the bitmaps it
// names) gives a material or none, never a crash.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/error.h"
#include "engines/halo2/material/materials.h"
#include "engines/halo2/material/shader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tesk_bake::halo2;
  try {
    vfs::Maps maps;
    maps.map = std::make_unique<cache::Cache>(cache::Cache::parse("fuzz.map", cache::decompress({data, size})));
    const uint32_t n = uint32_t(std::min<size_t>(maps.map->tags.size(), 32));
    for (uint32_t i = 0; i < n; ++i) {
      const auto s = material::read_shader(maps, i);
      if (!s) continue;
      (void)material::classify_template(s->template_);
      (void)material::family_of(s->template_);
      for (uint8_t slot = 0; slot < 3; ++slot)
        if (!(material::detail_tiling(s->constants, slot) >= 1.0f)) __builtin_trap();  // a repeat count
    }
    material::Textures textures(maps);
    material::Materials materials;
    tesk_bake::bake::report::Report report;
    for (uint32_t i = 0; i < n; ++i) {
      const auto c = materials.classify(maps, textures, i, report);
      if (c && (c->material >= materials.materials.size() ||
                materials.materials[c->material].texture >= textures.images.size()))
        __builtin_trap();  // every index handed out is in its list
      if (c && !(materials.classify(maps, textures, i, report) == c)) __builtin_trap();
    }
  } catch (const tesk::Error&) {
  }
  return 0;
}
