// Halo 2 collision BSPs over arbitrary caches: reading every tag as a BSP of both
// layouts and turning it into hulls ends, with hulls or errors, never a crash.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/error.h"
#include "engines/halo2/collision/collision.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tesk_bake::halo2;
  try {
    const cache::Cache c = cache::Cache::parse("fuzz.map", cache::decompress({data, size}));
    for (uint32_t i = 0; i < c.tags.size() && i < 8; ++i) {
      for (bool definition : {false, true}) {
        try {
          const cache::Ref r = c.address(c.tags[i].address);
          const collision::Bsp b = definition ? collision::read(r, 120, 152, 160, 168) : collision::read(r, 8, 40, 48, 56);
          // Hull building grows with the surface count; the loops alone are walked for big ones.
          if (b.surfaces.count > 64 || b.vertices.count > 256) {
            for (uint32_t s = 0; s < b.surfaces.count && s < 4096; ++s) (void)b.loop_of(s);
            continue;
          }
          uint64_t unclosed = 0;
          for (const auto& h : collision::hulls(b, [](int16_t m) { return uint32_t(m & 6); }, unclosed, 1.0f))
            for (const auto f : h.faces())
              for (size_t k : f)
                if (k >= h.points.size()) __builtin_trap();
        } catch (const tesk::Error&) {
        }
      }
    }
  } catch (const tesk::Error&) {
  }
  return 0;
}
