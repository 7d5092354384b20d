// An image of a keyed level: its bytes live in a blob store, the level keeps the
// blob's key and size with the image's shape.
#pragma once

#include <optional>

#include "bc/image.h"
#include "krin/mod.h"

namespace tesk {

struct ImageRef {
  std::optional<krin::BlobRef> blob;  // a ref that names no blob is allowed
  uint32_t width = 0;
  uint32_t height = 0;
  ColorSpace color = ColorSpace::Srgb;
  ImageEncoding encoding = ImageEncoding::Png;
  uint8_t mips = 1;
  uint8_t layers = 1;

  bool operator==(const ImageRef&) const = default;
};

}  // namespace tesk
