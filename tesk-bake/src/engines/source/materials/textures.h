// The images of one Source map's bake: decoded VTF textures (each file once, shrunk to
// the bake's size limit), the checkerboard placeholder, grey masks made from a
// texture's alpha, and the solid images the material table appends itself. Images are
// numbered by position and never removed. Single-threaded, one cache per map.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "images/atlas/atlas.h"

namespace tesk_bake::source::vfs {
class SourceVfs;
}

namespace tesk_bake::source::scene {

struct TextureCache {
  std::vector<bake::atlas::Loaded> images;  // RGBA8, sRGB
  std::optional<uint32_t> placeholder_index;
  const vfs::SourceVfs& vfs;
  std::map<std::string, uint32_t, std::less<>> by_name;  // by the resolved file name
  std::map<std::pair<uint32_t, bool>, uint32_t> masks;
  uint32_t max_size = 0;  // 0: no limit

  TextureCache(const vfs::SourceVfs& fs, uint32_t max) : vfs(fs), max_size(max) {}

  // The image of "materials/{name}.vtf" (a normalised name). A missing file answers not
  // found; one that does not decode warns (target `tesk_bake::source::scene`) "{file}:
  // {error}" and answers not found, at every lookup, since failures are not cached.
  std::pair<bool, uint32_t> texture(std::string_view name);
  // A 64x64 checkerboard of 8x8 squares, magenta at the top left, made once.
  uint32_t placeholder();
  // A grey image of `image`'s alpha (1 - alpha when `inverted`), sRGB-encoded, made
  // once per pair. `image` must already be in `images`.
  uint32_t alpha_mask(uint32_t image, bool inverted);
  // Appends a solid image of `size`x`size` texels of `rgba`.
  uint32_t solid(uint32_t size, std::array<uint8_t, 4> rgba);
};

// Linear 0..1 to the sRGB byte: 12.92x up to 0.0031308, else 1.055x^(1/2.4) - 0.055,
// times 255, rounded half away from zero, clamped.
uint8_t srgb_byte(float linear);

}  // namespace tesk_bake::source::scene
