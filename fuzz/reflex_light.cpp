// Reflex baked-light files over arbitrary bytes: `parse`, then the grid volume and the
// reflection probes of whatever it accepts.
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/error.h"
#include "engines/reflex/assets/light.h"

using namespace tesk_bake;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    const auto l = reflex::light::parse(std::span<const uint8_t>(data, size));
    const auto vol = l.grid_cube();
    if (vol.faces[0].size() != uint64_t(l.dims[0]) * l.dims[1] * l.dims[2]) __builtin_trap();
    (void)l.scene_probes();
  } catch (const tesk::Error&) {
  }
  return 0;
}
