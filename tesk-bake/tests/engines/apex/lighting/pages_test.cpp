/*
 * Checks the median picker and the decoding of lightmap pages from two lumps, one of page sizes
 * and one of texels. The helpers build those lumps byte by byte, `lighting::pages` reads them from
 * a map, and the results are compared both as tiles and as the exact lines left in the report. A
 * change to the wording of a report line therefore fails these tests too.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engines/apex/lighting/lighting.h"
#include "engines/apex/support/bsp_writer.h"

namespace {

using namespace tesk_bake::apex;
using apex_test::Bytes;
using apex_test::put;

Bytes headers(std::initializer_list<std::pair<uint16_t, uint16_t>> sizes) {
  Bytes b;
  for (auto [w, h] : sizes) {
    // A header takes eight bytes: a 32-bit word, left 0 here, then the width and the height in 16
    // bits each.
    put(b, uint32_t(0));
    put(b, w);
    put(b, h);
  }
  return b;
}

// One page of `n` texels of colour word `c` over second-plane bytes `d`.
Bytes page(size_t n, uint32_t c, std::array<uint8_t, 4> d) {
  Bytes b;
  // The colour words of the whole page come first and the second plane follows, not interleaved,
  // so a texel costs eight bytes in total. A 4x4 page is 128 bytes, which is why two of them
  // overrun a 200-byte lump and only the first is kept.
  for (size_t i = 0; i < n; ++i) put(b, c);
  for (size_t i = 0; i < n; ++i) b.insert(b.end(), d.begin(), d.end());
  return b;
}

TEST(ApexQuantile, Selection) {
  std::vector<float> v = {4, 1, 3, 2};
  // The index is the fraction times (count - 1), rounded: 0.5 × 3 = 1.5 goes to 2, and the sorted
  // values 1 2 3 4 hold 3 there.
  EXPECT_EQ(lighting::quantile(v, 0.5), 3.0f);  // round(1.5) = 2
  std::vector<float> one = {7};
  EXPECT_EQ(lighting::quantile(one, 0.5), 7.0f);
  std::vector<float> none;
  EXPECT_FALSE(lighting::quantile(none, 0.5));
  std::vector<float> signed_zero = {0.0f, -0.0f, -1.0f};
  // The two zeros compare equal, so only the sign bit can show which one was picked.
  EXPECT_TRUE(std::signbit(*lighting::quantile(signed_zero, 0.5)));  // -0 orders below 0
  std::vector<float> past = {1, 2};
  // 2.0 × 1 gives index 2, past the last one, and there is no result. A negative index is instead
  // held at the first value, as the next check shows.
  EXPECT_FALSE(lighting::quantile(past, 2.0));
  EXPECT_EQ(lighting::quantile(past, -1.0), 1.0f);
  EXPECT_FALSE(lighting::quantile(past, std::numeric_limits<double>::infinity()));
}

TEST(ApexPages, DecodeAndMeasure) {
  // The fourth byte of the second plane is the sun mask and the first three decide whether a texel
  // is open ground. The colour words of the sunlit and the unused cases differ only in their
  // exponent, 1 against 0. An empty page has no texels to divide by and still reports 0%.
  struct Case {
    const char* name;
    Bytes heads;
    std::optional<Bytes> data;
    size_t tiles;
    std::vector<std::string> notes;
  } cases[] = {
      {"headers without data", headers({{4, 4}}), std::nullopt, 0,
       {"1 lightmap pages and no lightmap data: the world draws fullbright"}},
      {"data without headers", {}, Bytes(16), 0,
       {"0 lightmap pages of nothing, RGB9E5 with the sun's shadow mask: 0% of the texels in use see the sun, open "
        "ground under it is unmeasured"}},
      {"two pages in 200 bytes", headers({{4, 4}, {4, 4}}), Bytes(200), 1,
       {"lightmap page 1 of 4x4 runs past the 200 B lump",
        "1 lightmap pages of 4x4, RGB9E5 with the sun's shadow mask: 0% of the texels in use see the sun, open ground "
        "under it is unmeasured"}},
      {"all sunlit open ground", headers({{2, 2}}), page(4, 0x08000001, {127, 127, 255, 255}), 1,
       {"1 lightmap pages of 2x2, RGB9E5 with the sun's shadow mask: 100% of the texels in use see the sun, open "
        "ground under it is 0.000"}},
      {"sunlit, not open ground", headers({{1, 1}}), page(1, 0x08000001, {255, 127, 127, 255}), 1,
       {"1 lightmap pages of 1x1, RGB9E5 with the sun's shadow mask: 100% of the texels in use see the sun, open "
        "ground under it is unmeasured"}},
      {"not in use", headers({{1, 1}}), page(1, 0x00000001, {127, 127, 255, 255}), 1,
       {"1 lightmap pages of 1x1, RGB9E5 with the sun's shadow mask: 0% of the texels in use see the sun, open ground "
        "under it is unmeasured"}},
      {"an empty page", headers({{0, 3}}), Bytes(), 1,
       {"1 lightmap pages of 0x3, RGB9E5 with the sun's shadow mask: 0% of the texels in use see the sun, open ground "
        "under it is unmeasured"}},
  };
  for (const auto& c : cases) {
    bsp::Rbsp b;
    if (!c.heads.empty()) b.put(0x53, c.heads);
    // A lump that is present but empty differs from an absent one: the 0x3 page comes with an
    // empty lump and still yields a tile, while no lump at all gives the fullbright line.
    if (c.data) b.put(0x62, *c.data);
    tesk_bake::bake::report::Report r;
    const lighting::Pages got = lighting::pages(b, r);
    EXPECT_EQ(got.tiles.size(), c.tiles) << c.name;
    EXPECT_EQ(r.notes, c.notes) << c.name;
  }
}

TEST(ApexPages, TexelsAgainstNumpy) {
  // Colour words and their decoding by numpy: mantissas × 2^(e − 24) × 6.4.
  const std::vector<uint32_t> words = {0x08000001, 0x00000001, 0xFFFFFFFF, 0x80402010, 0x7BDEF7BD};
  // From numpy: ((w >> 9c) & 0x1ff) * exp2((w >> 27) - 24) * 6.4, as float32.
  const float want[5][3] = {{7.6293946e-07f, 0, 0},
                            {3.8146973e-07f, 0, 0},
                            {4.1861119e+05f, 4.186112e+05f, 4.186112e+05f},
                            {0.4f, 0.4f, 0.4f},
                            {5.5625f, 4.7375f, 3.0875f}};
  Bytes data;
  for (uint32_t w : words) put(data, w);
  // All five texels face the same way, and only the third has a full sun byte; the 7 of the others
  // is too little to count as sunlit.
  for (size_t i = 0; i < words.size(); ++i) data.insert(data.end(), {127, 127, 255, uint8_t(i == 2 ? 255 : 7)});
  bsp::Rbsp b;
  b.put(0x53, headers({{5, 1}}));
  b.put(0x62, data);
  tesk_bake::bake::report::Report r;
  const lighting::Pages got = lighting::pages(b, r);
  ASSERT_EQ(got.tiles.size(), 1u);
  const auto& t = got.tiles[0];
  EXPECT_EQ(*t.sun, (std::vector<uint8_t>{7, 7, 255, 7, 7}));
  EXPECT_FALSE(t.l1);
  for (size_t i = 0; i < words.size(); ++i)
    for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(t.texels[i][k], want[i][k]) << i << " " << k;
  // One sunlit open-ground texel: its luminance is the median.
  ASSERT_TRUE(got.median);
  // With equal channels the luminance is the channel value itself, 511 × 2^7 × 6.4 = 418611.2.
  EXPECT_FLOAT_EQ(*got.median, 4.1861119e+05f);
}

}  // namespace
