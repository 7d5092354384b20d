// Reflex .mesh files over arbitrary bytes: `parse` refuses or decodes them whole.
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/error.h"
#include "engines/reflex/assets/mesh.h"

using namespace tesk_bake;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    const auto m = reflex::mesh::parse(std::span<const uint8_t>(data, size));
    for (const auto& level : m.levels)
      if (level.size() != m.slots.size()) __builtin_trap();
  } catch (const tesk::Error&) {
  }
  return 0;
}
