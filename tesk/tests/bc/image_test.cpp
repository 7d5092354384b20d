/*
 * Checks the byte sizes and offsets that BakedImage derives from an encoding, a size and mip and
 * layer counts, with no pixel data set. Sides round up to whole 4x4 blocks, and all layers of one
 * mip come before the next mip. Answers that do not exist or overflow 64 bits are nullopt.
 */
#include <gtest/gtest.h>

#include "bc/image.h"

namespace tesk {
namespace {

BakedImage img(ImageEncoding e, uint32_t w, uint32_t h, uint8_t mips, uint8_t layers) {
  BakedImage im;
  im.encoding = e;
  im.width = w;
  im.height = h;
  im.mips = mips;
  im.layers = layers;
  return im;
}

TEST(ImageSizes, OneTexelBc1TakesOneBlock) {
  auto im = img(ImageEncoding::Bc1, 1, 1, 1, 1);
  EXPECT_EQ(im.level_bytes(0), 8u);
  EXPECT_EQ(im.total_bytes(), 8u);
}

TEST(ImageSizes, OffsetsOfCubeMipChain) {
  auto im = img(ImageEncoding::Bc3, 64, 64, 2, 6);
  EXPECT_EQ(im.offset(0, 0), 0u);
  EXPECT_EQ(im.offset(1, 0), 24576u);
  // Mip 0 has 16x16 blocks of 16 bytes, 4096 a layer, so its six layers end at 24576; two
  // 1024-byte layers of mip 1 then give 26624.
  EXPECT_EQ(im.offset(1, 2), 26624u);
  EXPECT_EQ(im.offset(0, 6), std::nullopt);
  EXPECT_EQ(im.offset(2, 0), std::nullopt);
  EXPECT_EQ(im.total_bytes(), 6u * 4096 + 6u * 1024);
}

TEST(ImageSizes, MipsBelowOneBlockStillTakeABlock) {
  auto im = img(ImageEncoding::Bc7, 8, 2, 4, 1);
  // 8x2 -> 2 blocks, 4x1 -> 1, 2x1 -> 1, 1x1 -> 1.
  EXPECT_EQ(im.total_bytes(), 16u * 5);
  EXPECT_EQ(im.offset(3, 0), 16u * 4);
}

TEST(ImageSizes, NonBlockEncodings) {
  auto png = img(ImageEncoding::Png, 16, 16, 1, 1);
  EXPECT_EQ(png.total_bytes(), std::nullopt);
  EXPECT_EQ(png.level_bytes(0), std::nullopt);
  png.mips = 0;
  // With no mips there is no level to size, so the sum is 0 even for Png.
  EXPECT_EQ(png.total_bytes(), 0u);
  EXPECT_EQ(img(ImageEncoding::Rgba8, 4, 4, 1, 1).offset(0, 0), std::nullopt);
}

TEST(ImageSizes, OverflowGivesNothing) {
  // 2^30 x 2^30 blocks: 8 bytes each fit in 64 bits, 16 bytes each do not.
  auto bc1 = img(ImageEncoding::Bc1, 0xFFFFFFFFu, 0xFFFFFFFFu, 1, 255);
  EXPECT_EQ(bc1.level_bytes(0), uint64_t(1) << 63);
  EXPECT_EQ(bc1.total_bytes(), std::nullopt);
  // Layer 2 would start at 2 * 2^63 = 2^64, one past the largest 64-bit value.
  EXPECT_EQ(bc1.offset(0, 2), std::nullopt);
  auto bc7 = img(ImageEncoding::Bc7, 0xFFFFFFFFu, 0xFFFFFFFFu, 1, 1);
  EXPECT_EQ(bc7.level_bytes(0), std::nullopt);
}

TEST(ImageEncodings, Names) {
  EXPECT_EQ(encoding_name(ImageEncoding::Png), "Png");
  EXPECT_EQ(encoding_name(ImageEncoding::Bc6h), "Bc6h");
  EXPECT_FALSE(is_block_encoding(ImageEncoding::Rgba8));
  EXPECT_TRUE(is_block_encoding(ImageEncoding::Bc4));
}

}  // namespace
}  // namespace tesk
