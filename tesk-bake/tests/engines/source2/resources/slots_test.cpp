/*
 * Checks the conversion of material inputs into RGBA8 images: normal maps, packed
 * occlusion-roughness-metalness, and emissive colour. Inputs are mostly solid images, so one texel
 * can stand for the result, and single texels are changed where sampling matters. The expected
 * bytes fix the rounding, clamping and channel order.
 */
#include "engines/source2/resources/slots/slots.h"

#include <gtest/gtest.h>

namespace tesk_bake::source2 {
namespace {

using slots::Rgba;

Rgba solid(uint32_t w, uint32_t h, std::array<uint8_t, 4> c) {
  Rgba r{{}, w, h};
  for (uint64_t i = 0; i < uint64_t{w} * h; ++i) r.pixels.insert(r.pixels.end(), c.begin(), c.end());
  return r;
}
std::array<uint8_t, 4> px(const Rgba& r, size_t i = 0) {
  return {r.pixels[4 * i], r.pixels[4 * i + 1], r.pixels[4 * i + 2], r.pixels[4 * i + 3]};
}

TEST(Slots, NormalMap) {
  struct Case {
    std::array<uint8_t, 4> in;
    bool hemi;
    std::array<uint8_t, 4> want;
  };
  // The vector is normalized and alpha is replaced by 255. For example, bytes 0, 0, 0 mean -1 on
  // each axis, which scales to -0.577, and (1 - 0.577) / 2 * 255 = 53.9 gives 54.
  const std::vector<Case> cases = {
      {{128, 128, 0, 0}, true, {127, 128, 255, 255}},
      {{0, 0, 0, 0}, false, {54, 54, 54, 255}},
      {{255, 128, 128, 9}, false, {255, 128, 128, 255}},
      {{255, 0, 0, 0}, true, {127, 0, 127, 255}},
  };
  for (const Case& c : cases) EXPECT_EQ(px(slots::normal_map(solid(1, 1, c.in), c.hemi)), c.want);
}

TEST(Slots, Orm) {
  // With no inputs there is no image at all; a lone scalar gives a solid 4 x 4 one.
  EXPECT_FALSE(slots::orm({}));
  auto scalar = slots::orm({.roughness = 0.5f});
  ASSERT_TRUE(scalar);
  EXPECT_EQ(scalar->width, 4u);
  EXPECT_EQ(px(*scalar, 15), (std::array<uint8_t, 4>{255, 128, 0, 255}));
  // 256 x 256 occlusion and 512 x 128 metalness give 512 x 256, each sampled at its nearest texel.
  Rgba occ = solid(256, 256, {100, 0, 0, 0});
  // Only the last texel differs, so the bottom right output texel proves the scaling: 10 * 3 = 30
  // for occlusion, and 255 from metalness row 127.
  occ.pixels[(255 * 256 + 255) * 4] = 10;
  Rgba metal = solid(512, 128, {0, 51, 0, 0});
  metal.pixels[(127 * 512 + 511) * 4 + 1] = 255;
  auto m = slots::orm({.occlusion_image = occ, .metalness_image = metal, .occlusion_scale = 3});
  ASSERT_TRUE(m);
  EXPECT_EQ(m->width, 512u);
  EXPECT_EQ(m->height, 256u);
  EXPECT_EQ(px(*m, 0), (std::array<uint8_t, 4>{255, 204, 51, 255}));  // occlusion saturates
  EXPECT_EQ(px(*m, 256 * 512 - 1), (std::array<uint8_t, 4>{30, 204, 255, 255}));
  auto rough = slots::orm({.roughness_image = solid(2, 2, {0, 0, 255, 0}), .roughness_brightness = 0.5f, .roughness_contrast = 2});
  EXPECT_EQ(px(*rough), (std::array<uint8_t, 4>{255, 191, 0, 255}));
}

TEST(Slots, Emissive) {
  Rgba color = solid(2, 2, {200, 100, 50, 255});
  Rgba mask = solid(1, 1, {255, 0, 128, 255});
  // The first image supplies one value, 200, to every channel, and the last argument fades the
  // second image in. At 0 blue is 200 * 2, clamped to 255; at 1 it is 200 * 128 / 255 * 2 = 200.8,
  // so 201.
  const std::array<float, 3> tint = {1, 1, 2};
  EXPECT_EQ(px(slots::emissive(color, mask, tint, 0)), (std::array<uint8_t, 4>{200, 200, 255, 255}));
  EXPECT_EQ(px(slots::emissive(color, mask, tint, 1)), (std::array<uint8_t, 4>{200, 0, 201, 255}));
  EXPECT_EQ(px(slots::emissive(solid(1, 1, {0, 0, 0, 255}), std::nullopt, {5, 5, 5}, 1)),
            (std::array<uint8_t, 4>{0, 0, 0, 255}));
}

}  // namespace
}  // namespace tesk_bake::source2
