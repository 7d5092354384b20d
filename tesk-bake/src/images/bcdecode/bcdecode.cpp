#include "images/bcdecode/bcdecode.h"

#include "core/error.h"

namespace tesk_bake::bcdecode {

std::vector<uint8_t> decode(tesk::bc::Block kind, uint32_t width, uint32_t height, std::span<const uint8_t> bytes) {
  uint64_t texels = uint64_t(width) * height;
  // 16384 x 16384 texels at most, so 4 bytes per texel never overflows and stays sane.
  if (texels > (uint64_t(1) << 28)) tesk::fail("bad block image");
  std::vector<uint8_t> px = tesk::bc::decode(kind, width, height, bytes);
  if (px.size() < texels * 4) tesk::fail("bad block image");
  return px;
}

}  // namespace tesk_bake::bcdecode
