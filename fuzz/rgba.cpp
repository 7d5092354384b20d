// The GUI's picture decoder over arbitrary bytes in the image targets' layout: a picture
// it gives is whole and within its bounds.
#include <cstddef>
#include <cstdint>

#include "baked_image.h"
#include "shell/rgba.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto img = fuzz_image::baked_image(data, size);
  if (!img) return 0;
  if (auto out = tesk_app::ui::rgba(*img)) {
    if (out->pixels.size() != size_t(out->width) * out->height * 4) __builtin_trap();
    // Raw pixels are bounded by the stored bytes; decoded ones by the caps.
    if (img->encoding == tesk::ImageEncoding::Rgba8 ? out->pixels.size() > img->bytes.size()
                                                    : out->width > tesk_app::ui::MAX_SIDE ||
                                                          out->height > tesk_app::ui::MAX_SIDE)
      __builtin_trap();
  }
  return 0;
}
