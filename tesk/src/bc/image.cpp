/*
 * Sizes and locates the block-compressed levels of an image whose data runs mip by mip, with the
 * layers of one mip side by side. The block size of the encoding feeds the size of one level, and
 * the total and the offsets are sums of those sizes. An encoding without blocks or a 64-bit
 * overflow travels up through these steps as an empty result, so callers must test before using a
 * number.
 */
#include "bc/image.h"

#include <algorithm>

namespace tesk {

std::string_view encoding_name(ImageEncoding e) {
  switch (e) {
    case ImageEncoding::Png: return "Png";
    case ImageEncoding::Jpeg: return "Jpeg";
    case ImageEncoding::Rgba8: return "Rgba8";
    case ImageEncoding::Bc1: return "Bc1";
    case ImageEncoding::Bc3: return "Bc3";
    case ImageEncoding::Bc4: return "Bc4";
    case ImageEncoding::Bc5: return "Bc5";
    case ImageEncoding::Bc6h: return "Bc6h";
    case ImageEncoding::Bc7: return "Bc7";
  }
  return "?";
}

bool is_block_encoding(ImageEncoding e) { return block_bytes(e).has_value(); }

std::optional<uint32_t> block_bytes(ImageEncoding e) {
  switch (e) {
    case ImageEncoding::Bc1:
    case ImageEncoding::Bc4: return 8;
    case ImageEncoding::Bc3:
    case ImageEncoding::Bc5:
    case ImageEncoding::Bc6h:
    case ImageEncoding::Bc7: return 16;
    default: return std::nullopt;
  }
}

namespace {

std::optional<uint64_t> mul(uint64_t a, uint64_t b) {
  uint64_t r;
  if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
  return r;
}

std::optional<uint64_t> add(uint64_t a, uint64_t b) {
  uint64_t r;
  if (__builtin_add_overflow(a, b, &r)) return std::nullopt;
  return r;
}

}  // namespace

std::optional<uint64_t> BakedImage::level_bytes(uint32_t mip) const {
  auto per = block_bytes(encoding);
  // From 32 on, the shifts below would be undefined for 32-bit dimensions.
  if (!per || mip >= 32) return std::nullopt;
  uint64_t w = std::max<uint64_t>(1, width >> mip);
  uint64_t h = std::max<uint64_t>(1, height >> mip);
  // Partial blocks count whole: a 10x6 Bc1 image at mip 1 is 5x3 texels, so 2x1 blocks and 16
  // bytes.
  auto blocks = mul((w + 3) / 4, (h + 3) / 4);
  if (!blocks) return std::nullopt;
  return mul(*blocks, *per);
}

std::optional<uint64_t> BakedImage::total_bytes() const {
  if (mips == 0) return 0;
  uint64_t total = 0;
  for (uint32_t m = 0; m < mips; ++m) {
    auto lb = level_bytes(m);
    if (!lb) return std::nullopt;
    auto all = mul(*lb, layers);
    if (!all) return std::nullopt;
    auto t = add(total, *all);
    if (!t) return std::nullopt;
    total = *t;
  }
  return total;
}

// For an 8x8 Bc7 image of two layers, mip 1 layer 1 starts at 2 * 64 + 16 = 144.
std::optional<uint64_t> BakedImage::offset(uint32_t mip, uint32_t layer) const {
  if (mip >= mips || layer >= layers) return std::nullopt;
  uint64_t at = 0;
  for (uint32_t m = 0; m < mip; ++m) {
    auto lb = level_bytes(m);
    if (!lb) return std::nullopt;
    auto all = mul(*lb, layers);
    if (!all) return std::nullopt;
    auto t = add(at, *all);
    if (!t) return std::nullopt;
    at = *t;
  }
  auto lb = level_bytes(mip);
  if (!lb) return std::nullopt;
  auto within = mul(*lb, layer);
  if (!within) return std::nullopt;
  return add(at, *within);
}

}  // namespace tesk
