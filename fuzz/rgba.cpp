// The GUI's picture decoder over arbitrary bytes in the image targets' layout: a picture
// it gives is whole and within its bounds, and decoding into a buffer kept from input to
// input, or a JPEG by bands of rows, gives the same picture (or the same failure).
#include <cstddef>
#include <cstdint>
#include <vector>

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
  if (tesk_app::ui::is_jpeg(*img)) {
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> rows;
    const bool ok = tesk_app::ui::jpeg_rows(
        img->bytes, [&](uint32_t width, uint32_t height) { w = width, h = height; },
        [&](const uint8_t* px, uint32_t n, size_t stride) {
          for (uint32_t r = 0; r < n; ++r) rows.insert(rows.end(), px + r * stride, px + r * stride + size_t(w) * 4);
        });
    if (ok != out.has_value()) __builtin_trap();
    if (out && (w != out->width || h != out->height || rows != out->pixels)) __builtin_trap();
  }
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
