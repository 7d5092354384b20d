// Level images back to RGBA over arbitrary bytes: the first bytes give the encoding,
// sizes, mips and layers, the rest the image bytes.
#include <cstddef>
#include <cstdint>

#include "baked_image.h"
#include "core/error.h"
#include "images/atlas/atlas.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto img = fuzz_image::baked_image(data, size);
  if (!img) return 0;
  try {
    auto out = tesk_bake::bake::atlas::decode_baked(*img);
    if (out.pixels.size() != size_t(out.width) * out.height * 4) __builtin_trap();
  } catch (const tesk::Error&) {
  }
  return 0;
}
