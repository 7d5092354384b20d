// The GUI's picture decoder over arbitrary bytes in the image targets' layout: a picture
// it gives is whole and within its bounds, and decoding into a buffer kept from input to
// input gives the same picture (or the same failure).
#include <cstddef>
#include <cstdint>

#include "baked_image.h"
#include "shell/rgba.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto img = fuzz_image::baked_image(data, size);
  if (!img) return 0;
  static tesk_app::ui::Rgba reused;
  const auto out = tesk_app::ui::rgba(*img);
  if (tesk_app::ui::rgba_into(*img, reused) != out.has_value()) __builtin_trap();
  if (out && (reused.width != out->width || reused.height != out->height || reused.pixels != out->pixels))
    __builtin_trap();
  if (out) {
    if (out->pixels.size() != size_t(out->width) * out->height * 4) __builtin_trap();
    // Raw pixels are bounded by the stored bytes; decoded ones by the caps.
    if (img->encoding == tesk::ImageEncoding::Rgba8 ? out->pixels.size() > img->bytes.size()
                                                    : out->width > tesk_app::ui::MAX_SIDE ||
                                                          out->height > tesk_app::ui::MAX_SIDE)
      __builtin_trap();
  }
  return 0;
}
