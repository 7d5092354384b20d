// Images of a level: the record every stored picture uses, its encodings and the size
// arithmetic of block-compressed mip chains.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tesk {

// The value is also the encoding's code in the level file.
enum class ImageEncoding : uint8_t {
  Png = 0,
  Jpeg = 1,
  Rgba8 = 2,
  Bc1 = 3,
  Bc3 = 4,
  Bc4 = 5,
  Bc5 = 6,
  Bc6h = 7,
  Bc7 = 8,
};

inline constexpr uint8_t IMAGE_ENCODING_MAX = 8;

enum class ColorSpace : uint8_t {
  Srgb = 0,
  Linear = 1,
};

// "Png", "Jpeg", "Rgba8", "Bc1", ... as reports print them.
std::string_view encoding_name(ImageEncoding e);

// Codes 3 to 8.
bool is_block_encoding(ImageEncoding e);

// Bytes per 4x4 block of a block encoding; nothing for the others.
std::optional<uint32_t> block_bytes(ImageEncoding e);

// Bytes of a block-encoded image hold every mip from mip 0; within one mip come all its
// layers in order, each layer that mip's blocks row by row. Cube faces are +x, -x, +y,
// -y, +z, -z.
struct BakedImage {
  std::vector<uint8_t> bytes;
  uint32_t width = 0;
  uint32_t height = 0;
  ColorSpace color = ColorSpace::Srgb;
  ImageEncoding encoding = ImageEncoding::Png;
  uint8_t mips = 1;
  uint8_t layers = 1;

  // Bytes of one layer of mip `mip`; nothing for non-block encodings or on overflow.
  std::optional<uint64_t> level_bytes(uint32_t mip) const;
  // Every mip times every layer; 0 when `mips` is 0 (any encoding).
  std::optional<uint64_t> total_bytes() const;
  // Byte offset of that layer of that mip; nothing when out of range.
  std::optional<uint64_t> offset(uint32_t mip, uint32_t layer) const;

  bool operator==(const BakedImage&) const = default;
};

}  // namespace tesk
