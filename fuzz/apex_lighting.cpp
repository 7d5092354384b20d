// Apex baked light over arbitrary lumps (see apex_lumps.h): the lightmap pages, the
// light-probe grid over the entity text's bounds, the sun and the fog.
#include <cstddef>
#include <cstdint>

#include "apex_lumps.h"
#include "engines/apex/lighting/lighting.h"

using namespace tesk_bake::apex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const bsp::Rbsp r = fuzz_apex::lumps_of(data, size);
  const auto entities = fuzz_apex::entities_of(r);
  tesk_bake::bake::report::Report report;
  const lighting::Pages pages = lighting::pages(r, report);
  for (const auto& t : pages.tiles)
    if (t.texels.size() != t.width * t.height || !t.sun || t.sun->size() != t.texels.size()) __builtin_trap();
  if (const auto g = lighting::probe_grid(r, entities, report)) {
    const uint64_t n = uint64_t(g->dims[0]) * g->dims[1] * g->dims[2];
    if (n > 2000000 || g->sun.size() != n) __builtin_trap();
    for (const auto& f : g->faces)
      if (f.size() != n) __builtin_trap();
  }
  lighting::sun(entities, pages.median, report);
  lighting::fog(entities);
  return 0;
}
