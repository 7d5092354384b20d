// The layout the image decoders' fuzz targets read their input in: the first bytes give
// the encoding, sizes, mips and layers, the rest the image bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

#include "bc/image.h"

namespace fuzz_image {

// None when the input is shorter than the header.
inline std::optional<tesk::BakedImage> baked_image(const uint8_t* data, size_t size) {
  if (size < 7) return std::nullopt;
  tesk::BakedImage img;
  img.encoding = tesk::ImageEncoding(data[0] % (tesk::IMAGE_ENCODING_MAX + 1));
  uint16_t w, h;
  std::memcpy(&w, data + 1, 2);
  std::memcpy(&h, data + 3, 2);
  img.width = w;
  img.height = h;
  img.mips = data[5];
  img.layers = data[6];
  img.bytes.assign(data + 7, data + size);
  return img;
}

}  // namespace fuzz_image
