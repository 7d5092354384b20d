/*
 * Decodes the lightmap pages one after another and measures sunlit ground on the way. The headers
 * give only sizes, so a running offset finds each page's data: a block of colours, then a block of
 * equal size with direction and sun mask. Texels lit along the z axis and fully in the sun feed a
 * list of luminances, whose median is returned beside the tiles.
 */
#include <fmt/format.h>

#include <cmath>
#include <cstring>

#include "engines/apex/lighting/lighting.h"

namespace tesk_bake::apex::lighting {

namespace {

uint32_t u32_at(std::span<const uint8_t> b, uint64_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

uint16_t u16_at(std::span<const uint8_t> b, uint64_t at) {
  uint16_t v;
  std::memcpy(&v, b.data() + at, 2);
  return v;
}

}  // namespace

Pages pages(const bsp::Rbsp& bsp, bake::report::Report& report) {
  const auto headers = bsp.bytes(0x53).value_or(std::span<const uint8_t>());
  const uint64_t count = headers.size() / 8;
  const auto data = bsp.bytes(0x62);
  Pages out;
  if (!data) {
    if (count > 0) report.note(fmt::format("{} lightmap pages and no lightmap data: the world draws fullbright", count));
    return out;
  }
  std::vector<float> samples;
  uint64_t offset = 0, in_use = 0, sunlit = 0;
  for (uint64_t p = 0; p < count; ++p) {
    const uint16_t w = u16_at(headers, p * 8 + 4), h = u16_at(headers, p * 8 + 6);
    const uint64_t texels = uint64_t(w) * h, size = 8 * texels;
    // The size is compared first so that the subtraction cannot wrap below zero.
    if (size > data->size() || offset > data->size() - size) {
      report.note(fmt::format("lightmap page {} of {}x{} runs past the {} B lump", p, w, h, data->size()));
      // Later offsets build on this page's size, so reading stops here and the tiles before it are
      // kept.
      break;
    }
    ir::LightmapTile tile;
    tile.width = w;
    tile.height = h;
    tile.texels.resize(size_t(texels));
    std::vector<uint8_t> mask(static_cast<size_t>(texels));
    for (uint64_t t = 0; t < texels; ++t) {
      const uint32_t c = u32_at(*data, offset + 4 * t);
      const uint32_t e = c >> 27;
      // The mantissas are 9-bit integers, hence 24 = 15 + 9 in the exponent. With e = 16 a
      // mantissa of 256 gives 256 / 256 * 6.4 = 6.4.
      const float scale = std::ldexp(1.0f, int(e) - 24) * 6.4f;
      const ir::Rgb rgb{float(c & 0x1FF) * scale, float((c >> 9) & 0x1FF) * scale, float((c >> 18) & 0x1FF) * scale};
      tile.texels[size_t(t)] = rgb;
      const uint8_t* second = data->data() + offset + 4 * texels + 4 * t;
      mask[size_t(t)] = second[3];
      // A zero exponent leaves the texel out of the statistics; its colour and mask are already
      // stored.
      if (e < 1) continue;
      ++in_use;
      if (second[3] != 255) continue;
      ++sunlit;
      const float dx = float(second[0]) / 127.5f - 1, dy = float(second[1]) / 127.5f - 1,
                  dz = float(second[2]) / 127.5f - 1;
      const float len = std::sqrt(dx * dx + dy * dy + dz * dz);
      // Accepts directions within about 8.6 degrees of the z axis and drops very short vectors,
      // whose direction says little.
      if (len > 0.2f && std::sqrt(dx * dx + dy * dy) < 0.15f * len)
        samples.push_back(0.2126f * rgb.x + 0.7152f * rgb.y + 0.0722f * rgb.z);
    }
    tile.sun = std::move(mask);
    out.tiles.push_back(std::move(tile));
    offset += size;
  }
  out.median = quantile(samples, 0.5);
  const std::string first =
      count > 0 ? fmt::format("{}x{}", u16_at(headers, 4), u16_at(headers, 6)) : std::string("nothing");
  const std::string ground = out.median ? fmt::format("{:.3f}", *out.median) : std::string("unmeasured");
  report.note(fmt::format(
      "{} lightmap pages of {}, RGB9E5 with the sun's shadow mask: {:.0f}% of the texels in use see the sun, open "
      "ground under it is {}",
      out.tiles.size(), first, 100.0 * double(sunlit) / double(std::max<uint64_t>(in_use, 1)), ground));
  return out;
}

}  // namespace tesk_bake::apex::lighting
