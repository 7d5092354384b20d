/*
 * Builds the bake's image list and hands out positions in it, which stay valid because images are
 * only appended. References into the list do not, since an append may move its storage. texture,
 * placeholder and alpha_mask remember what they made, while solid appends a new image at each
 * call.
 */
#include "engines/source/materials/textures.h"

#include <algorithm>
#include <cmath>

#include "core/error.h"
#include "core/log.h"
#include "engines/source/vfs/vfs.h"
#include "engines/source/vtf/vtf.h"

namespace tesk_bake::source::scene {

using bake::atlas::RgbaImage;
namespace {

constexpr std::string_view LOG_TARGET = "tesk_bake::source::scene";

uint32_t push(std::vector<bake::atlas::Loaded>& images, RgbaImage image) {
  bake::atlas::Loaded l;
  l.pixels = std::move(image);
  images.push_back(std::move(l));
  return uint32_t(images.size() - 1);
}

}  // namespace

uint8_t srgb_byte(float v) {
  const double x = v;
  const double s = x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1.0 / 2.4) - 0.055;
  const double b = std::round(s * 255.0);  // half away from zero
  // NaN is turned into 0 first, because clamp would let it through and its cast is undefined. As
  // an example, 0.5 gives 188.
  return uint8_t(std::clamp(std::isnan(b) ? 0.0 : b, 0.0, 255.0));
}

std::pair<bool, uint32_t> TextureCache::texture(std::string_view name) {
  auto found = vfs.find_under(name, "vtf");
  if (!found) return {false, 0};
  auto& [file, bytes] = *found;
  // Keyed by the resolved file, so different names that reach one file share an image. The bytes
  // have been read by now; a hit saves the decoding and the copy.
  if (auto it = by_name.find(file); it != by_name.end()) return {true, it->second};
  vtf::Image decoded;
  try {
    decoded = vtf::decode(bytes);
  } catch (const tesk::Error& e) {
    tesk::log::warn(LOG_TARGET, "{}: {}", file, e.message());
    return {false, 0};
  }
  RgbaImage image{std::move(decoded.rgba), decoded.width, decoded.height};
  // Shrinks repeatedly until both sides fit, so the longer side decides and the result can be
  // smaller than the limit.
  while (max_size != 0 && (image.width > max_size || image.height > max_size))
    image = bake::atlas::downsample(image, bake::atlas::USE_ALBEDO);
  const uint32_t n = push(images, std::move(image));
  by_name.emplace(file, n);
  return {true, n};
}

uint32_t TextureCache::placeholder() {
  if (placeholder_index) return *placeholder_index;
  RgbaImage image{std::vector<uint8_t>(64 * 64 * 4), 64, 64};
  for (uint32_t y = 0; y < 64; ++y)
    for (uint32_t x = 0; x < 64; ++x) {
      uint8_t* t = &image.pixels[4 * (y * 64 + x)];
      // Squares alternate by the parity of their column plus row: texel (0, 0) is magenta, (8, 0)
      // dark grey, (8, 8) magenta again.
      const bool magenta = (x / 8 + y / 8) % 2 == 0;
      t[0] = magenta ? 255 : 16, t[1] = magenta ? 0 : 16, t[2] = magenta ? 255 : 16, t[3] = 255;
    }
  placeholder_index = push(images, std::move(image));
  return *placeholder_index;
}

uint32_t TextureCache::alpha_mask(uint32_t index, bool inverted) {
  if (auto it = masks.find({index, inverted}); it != masks.end()) return it->second;
  // Refers into images, so the mask must be finished before push, which may move the storage. An
  // index out of range throws.
  const RgbaImage& src = images.at(index).pixels;
  uint8_t table[256];
  for (int a = 0; a < 256; ++a) {
    const float v = float(a) / 255.0f;
    // Each alpha value is encoded once here instead of per texel: alpha 128 gives 188, or 187 when
    // inverted.
    table[a] = srgb_byte(inverted ? std::clamp(1.0f - v, 0.0f, 1.0f) : std::min(v, 1.0f));
  }
  RgbaImage mask{std::vector<uint8_t>(src.pixels.size()), src.width, src.height};
  for (size_t t = 0; t + 3 < src.pixels.size(); t += 4) {
    const uint8_t g = table[src.pixels[t + 3]];
    mask.pixels[t] = mask.pixels[t + 1] = mask.pixels[t + 2] = g;
    mask.pixels[t + 3] = 255;
  }
  const uint32_t n = push(images, std::move(mask));
  masks.emplace(std::pair{index, inverted}, n);
  return n;
}

// Deliberately not cached: MaterialTable::insert compares base positions, so a new image keeps its
// material separate from others of the same colour.
uint32_t TextureCache::solid(uint32_t size, std::array<uint8_t, 4> rgba) {
  RgbaImage image{std::vector<uint8_t>(size_t(size) * size * 4), size, size};
  for (size_t t = 0; t < image.pixels.size(); t += 4) std::copy(rgba.begin(), rgba.end(), image.pixels.begin() + long(t));
  return push(images, std::move(image));
}

}  // namespace tesk_bake::source::scene
