/*
 * Tests the image path from file bytes to baked texture: choosing a decoder, halving to a size
 * limit, mip and edge filtering, block encoding, and the choice between keeping a source and
 * encoding it again. Most tests are tables of cases run through one loop, with images built from a
 * flat colour or seeded noise and thrown errors turned into strings so that success and failure
 * fit one table. The last two tests hold the PNG encoder to byte equality, first with the
 * reference encoder and then between its whole-image and banded forms. They change the pool's
 * thread count and put it back to 0 at the end.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "bc/bc.h"
#include "core/error.h"
#include "core/pool.h"
#include "images/atlas/atlas.h"
#include "images/bcenc/bcenc.h"

namespace tesk_bake::bake::atlas {
namespace {

using tesk::ImageEncoding;

RgbaImage solid(uint32_t w, uint32_t h, std::array<uint8_t, 4> c) {
  RgbaImage img{std::vector<uint8_t>(size_t(w) * h * 4), w, h};
  for (size_t i = 0; i < size_t(w) * h; ++i) std::memcpy(&img.pixels[i * 4], c.data(), 4);
  return img;
}

// With alpha false each fourth byte is 255 and draws nothing from the generator, so the same seed
// gives different colours with and without alpha.
RgbaImage noise(uint32_t w, uint32_t h, uint32_t seed, bool alpha) {
  std::mt19937 rng(seed);
  RgbaImage img{std::vector<uint8_t>(size_t(w) * h * 4), w, h};
  for (size_t i = 0; i < img.pixels.size(); ++i) img.pixels[i] = (i % 4 == 3 && !alpha) ? 255 : uint8_t(rng());
  return img;
}

// An empty string stands for "did not throw", so an Error with an empty message would look like
// success. Other exception types pass through and fail the test.
std::string error_of(auto&& f) {
  try {
    f();
  } catch (const tesk::Error& e) {
    return e.message();
  }
  return "";
}

TEST(AtlasDecode, ExtensionChoosesTheDecoder) {
  // The same valid PNG is offered under each name. That the .jpg and .tga names fail inside those
  // decoders shows that the extension decides, not the content.
  std::vector<uint8_t> png = encode_png(solid(2, 2, {1, 2, 3, 4})).bytes;
  struct Case {
    const char* path;
    const char* error;  // empty: decodes
  } cases[] = {
      {"a/b.png", ""},
      {"a/b.PNG", "unknown image extension `PNG`"},
      {"noext", "unknown image extension ``"},
      {"x.bmp", "unknown image extension `bmp`"},
      {"x.jpg", "decode x.jpg: jpeg: "},
      {"x.tga", "decode x.tga: tga: "},
  };
  for (const Case& c : cases) {
    std::string err = error_of([&] { decode(c.path, png); });
    if (!*c.error) {
      EXPECT_EQ(err, "") << c.path;
    } else {
      // Only the prefix is compared, so the decoder's own wording after it may change.
      EXPECT_EQ(err.substr(0, strlen(c.error)), c.error) << c.path << ": " << err;
    }
  }
  EXPECT_EQ(decode("a.png", png), solid(2, 2, {1, 2, 3, 4}));
}

TEST(AtlasDecode, HugeHeadersAreRefusedBeforeDecoding) {
  // A PNG header claiming 20000 x 20000 with no data behind it.
  std::vector<uint8_t> png = encode_png(solid(1, 1, {0, 0, 0, 255})).bytes;
  // PNG integers are big-endian: the shifts run 24, 16, 8, 0.
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) png[at + i] = uint8_t(v >> (24 - 8 * i));
  };
  // IHDR width and height sit at 16 and 20, after the 8-byte signature and the chunk's length and
  // type. The chunk checksum is now stale, so the check below asks only for the file name and not
  // for a cause.
  put32(16, 20000);
  put32(20, 20000);
  std::string err = error_of([&] { decode("big.png", png); });
  EXPECT_NE(err.find("decode big.png"), std::string::npos) << err;
  // A TGA header of 16385 x 16385.
  std::vector<uint8_t> tga(18 + 16, 0);
  tga[2] = 2;
  // Sizes are little-endian: 0x4001 is 16385, one more than 16384 on each side, and 16384 squared
  // is exactly the cap of 268435456.
  tga[12] = 0x01, tga[13] = 0x40, tga[14] = 0x01, tga[15] = 0x40;
  tga[16] = 32;
  err = error_of([&] { decode("big.tga", tga); });
  EXPECT_NE(err.find("over the 268435456 texel cap"), std::string::npos) << err;
  // Headers within the cap but claiming more pixels than the bytes can hold.
  tga[12] = 0x00, tga[13] = 0x10, tga[14] = 0x00, tga[15] = 0x10;
  // The size is now 0x1000 = 4096 each way, which at 32 bits needs 67108864 bytes, while the file
  // has 18 + 16 = 34.
  err = error_of([&] { decode("tall.tga", tga); });
  EXPECT_EQ(err, "decode tall.tga: tga: 4096x4096 pixels cannot come from 34 bytes");
  // The PNG header again, 4096 x 4096 with a correct checksum, over 70 bytes of file.
  put32(16, 4096);
  put32(20, 4096);
  // CRC-32 over the chunk's type and data, 4 + 13 bytes from offset 12 to 28, stored inverted at
  // 29. The term 0u - (crc & 1) is all ones when the low bit is set, which applies the polynomial
  // without a branch. With a matching checksum the size has to be what the decoder objects to.
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 12; i < 29; ++i) {
    crc ^= png[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  put32(29, ~crc);
  err = error_of([&] { decode("big.png", png); });
  EXPECT_EQ(err, fmt::format("decode big.png: png: 4096x4096 pixels cannot come from {} bytes", png.size()));
}

TEST(AtlasLoad, KeepsTheFileOnlyWhenNotHalved) {
  // Both sides are halved until they fit the limit: 512 takes two steps to 512x256 and 1024 takes
  // one. A limit of 0 means none, and a limit equal to the width leaves the image whole, so its
  // file is kept.
  std::vector<uint8_t> png = encode_png(noise(2048, 1024, 1, false)).bytes;
  struct Case {
    uint32_t limit;
    uint32_t w, h;
    bool source;
  } cases[] = {{512, 512, 256, false}, {0, 2048, 1024, true}, {2048, 2048, 1024, true}, {1024, 1024, 512, false}};
  for (const Case& c : cases) {
    Loaded l = load_texture("t.png", png, c.limit);
    EXPECT_EQ(l.pixels.width, c.w);
    EXPECT_EQ(l.pixels.height, c.h);
    // Fatal on mismatch, because the lines below read the optional.
    ASSERT_EQ(l.source.has_value(), c.source) << c.limit;
    if (c.source) {
      EXPECT_EQ(std::get<SourceFile>(*l.source).encoding, ImageEncoding::Png);
      EXPECT_EQ(std::get<SourceFile>(*l.source).bytes, png);
    }
  }
  // A TGA never keeps its file.
  std::vector<uint8_t> tga(18 + 4, 0);
  // One uncompressed 32-bit texel; 0x28 means 8 alpha bits and a top-left origin. TGA stores blue
  // first, so the bytes 1, 2, 3 must come back as 3, 2, 1.
  tga[2] = 2, tga[12] = 1, tga[14] = 1, tga[16] = 32, tga[17] = 0x28;
  tga[18] = 1, tga[19] = 2, tga[20] = 3, tga[21] = 255;
  Loaded t = load_texture("t.tga", tga, 0);
  EXPECT_FALSE(t.source);
  EXPECT_EQ(t.pixels, solid(1, 1, {3, 2, 1, 255}));
}

TEST(AtlasDownsample, Cases) {
  struct Case {
    const char* name;
    RgbaImage in;
    TexUse use;
    RgbaImage out;
  };
  // In sRGB the mean is taken on linear light: 0.5 encodes to 187.5, hence 188. The linear use
  // averages the bytes, 127.5, hence 128.
  RgbaImage bw{{0, 0, 0, 255, 255, 255, 255, 255, 255, 255, 255, 255, 0, 0, 0, 255}, 2, 2};
  // Opposite normals cancel to a vector near zero, which has no direction to renormalise, so the
  // plain mean stays. Alpha is averaged as it is: (10 + 20 + 30 + 40) / 4 = 25.
  RgbaImage normals{{0, 0, 0, 10, 255, 255, 255, 20, 0, 0, 0, 30, 255, 255, 255, 40}, 2, 2};
  // Two normals along x and two along y average to about (0.5, 0.5, 0). Scaled to unit length that
  // is 0.707 on each axis, and (0.707 + 1) / 2 * 255 gives 218; without the scaling it would be
  // near 192.
  RgbaImage tilted{{255, 128, 128, 255, 255, 128, 128, 255, 128, 255, 128, 255, 128, 255, 128, 255}, 2, 2};
  // 3x2: the third column is never read.
  RgbaImage three{{10, 10, 10, 255, 30, 30, 30, 255, 250, 250, 250, 0, 10, 10, 10, 255, 30, 30, 30, 255, 250, 250, 250, 0}, 3, 2};
  // Height 1 cannot halve, so the single row serves as both rows of each 2x2 box: (0 + 100) / 2 =
  // 50 and (50 + 150) / 2 = 100. The fifth texel is dropped.
  RgbaImage five{{0, 0, 0, 0, 100, 100, 100, 100, 50, 50, 50, 50, 150, 150, 150, 150, 255, 255, 255, 255}, 5, 1};
  Case cases[] = {
      {"sRGB mean of black and white", bw, 0, solid(1, 1, {188, 188, 188, 255})},
      {"linear mean of black and white", bw, 2, solid(1, 1, {128, 128, 128, 255})},
      {"zero normal stays the mean", normals, 1, solid(1, 1, {128, 128, 128, 25})},
      {"normal renormalised", tilted, 1, solid(1, 1, {218, 218, 128, 255})},
      {"odd width drops the last column", three, 2, solid(1, 1, {20, 20, 20, 255})},
      {"1x1 stays", solid(1, 1, {7, 99, 200, 33}), 0, solid(1, 1, {7, 99, 200, 33})},
      {"5x1 reads each texel twice", five, 8, RgbaImage{{50, 50, 50, 50, 100, 100, 100, 100}, 2, 1}},
  };
  for (const Case& c : cases) EXPECT_EQ(downsample(c.in, c.use), c.out) << c.name;
}

TEST(AtlasBleed, Cases) {
  // Row of five: one opaque texel at the left.
  RgbaImage row{{90, 60, 30, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 5, 1};
  RgbaImage one = row;
  // The second argument limits the passes, and each pass moves colour outward by one texel.
  EXPECT_TRUE(bleed_alpha_edges(one, 1));
  EXPECT_EQ(one.pixels[4], 90);
  EXPECT_EQ(one.pixels[8], 0) << "two texels away is filled only in the second pass";
  RgbaImage all = row;
  // With 0 the filling goes on until the row is full, four texels from the opaque one.
  EXPECT_TRUE(bleed_alpha_edges(all, 0));
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(all.pixels[i * 4], 90);
    EXPECT_EQ(all.pixels[i * 4 + 3], i == 0 ? 255 : 0) << "alpha never changes";
  }
  // The mean of marked neighbours, rounded down.
  RgbaImage mix{{10, 0, 0, 1, 0, 0, 0, 0, 21, 0, 0, 1}, 3, 1};
  // Alpha 1 is enough to count as a colour source, and both sides weigh the same: (10 + 21) / 2 =
  // 15.5 becomes 15.
  EXPECT_TRUE(bleed_alpha_edges(mix, 8));
  EXPECT_EQ(mix.pixels[4], 15);
  // No hole to fill, no colour to fill from, and no texels at all: each must return false and
  // leave the image untouched.
  for (RgbaImage same : {solid(3, 3, {1, 2, 3, 255}), solid(3, 3, {1, 2, 3, 0}), RgbaImage{}}) {
    RgbaImage before = same;
    EXPECT_FALSE(bleed_alpha_edges(same, 8));
    EXPECT_EQ(same, before);
  }
}

// Makes block data as a source file would hold it, by cutting the encoder's single buffer into one
// vector per level. The levels lie back to back, largest first; an 8x8 image gives 64, 16, 16 and
// 16 bytes.
SourceBlocks bc7_source(const RgbaImage& img, bool with_mips) {
  tesk::BakedImage enc = encode_blocks(img, 0, false, with_mips);
  SourceBlocks b{{}, img.width, img.height, ImageEncoding::Bc7};
  size_t at = 0;
  for (uint32_t m = 0; m < enc.mips; ++m) {
    size_t n = *enc.level_bytes(m);
    b.mips.emplace_back(enc.bytes.begin() + at, enc.bytes.begin() + at + n);
    at += n;
  }
  return b;
}

TEST(AtlasFull, Cases) {
  RgbaImage img = noise(8, 8, 3, false);
  SourceBlocks blocks = bc7_source(img, true);
  // The expected pixels come straight from the block decoder, since BC7 is lossy and the noise
  // itself would not match.
  auto decoded = tesk::bc::decode(tesk::bc::Block::Bc7, 8, 8, blocks.mips[0]);
  {
    Loaded l{solid(2, 2, {0, 0, 0, 255}), blocks};
    l.full();
    EXPECT_EQ(l.pixels, (RgbaImage{decoded, 8, 8}));
    EXPECT_TRUE(l.source) << "the block data stays";
  }
  {
    // The flat colour differs from what the blocks hold, so a needless decode would show.
    Loaded l{solid(8, 8, {5, 5, 5, 255}), blocks};
    l.full();
    EXPECT_EQ(l.pixels, solid(8, 8, {5, 5, 5, 255})) << "matching size: nothing to do";
  }
  {
    // A source that is a file is not expanded: the 2x2 pixels stay, and the three bytes, which are
    // no PNG, raise no error.
    Loaded l{solid(2, 2, {5, 5, 5, 255}), SourceFile{{1, 2, 3}, ImageEncoding::Png}};
    l.full();
    EXPECT_EQ(l.pixels.width, 2u);
  }
  // The last case has 3 bytes where an 8x8 BC7 mip needs four blocks of 16. After each error the
  // pixels must be unchanged, so full() may replace them only once decoding has succeeded.
  struct Bad {
    SourceBlocks b;
    const char* error;
  } bad[] = {
      {{{{1}}, 8, 8, ImageEncoding::Png}, "Png is not a block encoding"},
      {{{}, 8, 8, ImageEncoding::Bc7}, "a block image with no mips"},
      {{{{1, 2, 3}}, 8, 8, ImageEncoding::Bc7}, "bytes for a 8x8 mip"},
  };
  for (const Bad& b : bad) {
    Loaded l{solid(2, 2, {9, 9, 9, 255}), b.b};
    std::string err = error_of([&] { l.full(); });
    EXPECT_NE(err.find(b.error), std::string::npos) << err;
    EXPECT_EQ(l.pixels, solid(2, 2, {9, 9, 9, 255})) << "left as it was";
  }
}

TEST(AtlasDecodeBaked, Cases) {
  struct Case {
    tesk::BakedImage img;
    const char* error;
    uint32_t w, h;
  };
  tesk::BakedImage png = encode_png(solid(3, 2, {4, 5, 6, 7}));
  tesk::BakedImage jpeg = encode_jpeg(solid(3, 2, {4, 5, 6, 255}));
  tesk::BakedImage bc7 = encode_blocks(noise(5, 3, 1, false), 0, false, true);
  tesk::BakedImage bc4 = encode_blocks(noise(8, 8, 1, false), 8, false, false);
  tesk::BakedImage short_bc7 = bc7;
  // A 5x3 image covers 2x1 blocks, so level 0 needs 32 bytes and 20 cut it short.
  short_bc7.bytes.resize(20);
  // A 2x2 RGBA image needs 16 bytes: 15 are refused, while 17 are accepted and the surplus is
  // ignored.
  tesk::BakedImage raw{std::vector<uint8_t>(15), 2, 2, tesk::ColorSpace::Srgb, ImageEncoding::Rgba8, 1, 1};
  tesk::BakedImage raw16 = raw;
  raw16.bytes.resize(17);
  tesk::BakedImage empty{{}, 0, 4, tesk::ColorSpace::Srgb, ImageEncoding::Rgba8, 1, 1};
  tesk::BakedImage bad_png = png;
  // Twenty bytes end inside the PNG header, just after the width.
  bad_png.bytes.resize(20);
  tesk::BakedImage no_mips = bc4;
  no_mips.mips = 0;
  Case cases[] = {
      {png, "", 3, 2},
      {jpeg, "", 3, 2},
      {bc7, "", 5, 3},
      {bc4, "", 8, 8},
      {raw, "raw image size", 0, 0},
      {raw16, "", 2, 2},
      {empty, "", 0, 0},
      {short_bc7, "no level 0 layer 0", 0, 0},
      {no_mips, "no level 0 layer 0", 0, 0},
      {bad_png, "decode Png: png: ", 0, 0},
  };
  for (const Case& c : cases) {
    std::string err = error_of([&] {
      RgbaImage out = decode_baked(c.img);
      EXPECT_EQ(out.width, c.w);
      EXPECT_EQ(out.height, c.h);
      // The result has the image's own size, not that of its blocks: 5x3 gives 60 bytes although
      // the blocks cover 8x4. When decode_baked throws, these checks are skipped and the error
      // string decides.
      EXPECT_EQ(out.pixels.size(), size_t(c.w) * c.h * 4);
    });
    if (*c.error) {
      EXPECT_EQ(err.substr(0, strlen(c.error)), c.error) << err;
    } else {
      EXPECT_EQ(err, "");
    }
  }
  EXPECT_EQ(decode_baked(png), solid(3, 2, {4, 5, 6, 7}));
}

// A full chain follows the longer side down to 1, so 256x64 has 9 levels and 8x2 has 4, the short
// side staying at 1. The use picks both format and colour space: in this table 1 gives BC5, 8
// gives BC4 and the rest BC7, with sRGB for 0 and 3 only.
TEST(AtlasEncodeBlocks, LevelsSpaceAndEncoding) {
  struct Case {
    uint32_t w, h;
    TexUse use;
    bool mips;
    uint8_t levels;
    ImageEncoding enc;
    tesk::ColorSpace space;
  } cases[] = {
      {256, 64, 0, true, 9, ImageEncoding::Bc7, tesk::ColorSpace::Srgb},
      {256, 64, 0, false, 1, ImageEncoding::Bc7, tesk::ColorSpace::Srgb},
      {5, 3, 2, false, 1, ImageEncoding::Bc7, tesk::ColorSpace::Linear},
      {16, 16, 1, true, 5, ImageEncoding::Bc5, tesk::ColorSpace::Linear},
      {1, 1, 8, true, 1, ImageEncoding::Bc4, tesk::ColorSpace::Linear},
      {8, 2, 7, true, 4, ImageEncoding::Bc7, tesk::ColorSpace::Linear},
      {8, 8, 3, true, 4, ImageEncoding::Bc7, tesk::ColorSpace::Srgb},
  };
  for (const Case& c : cases) {
    tesk::BakedImage img = encode_blocks(noise(c.w, c.h, 2, false), c.use, false, c.mips);
    EXPECT_EQ(img.mips, c.levels) << c.w << "x" << c.h;
    EXPECT_EQ(img.encoding, c.enc);
    EXPECT_EQ(img.color, c.space);
    EXPECT_EQ(img.layers, 1);
    EXPECT_EQ(img.total_bytes(), img.bytes.size());
  }
  // Partial blocks are stored whole: 5x3 rounds up to 2x1 blocks of 16 bytes.
  EXPECT_EQ(encode_blocks(noise(5, 3, 1, false), 0, false, false).bytes.size(), 32u);
  EXPECT_EQ(error_of([] { encode_blocks(noise(4, 4, 1, false), 6, false, true); }), "bc6h is not an encoder target");
}

TEST(AtlasLoadedEncode, Decisions) {
  RgbaImage opaque = noise(8, 8, 4, false);
  RgbaImage holes = opaque;
  // One transparent texel is enough to make the image count as having alpha.
  holes.pixels[3] = 0;
  std::vector<uint8_t> png_opaque = encode_png(opaque).bytes, png_holes = encode_png(holes).bytes;
  std::vector<uint8_t> jpg = encode_jpeg(opaque).bytes;
  SourceBlocks bc5 = {{std::vector<uint8_t>(64 * 16 / 16, 0x11)}, 8, 8, ImageEncoding::Bc5};
  bc5.mips[0].resize(4 * 16);
  SourceBlocks bc3 = {{std::vector<uint8_t>(4 * 16, 0)}, 8, 8, ImageEncoding::Bc3};
  SourceBlocks bc7_all = bc7_source(opaque, true);
  SourceBlocks bc7_odd = bc7_all;  // mips that do not add up, but a whole first mip
  // Level 1 now has 17 bytes instead of 16, so the chain no longer matches its sizes while level 0
  // is still complete.
  bc7_odd.mips[1].push_back(0);
  SourceBlocks bc7_short = bc7_all;
  bc7_short.mips.pop_back();
  // Ten bytes of the 64 that level 0 needs, so nothing here can be kept.
  bc7_short.mips[0].resize(10);
  struct Case {
    const char* name;
    Loaded loaded;
    TexUse use;
    bool alpha_matters, legacy;
    ImageEncoding enc;
    bool kept;
    tesk::ColorSpace space;
    uint8_t mips;
  };
  // Legacy output is a PNG or JPEG with one level; otherwise the result is blocks. An 8x8 image
  // encoded afresh has 4 levels, so a count of 1 on a block result shows that the source's single
  // level was used. In the 16x16 case 4 levels rather than 5 show that the 8x8 block data, not the
  // larger pixels, was encoded.
  Case cases[] = {
      {"legacy opaque PNG becomes JPEG", {opaque, SourceFile{png_opaque, ImageEncoding::Png}}, 0, true, true, ImageEncoding::Jpeg, false, tesk::ColorSpace::Srgb, 1},
      {"legacy PNG with alpha kept", {holes, SourceFile{png_holes, ImageEncoding::Png}}, 0, true, true, ImageEncoding::Png, true, tesk::ColorSpace::Srgb, 1},
      {"legacy PNG, alpha not wanted, becomes JPEG", {holes, SourceFile{png_holes, ImageEncoding::Png}}, 0, false, true, ImageEncoding::Jpeg, false, tesk::ColorSpace::Srgb, 1},
      {"legacy JPEG kept", {opaque, SourceFile{jpg, ImageEncoding::Jpeg}}, 1, false, true, ImageEncoding::Jpeg, true, tesk::ColorSpace::Srgb, 1},
      {"legacy without source and alpha: PNG", {holes, {}}, 0, true, true, ImageEncoding::Png, false, tesk::ColorSpace::Srgb, 1},
      {"PNG source, no legacy: blocks", {opaque, SourceFile{png_opaque, ImageEncoding::Png}}, 0, true, false, ImageEncoding::Bc7, false, tesk::ColorSpace::Srgb, 4},
      {"normal map keeps BC5", {opaque, bc5}, 1, false, false, ImageEncoding::Bc5, true, tesk::ColorSpace::Linear, 1},
      {"normal map re-encodes BC3 as BC5", {opaque, bc3}, 1, false, false, ImageEncoding::Bc5, false, tesk::ColorSpace::Linear, 4},
      {"albedo keeps BC3", {opaque, bc3}, 0, false, false, ImageEncoding::Bc3, true, tesk::ColorSpace::Srgb, 1},
      {"whole chain kept", {opaque, bc7_all}, 2, false, false, ImageEncoding::Bc7, true, tesk::ColorSpace::Linear, 4},
      {"odd chain kept as one level", {opaque, bc7_odd}, 0, false, false, ImageEncoding::Bc7, true, tesk::ColorSpace::Srgb, 1},
      {"short first mip encoded", {opaque, bc7_short}, 0, false, false, ImageEncoding::Bc7, false, tesk::ColorSpace::Srgb, 4},
      {"legacy ignores block data", {opaque, bc7_all}, 0, false, true, ImageEncoding::Jpeg, false, tesk::ColorSpace::Srgb, 1},
      {"smaller block data is decoded, not kept", {noise(16, 16, 1, false), bc7_all}, 0, false, false, ImageEncoding::Bc7, false, tesk::ColorSpace::Srgb, 4},
      {"plane keeps no BC7", {opaque, bc7_all}, 8, false, false, ImageEncoding::Bc4, false, tesk::ColorSpace::Linear, 4},
  };
  for (Case& c : cases) {
    // encode is called on an rvalue and may take the buffers over, so each case is used once and
    // the loop variable is not const.
    Encoded e = std::move(c.loaded).encode(c.use, c.alpha_matters, true, c.legacy);
    EXPECT_EQ(e.image.encoding, c.enc) << c.name;
    EXPECT_EQ(e.kept_as_found, c.kept) << c.name;
    EXPECT_EQ(e.image.color, c.space) << c.name;
    EXPECT_EQ(e.image.mips, c.mips) << c.name;
  }
  // A kept PNG is the file itself.
  Encoded kept = Loaded{holes, SourceFile{png_holes, ImageEncoding::Png}}.encode(0, true, true, true);
  EXPECT_EQ(kept.image.bytes, png_holes);
}

// Images that take every filter, sizes down to one texel, streams of many IDAT chunks
// and one of exactly 8192 bytes.
std::vector<RgbaImage> png_cases() {
  std::vector<RgbaImage> images = {solid(1, 1, {9, 8, 7, 6}), solid(300, 2, {0, 0, 0, 0}), noise(1, 300, 3, true),
                                   noise(257, 3, 4, false), noise(600, 500, 5, true)};
  // The standard fixes the output of mt19937 for a given seed, so these images are the same on
  // every platform.
  std::mt19937 rng(11);
  for (int k = 0; k < 24; ++k) {
    const uint32_t w = 1 + rng() % 90, h = 1 + rng() % 90;
    RgbaImage img{std::vector<uint8_t>(size_t(w) * h * 4), w, h};
    const int kind = k % 4;
    for (size_t i = 0; i < img.pixels.size(); ++i) {
      const size_t x = i / 4 % w, y = i / 4 / w, c = i % 4;
      // The cast wraps at 256: in the first kind x = 86 with c = 0 gives 258, stored as 2. Only
      // the last two kinds draw from the generator.
      img.pixels[i] = kind == 0   ? uint8_t(x * 3 + c * 7)                          // rows alike: up
                      : kind == 1 ? uint8_t(y * 5 + c)                              // columns alike: sub
                      : kind == 2 ? uint8_t(x * y + (rng() % 4))                    // smooth: average, Paeth
                                  : uint8_t(x < w / 2 ? 255 : rng() % 3 + y * c);  // edges
    }
    images.push_back(std::move(img));
  }
  {
    // Its zlib stream is exactly one full chunk: no empty chunk follows.
    std::mt19937 r(1673);
    // A row is 65 bytes with its filter byte, so 120 to 139 rows make 7800 to 9035 bytes before
    // compression, and the run of zeros shortens that. The exact stream length hangs on the seed
    // and on the order of these draws; changing either loses the case.
    const uint32_t w = 16, h = 120 + r() % 20;
    const uint32_t zeros = r() % 2000;
    RgbaImage img{std::vector<uint8_t>(size_t(w) * h * 4), w, h};
    for (size_t i = 0; i < img.pixels.size(); ++i) img.pixels[i] = i < zeros ? 0 : uint8_t(r());
    images.push_back(std::move(img));
  }
  return images;
}

// The encoder's own rows and stream against libspng's bytes over those images, at one
// and several threads.
TEST(AtlasEncodePng, BytesEqualLibspng) {
  const std::vector<RgbaImage> images = png_cases();
  for (size_t threads : {1, 4}) {
    tesk::pool::set_threads(threads);
    for (size_t i = 0; i < images.size(); ++i)
      EXPECT_EQ(encode_png(images[i]).bytes, png_reference_bytes(images[i])) << "image " << i << " at " << threads;
  }
  tesk::pool::set_threads(0);
  const RgbaImage empty{{}, 0, 3};
  // The reference must refuse a zero width with the same message. The next check is needed because
  // two calls that both succeeded would also compare equal.
  EXPECT_EQ(error_of([&] { encode_png(empty); }), error_of([&] { png_reference_bytes(empty); }));
  EXPECT_NE(error_of([&] { encode_png(empty); }), "");
}

// A stream fed in bands gives the whole image's bytes: bands filtered out of order and
// on the pool, rows put into the stream one at a time, a few at a time or all at the end.
TEST(AtlasEncodePng, StreamInBandsEqualsTheWholeImage) {
  const std::vector<RgbaImage> images = png_cases();
  for (size_t threads : {1, 3}) {
    tesk::pool::set_threads(threads);
    for (size_t i = 0; i < images.size(); ++i) {
      const RgbaImage& img = images[i];
      const std::vector<uint8_t> whole = encode_png(img).bytes;
      // From one row per band to the whole image in one; 64 is more than many of the images are
      // high.
      for (size_t band : {size_t{1}, size_t{3}, size_t{64}, size_t{img.height}}) {
        for (bool each : {false, true}) {
          PngStream s(img);
          // Rounds up: 300 rows in bands of 64 make 5 bands, the last covering rows 256 to 299.
          const size_t bands = (img.height + band - 1) / band;
          tesk::pool::for_each(bands, [&](size_t k) {
            // Counts from the last band down, so a band is usually filtered before the one above
            // it. That can work because PNG filters predict from the unfiltered row above.
            const size_t b = bands - 1 - k;
            s.filter(b * band, std::min<size_t>(img.height, (b + 1) * band));
          });
          if (each)
            for (size_t y = 0; y <= img.height; y += band) s.deflate_to(std::min<size_t>(y, img.height));
          // The argument is the row to reach, not a number of rows to add. The stepped loop starts
          // with 0 and may already have ended at the full height, so calls that add nothing must
          // do no harm. All rows have to be in before finish().
          s.deflate_to(img.height);
          const tesk::BakedImage got = s.finish();
          EXPECT_EQ(got.bytes, whole) << "image " << i << " band " << band << " each " << each << " at " << threads;
          EXPECT_EQ(got.width, img.width);
          EXPECT_EQ(got.height, img.height);
          EXPECT_EQ(got.encoding, ImageEncoding::Png);
        }
      }
    }
  }
  tesk::pool::set_threads(0);
}

}  // namespace
}  // namespace tesk_bake::bake::atlas
