// The GUI's picture decoder over arbitrary bytes, laid out as the baked-image decoder's
// target reads them: the first bytes give the encoding, sizes, mips and layers, the rest
// the image bytes. A picture it gives is whole and within its bounds.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "shell/rgba.h"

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
  if (auto out = tesk_app::ui::rgba(img)) {
    if (out->pixels.size() != size_t(out->width) * out->height * 4) __builtin_trap();
    // Raw pixels are bounded by the stored bytes; decoded ones by the caps.
    if (img.encoding == tesk::ImageEncoding::Rgba8 ? out->pixels.size() > img.bytes.size()
                                                   : out->width > tesk_app::ui::MAX_SIDE ||
                                                         out->height > tesk_app::ui::MAX_SIDE)
      __builtin_trap();
  }
  return 0;
}
