// Both lighting-codec readers over arbitrary bytes: the first byte picks the section
// (even: lighting, odd: lightmaps), the rest is the payload.
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/error.h"
#include "lighting/lighting.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::span<const uint8_t> payload(data + 1, size - 1);
  try {
    if (data[0] % 2 == 0) {
      auto l = tesk::codec::lighting_decode(payload);
      // What was read must write again.
      (void)tesk::codec::lighting_encode(l);
    } else {
      auto pages = tesk::codec::lightmaps_decode(payload);
      (void)tesk::codec::lightmaps_encode(pages);
    }
  } catch (const tesk::Error&) {
  }
  return 0;
}
