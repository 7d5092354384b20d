// Texture file decoding by extension over arbitrary bytes; the first byte picks the
// extension. Decoding must fail with an error or give width x height texels.
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/error.h"
#include "images/atlas/atlas.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const char* const PATHS[] = {"t.png", "t.jpg", "t.jpeg", "t.tga"};
  const char* path = PATHS[data[0] % 4];
  try {
    auto img = tesk_bake::bake::atlas::decode(path, std::span(data + 1, size - 1));
    if (img.pixels.size() != size_t(img.width) * img.height * 4) __builtin_trap();
  } catch (const tesk::Error&) {
  }
  return 0;
}
