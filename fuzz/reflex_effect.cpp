// Reflex .effect files over arbitrary bytes: `parse` of the node section.
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/error.h"
#include "engines/reflex/assets/effect.h"

using namespace tesk_bake;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    (void)reflex::effect::parse(std::span<const uint8_t>(data, size));
  } catch (const tesk::Error&) {
  }
  return 0;
}
