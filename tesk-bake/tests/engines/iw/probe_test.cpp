/*
 * Checks how a zone image record is split into six RGBA cube faces and how a set of faces is
 * judged to be one colour. Each splitting test builds raw bytes in the stored layout, wraps them
 * with record, passes the result to faces_of and compares the faces with pixels worked out here.
 * The expected pixels follow one rule: colour is multiplied by alpha, then alpha becomes 255. The
 * last test calls uniform on faces built by hand, so it does not depend on the splitting.
 */
#include "engines/iw/probe/probe.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engines/iw/zone/zone.h"
#include "iwi_writer.h"

namespace {

using tesk_bake::bake::atlas::RgbaImage;
using Bytes = std::vector<uint8_t>;
namespace probe = tesk_bake::iw::probe;
namespace w = tesk_test::iwi;

// Each code is its own name in ASCII read as a little-endian word: in 0x31545844 the low byte 0x44
// is D and the high byte 0x31 is the digit 1.
constexpr uint32_t DXT1 = 0x31545844, DXT3 = 0x33545844, DXT5 = 0x35545844;

tesk_bake::iw::zone::Image record(const Bytes* data, uint32_t format, uint16_t width, uint16_t height,
                                  uint8_t map_type = 5) {
  tesk_bake::iw::zone::Image image;
  image.name = "probe";
  // A null pointer leaves pixels at its default, which is a different case from a pointer to an
  // empty vector; the first test covers both.
  if (data) image.pixels = tesk_bake::iw::zone::View(*data);
  image.format = format;
  image.width = width;
  image.height = height;
  image.map_type = map_type;
  return image;
}

// Four stored bytes of format 21/22 for one RGBA texel: blue, green, red, alpha.
Bytes bgra(std::initializer_list<std::array<uint8_t, 4>> texels) {
  Bytes out;
  for (const auto& t : texels) out.insert(out.end(), {t[2], t[1], t[0], t[3]});
  return out;
}

// The premultiplied, opaque form of RGBA texels.
Bytes premultiplied(Bytes rgba) {
  for (size_t i = 0; i < rgba.size(); i += 4) {
    // Adding 127 before the division rounds to nearest: 200 at alpha 128 gives (25600 + 127) / 255
    // = 100. The largest result is (65025 + 127) / 255 = 255, so the cast loses nothing. The
    // texel's alpha is read here, so it may be overwritten only after all three colours are done.
    for (size_t c = 0; c < 3; ++c) rgba[i + c] = uint8_t((rgba[i + c] * rgba[i + 3] + 127) / 255);
    rgba[i + 3] = 255;
  }
  return rgba;
}

TEST(IwProbe, WhatIsNotASixFaceCube) {
  // A 4 x 4 face takes 64 bytes at four bytes a texel, so six need 384. The same face is one
  // block, so six need 48 bytes in DXT1 and 96 in DXT3 or DXT5. The short buffers sit one byte
  // under each limit.
  const Bytes full(6 * 4 * 4 * 4, 0x80), short_by_one(6 * 4 * 4 * 4 - 1, 0x80), empty;
  const Bytes dxt1(6 * 8, 0), dxt1_short(6 * 8 - 1, 0), dxt5(6 * 16, 0), dxt5_short(6 * 16 - 1, 0);
  struct Case {
    const char* what;
    tesk_bake::iw::zone::Image image;
    bool faces;
  } cases[] = {
      {"6 x 64 bytes, format 21", record(&full, 21, 4, 4), true},
      {"one byte less", record(&short_by_one, 21, 4, 4), false},
      {"format 22, one byte less", record(&short_by_one, 22, 4, 4), false},
      {"a 2-D map", record(&full, 21, 4, 4, 3), false},
      {"width 0", record(&full, 21, 0, 4), false},
      {"height 0", record(&full, 21, 4, 0), false},
      {"no pixels in the zone", record(nullptr, 21, 4, 4), false},
      {"empty pixels", record(&empty, 21, 4, 4), false},
      {"R5G6B5 is not read", record(&full, 23, 4, 4), false},
      {"DXT1 at 8 bytes a block", record(&dxt1, DXT1, 4, 4), true},
      {"DXT1 one byte less", record(&dxt1_short, DXT1, 4, 4), false},
      {"DXT1 3 x 3 is one block", record(&dxt1, DXT1, 3, 3), true},
      {"DXT1 5 x 4 is two blocks", record(&dxt1, DXT1, 5, 4), false},
      {"DXT3 at 16", record(&dxt5, DXT3, 4, 4), true},
      {"DXT3 one byte less", record(&dxt5_short, DXT3, 4, 4), false},
      {"DXT5 at 16", record(&dxt5, DXT5, 4, 4), true},
      {"DXT5 one byte less", record(&dxt5_short, DXT5, 4, 4), false},
      {"DXT5 over DXT1 bytes", record(&dxt1, DXT5, 4, 4), false},
  };
  for (const Case& c : cases) {
    const auto faces = probe::faces_of(c.image);
    ASSERT_EQ(faces.has_value(), c.faces) << c.what;
    // Rejected cases end here, because the checks below dereference the optional.
    if (!faces) continue;
    ASSERT_EQ(faces->size(), 6u) << c.what;
    for (const RgbaImage& f : *faces) {
      EXPECT_EQ(f.width, c.image.width) << c.what;
      EXPECT_EQ(f.height, c.image.height) << c.what;
      // The size follows the texel dimensions and not whole blocks: the 3 x 3 DXT1 face must hold
      // 36 bytes, though its block covers 16 texels.
      EXPECT_EQ(f.pixels.size(), size_t(f.width) * f.height * 4) << c.what;
    }
  }
}

TEST(IwProbe, ChannelsPremultipliedAndOpaque) {
  // A 2 x 1 cube whose face k holds (200, 100, 50, 128) and one texel of its own.
  struct Case {
    uint32_t format;
    std::array<uint8_t, 4> stored, want;
  } cases[] = {
      {21, {200, 100, 50, 128}, {100, 50, 25, 255}},
      {21, {200, 100, 50, 0}, {0, 0, 0, 255}},
      {21, {200, 100, 50, 255}, {200, 100, 50, 255}},
      {21, {255, 1, 0, 1}, {1, 0, 0, 255}},     // (255 + 127) / 255 and (1 + 127) / 255
      {22, {200, 100, 50, 128}, {200, 100, 50, 255}},  // X8: the fourth byte is not alpha
      {22, {200, 100, 50, 0}, {200, 100, 50, 255}},
  };
  for (const Case& c : cases) {
    Bytes data;
    for (uint8_t k = 0; k < 6; ++k) {
      // The second texel has alpha 255, so premultiplying leaves it unchanged, and its red of 0,
      // 10, up to 50 shows which face was returned.
      const Bytes face = bgra({c.stored, {uint8_t(10 * k), 20, 30, 255}});
      data.insert(data.end(), face.begin(), face.end());
    }
    const auto faces = probe::faces_of(record(&data, c.format, 2, 1));
    ASSERT_TRUE(faces) << c.format;
    for (uint8_t k = 0; k < 6; ++k)
      EXPECT_EQ((*faces)[k].pixels, (Bytes{c.want[0], c.want[1], c.want[2], c.want[3], uint8_t(10 * k), 20, 30, 255}))
          << int(c.format) << " face " << int(k) << " from " << int(c.stored[3]);
  }
}

TEST(IwProbe, FacesStartAtEachSixthOfTheData) {
  // Each sixth holds its 4 x 4 face, then 8 bytes the faces never read.
  Bytes data;
  std::vector<Bytes> want;
  for (uint32_t k = 0; k < 6; ++k) {
    const Bytes rgba = w::picture(4, 4, 40 + k);
    for (size_t i = 0; i < rgba.size(); i += 4)
      data.insert(data.end(), {rgba[i + 2], rgba[i + 1], rgba[i], rgba[i + 3]});
    // With this padding a face starts every 72 bytes, not every 64. A reader that packed the faces
    // tightly would start face 1 on these 0xEE bytes.
    data.insert(data.end(), 8, uint8_t(0xEE));
    want.push_back(premultiplied(rgba));
  }
  data.insert(data.end(), 5, uint8_t(0xAA));  // fewer than six: still six parts of 72
  const auto faces = probe::faces_of(record(&data, 21, 4, 4));
  ASSERT_TRUE(faces);
  for (size_t k = 0; k < 6; ++k) EXPECT_EQ((*faces)[k].pixels, want[k]) << k;
}

TEST(IwProbe, BlockFormatsAgainstLibsquish) {
  struct Case {
    uint32_t code;
    uint8_t iwi_format;  // the writer's code for the same blocks
  } cases[] = {{DXT1, 11}, {DXT3, 12}, {DXT5, 13}};
  for (const Case& c : cases) {
    // Six rows need two rows of blocks, so a face is four blocks and the lower two are cut off
    // after two texel rows.
    constexpr uint32_t W = 8, H = 6;
    Bytes data;
    std::vector<Bytes> want;
    for (uint32_t k = 0; k < 6; ++k) {
      const Bytes blocks = w::squish_blocks(c.iwi_format, W, H, w::picture(W, H, 7 + k));
      data.insert(data.end(), blocks.begin(), blocks.end());
      Bytes decoded = w::squish_decode(c.iwi_format, W, H, blocks);
      // DXT1 is expected to ignore decoded alpha, so it is set to 255 before premultiplying, which
      // then leaves the colours as they are.
      if (c.code == DXT1)
        for (size_t i = 3; i < decoded.size(); i += 4) decoded[i] = 255;
      want.push_back(premultiplied(decoded));
    }
    const auto faces = probe::faces_of(record(&data, c.code, W, H));
    ASSERT_TRUE(faces) << c.code;
    for (size_t k = 0; k < 6; ++k) EXPECT_EQ((*faces)[k].pixels, want[k]) << int(c.iwi_format) << " face " << k;
  }
  // A DXT1 block in its three-colour mode: index 3 is transparent black, and the cube
  // still comes out opaque.
  Bytes punch;
  // The first endpoint, 0x0000, is not greater than the second, 0xFFFF, which selects the
  // three-colour mode. Each index byte is one row of four 2-bit indices: 0xFF is index 3 four
  // times, 0x55 index 1 four times.
  for (int k = 0; k < 6; ++k) punch.insert(punch.end(), {0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x55});
  const auto faces = probe::faces_of(record(&punch, DXT1, 4, 4));
  ASSERT_TRUE(faces);
  for (const RgbaImage& f : *faces)
    for (size_t i = 0; i < f.pixels.size(); i += 4) {
      EXPECT_EQ(f.pixels[i + 3], 255);
      EXPECT_EQ(f.pixels[i], i < 48 ? 0 : 255) << i;  // rows 0 to 2 index 3, row 3 index 1 (white)
    }
}

TEST(IwProbe, Uniform) {
  const auto face = [](uint32_t n, std::array<uint8_t, 4> t) {
    RgbaImage f;
    f.width = f.height = n;
    for (uint32_t i = 0; i < n * n; ++i) f.pixels.insert(f.pixels.end(), t.begin(), t.end());
    return f;
  };
  const std::vector<RgbaImage> grey(6, face(3, {9, 9, 9, 255}));
  struct Case {
    const char* what;
    std::vector<RgbaImage> faces;
    bool want;
  } cases[] = {
      {"no faces", {}, true},
      {"a first face without texels", {RgbaImage{}, face(2, {1, 2, 3, 4})}, true},
      {"six of one colour", grey, true},
      {"one texel of the last face", grey, false},
      {"one texel of the first face", grey, false},
      {"alpha alone differs", grey, false},
  };
  // The edits address cases by position, so a row inserted earlier in the table would shift them
  // to the wrong case. Each case has its own copy of the grey faces. This one changes the red of
  // texel 8, the last of nine, so a scan that stops early misses it.
  cases[3].faces[5].pixels[4 * 8] = 10;
  // Green of texel 4, the centre of the first face: comparing only the first texel of each face,
  // or only red, would not find it.
  cases[4].faces[0].pixels[4 * 4 + 1] = 10;
  cases[5].faces[2].pixels[3] = 254;
  for (const Case& c : cases) EXPECT_EQ(probe::uniform(c.faces), c.want) << c.what;
}

}  // namespace
