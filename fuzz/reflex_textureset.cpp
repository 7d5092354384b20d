// Reflex .textureset files over arbitrary bytes: `parse`, then `load` of every record.
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/error.h"
#include "engines/reflex/assets/textureset.h"

using namespace tesk_bake;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  try {
    const auto set = reflex::textureset::parse(bytes);
    for (size_t i = 0; i < set.records.size(); ++i) {
      // A refused record is caught here, so the ones after it are still loaded.
      try {
        const auto t = reflex::textureset::load(bytes, set, i);
        // RGBA takes four bytes a pixel: 8 x 4 must give 128. The cast comes first so that the
        // product is computed in size_t.
        if (t.pixels.pixels.size() != size_t(t.pixels.width) * t.pixels.height * 4) __builtin_trap();
      } catch (const tesk::Error&) {
      }
    }
  } catch (const tesk::Error&) {
  }
  return 0;
}
