// A zone image record over fuzzed bytes: a 12-byte head (format choice, map type, width,
// height, a flag for pixels held elsewhere, a spare byte, a raw format word), the rest the pixel data. `faces_of` must
// answer none or six opaque faces of exactly the record's extent that cost no more than
// eight times the data; `uniform` must agree with a plain comparison.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engines/iw/probe/probe.h"
#include "engines/iw/zone/zone.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t HEAD = 12;
  if (size < HEAD) return 0;
  // The codes the reader knows, two it refuses, and any other word.
  static constexpr uint32_t CODES[7] = {21, 22, 0x31545844, 0x33545844, 0x35545844, 23, 0};
  tesk_bake::iw::zone::Image image;
  const uint8_t choice = data[0] % 8;
  if (choice < 7) {
    image.format = CODES[choice];
  } else {
    std::memcpy(&image.format, data + 8, 4);
  }
  image.map_type = data[1];
  std::memcpy(&image.width, data + 2, 2);
  std::memcpy(&image.height, data + 4, 2);
  const size_t pixel_bytes = size - HEAD;
  if (!(data[6] & 1)) image.pixels = tesk_bake::iw::zone::View(data + HEAD, pixel_bytes);

  const auto faces = tesk_bake::iw::probe::faces_of(image);
  if (faces) {
    if (faces->size() != 6) __builtin_trap();
    size_t total = 0;
    for (const auto& f : *faces) {
      if (f.width != image.width || f.height != image.height) __builtin_trap();
      if (f.pixels.size() != size_t(f.width) * f.height * 4) __builtin_trap();
      for (size_t i = 3; i < f.pixels.size(); i += 4)
        if (f.pixels[i] != 255) __builtin_trap();
      total += f.pixels.size();
    }
    if (total > 8 * pixel_bytes) __builtin_trap();
    bool same = true;
    for (const auto& f : *faces)
      for (size_t i = 0; i < f.pixels.size(); i += 4)
        same = same && std::memcmp(&f.pixels[i], (*faces)[0].pixels.data(), 4) == 0;
    if (tesk_bake::iw::probe::uniform(*faces) != same) __builtin_trap();
  }
  return 0;
}
