/*
 * Cuts the pixel bytes of a cube image into six equal parts, decodes each to RGBA8 and
 * premultiplies it, and tests whether decoded faces share one flat colour. One helper decodes a
 * part, either by copying 32-bit texels or by handing its 4x4 blocks to the block decoder. A
 * single face that fails discards the whole cube, so a caller gets six faces or none. No state is
 * kept between calls.
 */
#include "engines/iw/probe/probe.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>

#include "bc/bc.h"
#include "core/error.h"
#include "engines/iw/zone/zone.h"

namespace tesk_bake::iw::probe {
namespace {

using bake::atlas::RgbaImage;

// Format codes: Direct3D 9 numbers and four-character codes read as little-endian u32.
constexpr uint32_t A8R8G8B8 = 21, X8R8G8B8 = 22;
// The casts through uint8_t keep a negative char from spreading its sign over the higher bytes.
// The first letter lands in the low byte: "DXT1" gives 0x31545844.
constexpr uint32_t fourcc(char a, char b, char c, char d) {
  return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24;
}
constexpr uint32_t DXT1 = fourcc('D', 'X', 'T', '1'), DXT3 = fourcc('D', 'X', 'T', '3'),
                   DXT5 = fourcc('D', 'X', 'T', '5');

// One face from the start of `part`, or none. Every buffer is sized after `part` was
// found long enough for it, so a face never costs more than its bytes allow.
std::optional<RgbaImage> face_of(uint32_t format, uint32_t w, uint32_t h, std::span<const uint8_t> part) {
  const uint64_t texels = uint64_t(w) * h;
  // Sides round up to whole blocks: 5 x 5 texels take 2 x 2 = 4 blocks.
  const uint64_t blocks = uint64_t((w + 3) / 4) * ((h + 3) / 4);
  RgbaImage face;
  face.width = w;
  face.height = h;
  if (format == A8R8G8B8 || format == X8R8G8B8) {
    if (part.size() < texels * 4) return std::nullopt;
    face.pixels.resize(size_t(texels) * 4);
    for (size_t i = 0; i < texels; ++i) {
      const uint8_t* s = &part[4 * i];
      uint8_t* t = &face.pixels[4 * i];
      // The stored order is blue, green, red, alpha, so bytes 0 and 2 swap.
      t[0] = s[2], t[1] = s[1], t[2] = s[0];
      t[3] = format == A8R8G8B8 ? s[3] : 255;
    }
    return face;
  }
  tesk::bc::Block kind;
  uint64_t unit;
  if (format == DXT1)
    kind = tesk::bc::Block::Bc1, unit = 8;
  else if (format == DXT3)
    kind = tesk::bc::Block::Bc2, unit = 16;
  else if (format == DXT5)
    kind = tesk::bc::Block::Bc3, unit = 16;
  else
    return std::nullopt;
  if (part.size() < blocks * unit) return std::nullopt;
  try {
    face.pixels = tesk::bc::decode(kind, w, h, part.first(size_t(blocks * unit)));
  } catch (const tesk::Error&) {
    return std::nullopt;
  }
  if (face.pixels.size() < texels * 4) return std::nullopt;
  face.pixels.resize(size_t(texels) * 4);
  // DXT1 alpha is overwritten before the caller premultiplies, so its colours pass through
  // unchanged.
  if (format == DXT1)
    for (size_t i = 0; i < texels; ++i) face.pixels[4 * i + 3] = 255;
  return face;
}

}  // namespace

std::optional<std::vector<RgbaImage>> faces_of(const zone::Image& image) {
  if (!image.pixels || image.pixels->empty() || image.map_type != 5 || image.width == 0 || image.height == 0)
    return std::nullopt;
  const std::span<const uint8_t> data = *image.pixels;
  // A part may be longer than its face; the surplus is ignored, as is a remainder of the division
  // by six.
  const size_t part = data.size() / 6;
  std::vector<RgbaImage> faces;
  for (size_t k = 0; k < 6; ++k) {
    auto face = face_of(image.format, image.width, image.height, data.subspan(k * part, part));
    if (!face) return std::nullopt;
    uint8_t* p = face->pixels.data();
    for (size_t i = 0; i < face->pixels.size(); i += 4) {
      const uint32_t a = p[i + 3];
      // Adding 127 rounds to nearest: 200 at alpha 128 gives 25727 / 255 = 100.
      for (size_t c = 0; c < 3; ++c) p[i + c] = uint8_t((p[i + c] * a + 127) / 255);
      p[i + 3] = 255;
    }
    faces.push_back(std::move(*face));
  }
  return faces;
}

bool uniform(const std::vector<RgbaImage>& faces) {
  if (faces.empty()) return true;
  const auto texels = [](const RgbaImage& f) {
    // The smaller count keeps the comparison inside the pixel buffer when the sides promise more.
    return std::min(f.pixels.size() / 4, size_t(f.width) * f.height);
  };
  if (texels(faces[0]) == 0) return true;
  const uint8_t* first = faces[0].pixels.data();
  for (const RgbaImage& f : faces)
    for (size_t i = 0, n = texels(f); i < n; ++i)
      if (std::memcmp(&f.pixels[4 * i], first, 4) != 0) return false;
  return true;
}

}  // namespace tesk_bake::iw::probe
