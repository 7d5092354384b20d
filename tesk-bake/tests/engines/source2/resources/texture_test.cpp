// VTEX textures over synthetic resources: the per-format conversions raw and LZ4, the
// level choice and halving, the HDR box reduction, slices and cubes, and the refusals.
#include "engines/source2/resources/texture/texture.h"

#include <gtest/gtest.h>

#include <cmath>

#include "bc/bc.h"
#include "images/atlas/atlas.h"
#include "engines/source2/support/vtex_writer.h"
#include "readers/pk3/scratch.h"
#include "support/pillow.h"

namespace tesk_bake::source2 {
namespace {

using namespace test;
using tesk_test::message_of;

resource::Resource res(const VtexSpec& s) { return resource::Resource::parse(vtex_file(s)); }

std::vector<uint8_t> pattern(size_t n, uint32_t seed = 1) {
  std::vector<uint8_t> v(n);
  // The i >> 5 term keeps the bytes from repeating every 256, so blocks read from the wrong place
  // do not match by chance. The seed gives each format its own data.
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t((i * 37 + seed * 11 + (i >> 5)) & 255);
  return v;
}

TEST(Texture, FormatsRawAndLz4) {
  struct Case {
    uint8_t format;
    std::vector<uint8_t> texel;  // one stored texel, repeated
    std::array<uint8_t, 4> want;
  };
  // Format 7 stores 16 bits per channel, low byte first, and keeps the high byte: 0x11, 0xA0
  // becomes 0xA0. In format 10 the colour is clamped and sRGB encoded, so 0.5 gives 188, while
  // alpha stays linear and 0.5 gives 127. Format 28 swaps red and blue.
  const std::vector<Case> cases = {
      {3, {200}, {200, 200, 200, 255}},
      {4, {1, 2, 3, 4}, {1, 2, 3, 4}},
      {7, {0x11, 0xA0, 0x22, 0xB0, 0x33, 0xC0, 0x44, 0xD0}, {0xA0, 0xB0, 0xC0, 0xD0}},
      // Halves 1.0, 0.5, 2.0 (clamped), alpha 0.5 truncated.
      {10, {0x00, 0x3C, 0x00, 0x38, 0x00, 0x40, 0x00, 0x38}, {255, 188, 255, 127}},
      {22, {9, 200}, {9, 9, 9, 200}},
      {28, {1, 2, 3, 4}, {3, 2, 1, 4}},
  };
  for (const Case& c : cases)
    for (bool lz4 : {false, true}) {
      SCOPED_TRACE(::testing::Message() << int(c.format) << (lz4 ? " lz4" : " raw"));
      std::vector<uint8_t> level;
      for (int i = 0; i < 64; ++i) level.insert(level.end(), c.texel.begin(), c.texel.end());
      auto img = texture::decode(res({.width = 8, .height = 8, .format = c.format, .levels = {level}, .lz4 = lz4}), 0);
      ASSERT_EQ(img.width, 8u);
      ASSERT_EQ(img.pixels.size(), 256u);
      // Bytes 36 to 39 are texel 9, the second one of the second row, so the check reaches past
      // the first row.
      EXPECT_EQ((std::array<uint8_t, 4>{img.pixels[36], img.pixels[37], img.pixels[38], img.pixels[39]}), c.want);
    }
  // Block formats go through the block decoder as they are.
  for (auto [format, kind, block] : {std::tuple{uint8_t{1}, tesk::bc::Block::Bc1, 8}, {uint8_t{20}, tesk::bc::Block::Bc7, 16},
                                     {uint8_t{27}, tesk::bc::Block::Bc4, 8}, {uint8_t{21}, tesk::bc::Block::Bc5, 16}}) {
    // An 8 x 8 level is four 4 x 4 blocks, hence four times the block size.
    auto bytes = pattern(4 * block, format);
    auto img = texture::decode(res({.width = 8, .height = 8, .format = format, .levels = {bytes}, .lz4 = true}), 0);
    EXPECT_EQ(img.pixels, tesk::bc::decode(kind, 8, 8, bytes)) << int(format);
  }
}

// Block formats, raw and LZ4, against Pillow's BCn decoder over the same blocks.
TEST(Texture, BlockFormatsAgreeWithPillow) {
  struct Case {
    uint8_t format;
    uint32_t pil, block, channels;  // Pillow's BCn number, block bytes, channels compared
  };
  const std::vector<Case> cases = {{1, 1, 8, 4}, {2, 3, 16, 4}, {17, 3, 16, 4}, {20, 7, 16, 4}, {27, 4, 8, 1}, {21, 5, 16, 2}};
  std::vector<tesk_bake::testing::PilBlocks> runs;
  std::vector<std::vector<uint8_t>> ours;
  for (const Case& c : cases) {
    auto blocks = pattern(16 * c.block, c.format);
    // A BC7 block's mode is the position of the lowest set bit in its first byte, and a zero byte
    // is not a valid mode. Setting bit 6 rules that out: 0x00 becomes 0x40, which is mode 6, while
    // 0xC5 becomes 0x45 and is still mode 0.
    if (c.format == 20)
      for (size_t i = 0; i < blocks.size(); i += 16) blocks[i] = uint8_t(0x40 | (blocks[i] & 0x3F) << 1 >> 1);
    runs.push_back({c.pil, 16, 16, blocks});
    for (bool lz4 : {false, true}) {
      auto img = texture::decode(res({.width = 16, .height = 16, .format = c.format, .levels = {blocks}, .lz4 = lz4}), 0);
      ASSERT_EQ(img.pixels.size(), 16u * 16 * 4);
      // The raw pass runs first and stores its pixels, and the LZ4 pass is then compared with
      // them. This leaves one entry per case, which the loop over Pillow's output relies on for
      // its index.
      if (!lz4) ours.push_back(img.pixels);
      EXPECT_EQ(img.pixels, ours.back()) << int(c.format);
    }
  }
  const auto pil = tesk_bake::testing::pillow_decode(runs);
  // The skip comes after the loop above, so raw and LZ4 are still compared with each other when
  // Pillow is missing.
  if (pil.empty()) GTEST_SKIP() << "Pillow's BCn decoder is not available";
  size_t at = 0;
  for (size_t k = 0; k < cases.size(); ++k) {
    // Pillow's results lie end to end with a different number of bytes per texel: one for BC4,
    // three for BC5, four for the rest. The offset must advance by 256 times that number, or all
    // later formats would be read from the wrong place.
    const uint32_t pc = cases[k].pil == 4 ? 1 : cases[k].pil == 5 ? 3 : 4;
    for (size_t t = 0; t < 256; ++t)
      for (uint32_t ch = 0; ch < cases[k].channels; ++ch)
        ASSERT_EQ(ours[k][4 * t + ch], pil.at(at + pc * t + ch)) << "format " << int(cases[k].format) << " texel " << t;
    at += 256 * pc;
  }
}

// An embedded PNG keeps its own size and texels; the level still spans w x h x 4 bytes.
TEST(Texture, EmbeddedPng) {
  bake::atlas::RgbaImage src{{}, 6, 5};
  for (uint32_t i = 0; i < 30; ++i) src.pixels.insert(src.pixels.end(), {uint8_t(i * 8), uint8_t(255 - i), 7, 255});
  std::vector<uint8_t> png = bake::atlas::encode_png(src).bytes;
  // The PNG has to fit in the 1024 bytes a 16 x 16 level spans, because the next step pads it to
  // that size; a longer one would be cut off.
  ASSERT_LT(png.size(), 16u * 16 * 4);
  png.resize(16 * 16 * 4, 0);
  for (bool lz4 : {false, true}) {
    auto img = texture::decode(res({.width = 16, .height = 16, .format = 15, .levels = {png}, .lz4 = lz4}), 0);
    EXPECT_EQ(img, src) << lz4;
  }
  // 0x89 is the first byte of a PNG signature, but the bytes after it do not match, so the image
  // decoder has to reject the data. Only the start of the message is compared, as the rest is the
  // decoder's own wording.
  std::vector<uint8_t> junk(16 * 16 * 4, 0x89);
  std::string got = tesk_test::message_of([&] { texture::decode(res({.width = 16, .height = 16, .format = 16, .levels = {junk}}), 0); });
  EXPECT_EQ(got.rfind("embedded png/jpeg: ", 0), 0u) << got;
}

TEST(Texture, LevelChoice) {
  // Levels of 1-byte texels, each filled with its level number.
  auto levels = [](uint32_t side, uint8_t mips) {
    std::vector<std::vector<uint8_t>> out;
    // The fill is the level number times 40, so a texel tells which level was read: 0 for the
    // largest, 40 for the next, 80 for the third. Sides stop at 1.
    for (uint8_t l = 0; l < mips; ++l) out.emplace_back(size_t(std::max(side >> l, 1u)) * std::max(side >> l, 1u), uint8_t(l * 40));
    return out;
  };
  // The two decoders choose differently. For 300, decode_hdr stays above the request with 512,
  // while decode stays below it with 256. Zero asks for the full size, and a request larger than
  // the texture does not enlarge it.
  auto big = res({.width = 1024, .height = 1024, .format = 3, .mips = 11, .levels = levels(1024, 11), .sizes = true});
  auto h300 = texture::decode_hdr(big, 300);
  EXPECT_EQ(h300.width, 512u);
  auto h256 = texture::decode_hdr(big, 256);
  EXPECT_EQ(h256.width, 256u);
  // The value is 40, from the 512 level, though a level of exactly 256 filled with 80 exists. The
  // HDR path therefore reduces a larger level here. The formula is the sRGB to linear curve.
  EXPECT_FLOAT_EQ(h256.rgb[0], std::pow((40 / 255.0f + 0.055f) / 1.055f, 2.4f));
  EXPECT_EQ(texture::decode(big, 0).width, 1024u);
  EXPECT_EQ(texture::decode(big, 300).width, 256u);
  EXPECT_EQ(texture::decode(big, 5000).width, 1024u);
  // With a single level there is no smaller one to pick, so 64 is halved twice to reach 16.
  auto single = res({.width = 64, .height = 64, .format = 3, .levels = levels(64, 1)});
  auto img = texture::decode(single, 16);
  EXPECT_EQ(img.width, 16u);
  EXPECT_EQ(img.height, 16u);
  // A stored-size list shorter than the levels: the rest take their computed sizes.
  auto lv = levels(16, 3);
  VtexSpec s{.width = 16, .height = 16, .format = 3, .mips = 3, .levels = lv, .sizes = true};
  auto file = vtex_file(s);
  auto r = resource::Resource::parse(file);
  // 80 is the fill of the third level, which is 4 x 4; reading a wrong offset would give 0 or 40.
  EXPECT_EQ(texture::decode(r, 4).pixels[0], 80);
  // Zero sides and counts count as one.
  auto zero = res({.width = 0, .height = 0, .depth = 0, .format = 4, .mips = 0, .levels = {{5, 6, 7, 8}}});
  auto hz = texture::parse_header(zero);
  EXPECT_EQ(hz.width + hz.height + hz.depth + hz.mip_count, 4u);
  EXPECT_EQ(texture::decode(zero, 0).pixels, (std::vector<uint8_t>{5, 6, 7, 8}));
}

TEST(Texture, HdrBoxReductionFoldsTheEdges) {
  std::vector<float> rgb(25 * 3, 0.0f);
  // Only the red of the four corners is set, so each output texel holds exactly one lit input and
  // its value is one over the number of texels averaged. Reducing 5 to 2 splits a side into 2 and
  // 3, as the odd row and column join the last cell: 2 x 2 gives 1/4, 2 x 3 gives 1/6 and 3 x 3
  // gives 1/9.
  for (auto [x, y] : {std::pair{0, 0}, {4, 0}, {0, 4}, {4, 4}}) rgb[size_t(3 * (y * 5 + x))] = 1;
  std::vector<uint8_t> bytes(rgb.size() * 4);
  std::memcpy(bytes.data(), rgb.data(), bytes.size());
  texture::VtexHeader h;
  h.format = 13;
  auto out = texture::decode_hdr_downsampled(h, 5, 5, bytes, 2);
  ASSERT_EQ(out.width, 2u);
  EXPECT_FLOAT_EQ(out.rgb[0], 1.0f / 4);
  EXPECT_FLOAT_EQ(out.rgb[3], 1.0f / 6);
  EXPECT_FLOAT_EQ(out.rgb[6], 1.0f / 6);
  EXPECT_FLOAT_EQ(out.rgb[9], 1.0f / 9);
}

TEST(Texture, SlicesCubesAndErrors) {
  // A cube of 2x2 RGBA8 faces: four faces held, then all six.
  auto face = [](uint8_t v) { return std::vector<uint8_t>(16, v); };
  std::vector<uint8_t> four, six;
  for (uint8_t k = 0; k < 6; ++k) {
    // Each face is filled with its index times 40, so face 5 must read back as 200. The first four
    // faces make 64 bytes and all six make 96.
    auto f = face(uint8_t(k * 40));
    if (k < 4) four.insert(four.end(), f.begin(), f.end());
    six.insert(six.end(), f.begin(), f.end());
  }
  auto cube6 = res({.width = 2, .height = 2, .flags = 0x10, .format = 4, .levels = {six}});
  auto cube = texture::cubemap_hdr(cube6, 0);
  ASSERT_EQ(cube.size(), 6u);
  EXPECT_FLOAT_EQ(cube[5].rgb[0], std::pow((200 / 255.0f + 0.055f) / 1.055f, 2.4f));
  // A single cube also counts as an array of one.
  EXPECT_EQ(texture::cubemap_array_hdr(cube6, 9).size(), 1u);
  auto slices = texture::decode_slices(res({.width = 2, .height = 2, .depth = 3, .format = 4,
                                            .levels = {[&] { auto v = face(1); v.resize(48, 2); return v; }()}}));
  EXPECT_EQ(slices.second.size(), 3u);
  EXPECT_EQ(slices.second[2].pixels[0], 2);

  std::vector<uint8_t> short_png(100, 0);
  short_png[0] = 0x89;
  texture::VtexHeader png;
  png.format = 15;
  struct Case {
    const char* name;
    std::function<void()> run;
    std::string want;
  };
  // The wanted text is a prefix of the message. A raw level that is too short already fails
  // against the file size, 256 wanted of 100. The short face, array and slice cases use LZ4 and
  // end in the count checks instead: two cubes need 2 * 6 * 16 = 192 bytes and 96 are there.
  const std::vector<Case> cases = {
      {"four faces", [&] { texture::cubemap_hdr(res({.width = 2, .height = 2, .flags = 0x10, .format = 4, .levels = {four}, .lz4 = true}), 0); },
       "cube face 4 missing"},
      {"not a cube", [&] { texture::cubemap_hdr(res({.levels = {face(0)}}), 0); }, "not a cubemap"},
      {"array short", [&] { texture::cubemap_array_hdr(res({.width = 2, .height = 2, .depth = 2, .flags = 0x10, .format = 4, .levels = {six}, .lz4 = true}), 0); },
       "96 bytes for 2 cubes of 2x2, needing 192"},
      {"slice missing", [&] { texture::decode_slices(res({.width = 2, .height = 2, .depth = 3, .format = 4, .levels = {face(1)}, .lz4 = true})); },
       "slice 1 of 3 missing"},
      {"embedded data short in the file", [&] { texture::decode(res({.width = 8, .height = 8, .format = 15, .levels = {short_png}}), 0); },
       "mip 0 runs past the file (0+256 of 100)"},
      {"embedded data short", [&] { texture::decode_level(png, 8, 8, short_png); }, "100 bytes for a 8x8 mip needing 256"},
      {"no DATA", [&] { texture::parse_header(resource::Resource::parse(resource_file({}))); }, "no DATA block"},
      {"version", [&] { texture::parse_header(res({.levels = {face(0)}, .version = 2})); }, "vtex version 2"},
      {"BC6H short", [&] { texture::VtexHeader b; b.format = 19; texture::decode_hdr_downsampled(b, 8, 8, face(0), 1); },
       "16 bytes for a 8x8 BC6H mip"},
      {"65535 square behind 100 LZ4 bytes", [&] {
         // The full size would be 65535 * 65535 * 4 = 17179344900 bytes. LZ4 expands a byte to at
         // most about 255, so 100 bytes cannot produce it, and the claim has to be refused before
         // any buffer of that size is allocated.
         VtexSpec s{.width = 65535, .height = 65535, .format = 4, .levels = {std::vector<uint8_t>(100, 0)}, .sizes = true};
         texture::decode(resource::Resource::parse(vtex_file(s)), 0); },
       "mip 0: lz4: 17179344900 bytes cannot come from 100"},
      {"corrupt LZ4", [&] { texture::decode(res({.width = 8, .height = 8, .format = 4, .levels = {std::vector<uint8_t>(10, 0xFF)}, .sizes = true}), 0); },
       "mip 0: lz4: malformed block"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // In a child whose address space may grow by 200 MiB at most.
    int rc = tesk_test::in_child(size_t{200} << 20, [&] {
      // The child reports its result through the return code and prints the message it got to
      // stderr, so a mismatch can still be read.
      std::string got = message_of(c.run);
      if (got.substr(0, c.want.size()) == c.want) return 0;
      fprintf(stderr, "%s\n", got.c_str());
      return 1;
    });
    EXPECT_EQ(rc, 0);
  }
  for (uint8_t f : {5, 6, 8, 9, 11, 12, 13, 14, 23, 24, 25, 26, 0, 29}) {
    SCOPED_TRACE(int(f));
    // Formats 5 to 14 here get a level of their proper size, so the refusal is not mistaken for a
    // size error. The others get four bytes. Format 13 is refused by decode although
    // decode_hdr_downsampled accepts it above.
    const bool sized = f < 23 && f != 0;
    std::vector<uint8_t> level(sized ? size_t(texture::mip_bytes(f, 2, 2)) : 4, 0);
    EXPECT_EQ(message_of([&] { texture::decode(res({.width = 2, .height = 2, .format = f, .levels = {level}, .sizes = true}), 0); }),
              fmt::format("vtex format {} is not supported", f));
  }
}

}  // namespace
}  // namespace tesk_bake::source2
