// Level images back to RGBA over arbitrary bytes: the first bytes give the encoding,
// sizes, mips and layers, the rest the image bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/error.h"
#include "images/atlas/atlas.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 7) return 0;
  tesk::BakedImage img;
  img.encoding = tesk::ImageEncoding(data[0] % (tesk::IMAGE_ENCODING_MAX + 1));
  uint16_t w, h;
  std::memcpy(&w, data + 1, 2);
  std::memcpy(&h, data + 3, 2);
  img.width = w;
  img.height = h;
  img.mips = data[5];
  img.layers = data[6];
  img.bytes.assign(data + 7, data + size);
  try {
    auto out = tesk_bake::bake::atlas::decode_baked(img);
    if (out.pixels.size() != size_t(out.width) * out.height * 4) __builtin_trap();
  } catch (const tesk::Error&) {
  }
  return 0;
}
