// Halo 2 bitmaps over arbitrary bytes: the first 16 bytes give the bitmap's fields, the
// rest is both a textures.dat file and the map cache. Reading, cutting, decoding and
// loading give images or errors, never a crash or more memory than the levels use.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/error.h"
#include "engines/halo2/texture/texture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tesk_bake::halo2;
  if (size < 16) return 0;
  tags::BitmapData b;
  uint16_t w, h;
  std::memcpy(&w, data, 2);
  std::memcpy(&h, data + 2, 2);
  // Sides up to 1024 keep one run short; the texel cap is tested by the unit tests.
  b.width = w & 0x3FF;
  b.height = h & 0x3FF;
  b.type = int16_t(data[4] % 4);
  b.format = int16_t(data[5] % 20);
  b.mip_count = data[6];
  std::memcpy(&b.pixel_offset, data + 8, 4);
  b.pixel_offset &= 0xFFF;
  std::memcpy(&b.pixel_size, data + 12, 4);
  const std::span<const uint8_t> rest(data + 16, size - 16);
  static const struct Dat {
    std::string path = "/tmp/fuzz_halo2_texture_" + std::to_string(getpid()) + ".dat";
    ~Dat() { ::unlink(path.c_str()); }
  } file;
  const std::string& dat = file.path;
  {
    std::ofstream f(dat, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(rest.data()), std::streamsize(rest.size()));
  }
  for (bool from_dat : {true, false}) {
    try {
      const std::vector<uint8_t> px =
          texture::read_pixels(from_dat ? std::optional<std::filesystem::path>(dat) : std::nullopt, rest, b);
      try {
        for (const texture::Level& l : texture::levels(b, px)) {
          if (l.width == 0 || l.height == 0) __builtin_trap();
          try {
            const auto img = texture::decode_level(b.format, l.width, l.height, l.bytes);
            if (b.type != 2 && img.pixels.size() != uint64_t(l.width) * l.height * 4) __builtin_trap();
          } catch (const tesk::Error&) {
          }
        }
      } catch (const tesk::Error&) {
      }
      (void)texture::load(b, px);
    } catch (const tesk::Error&) {
    }
  }
  return 0;
}
