/*
 * Tests the path from a bitmap record to decoded pixels: read_pixels fetches the bytes from
 * textures.dat or the cache, levels splits them into mip levels, decode_level turns one level into
 * RGBA, and load also keeps DXT blocks in their packed form. Decoding is compared with separate
 * decoders run in Python, so an error in the C++ code is not repeated in the expected values. The
 * file cases build textures.dat entries by hand, including ones with false counts and sizes, to
 * fix both the results and the messages.
 */
#include "engines/halo2/texture/texture.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "cache_writer.h"
#include "core/error.h"

using namespace tesk_bake::halo2;
using namespace tesk_bake::halo2::testing;
namespace fs = std::filesystem;

namespace {

std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const tesk::Error& e) {
    return e.message();
  }
  return "(no error)";
}

// `mips` counts the levels after the base one, so 3 can give four levels. In these tests type 0 is
// a flat texture, 1 is 3D and 2 is a cube. The pixel offset and size are set by the tests that
// need them.
tags::BitmapData bitmap(int16_t format, uint16_t w, uint16_t h, uint16_t mips = 0, int16_t type = 0) {
  tags::BitmapData b;
  b.format = format;
  b.width = w;
  b.height = h;
  b.mip_count = mips;
  b.type = type;
  return b;
}

// The uncompressed formats, decoded by an independent table in Python.
std::vector<uint8_t> python_decode(int format, uint32_t pixels, const std::vector<uint8_t>& bytes) {
  const auto in = tesk_bake::testing::temp_path("tesk-h2-tex-in");
  const auto out = tesk_bake::testing::temp_path("tesk-h2-tex-out");
  save(in, bytes);
  const char* script = R"(
import sys
f, n, src, dst = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4]
d = open(src, 'rb').read()
c5 = lambda x: int(x * 255 / 31 + 0.5)
c6 = lambda x: int(x * 255 / 63 + 0.5)
o = bytearray()
for i in range(n):
    if f in (0, 1, 2, 17):
        v = d[i]
        o += bytes({0: (255, 255, 255, v), 1: (v, v, v, 255), 2: (v, v, v, v), 17: (v, v, v, 255)}[f])
    elif f == 3:
        o += bytes((d[2*i], d[2*i], d[2*i], d[2*i+1]))
    elif f in (6, 8, 9):
        v = d[2*i] | d[2*i+1] << 8
        if f == 6: o += bytes((c5(v >> 11), c6((v >> 5) & 63), c5(v & 31), 255))
        if f == 8: o += bytes((c5((v >> 10) & 31), c5((v >> 5) & 31), c5(v & 31), 255 if v & 0x8000 else 0))
        if f == 9: o += bytes((((v >> 8) & 15) * 17, ((v >> 4) & 15) * 17, (v & 15) * 17, (v >> 12) * 17))
    else:
        b, g, r, a = d[4*i:4*i+4]
        o += bytes((r, g, b, 255 if f == 10 else a))
open(dst, 'wb').write(o)
)";
  const int rc = tesk_bake::testing::run_python(
      {"python3", "-c", script, std::to_string(format), std::to_string(pixels), in.string(), out.string()});
  // A failed script gives an empty result, which the size check in the caller reports; the
  // temporary files are removed either way.
  auto got = rc == 0 ? tesk_bake::testing::read_file(out) : std::vector<uint8_t>{};
  fs::remove(in);
  fs::remove(out);
  return got;
}

// Cleaning up in the destructor also covers a test that leaves early through an ASSERT.
struct TempDir {
  fs::path p = tesk_bake::testing::temp_path("tesk-h2-tex-");
  TempDir() { fs::create_directories(p); }
  ~TempDir() { fs::remove_all(p); }
};

// A textures.dat entry at `at` with the given segments (negative: stored).
std::vector<uint8_t> entry(size_t at, const std::vector<std::pair<bool, std::vector<uint8_t>>>& segs,
                           std::optional<uint32_t> count = std::nullopt) {
  // The filler is not zero, so a reader that starts at the wrong offset finds an absurd segment
  // count.
  std::vector<uint8_t> f(at, 0x55);
  // `count` can override the true number, to write a header that claims more segments than follow.
  put32(f, at, count.value_or(uint32_t(segs.size())));
  std::vector<std::vector<uint8_t>> data;
  for (size_t k = 0; k < segs.size(); ++k) {
    data.push_back(segs[k].first ? zlib_of(segs[k].second) : segs[k].second);
    // The sign of the size tells the kinds apart: positive for a zlib stream, negative for plain
    // bytes. Its magnitude is the size in the file, not the inflated size.
    put32(f, at + 4 + 4 * k, segs[k].first ? uint32_t(data.back().size()) : uint32_t(-int32_t(data.back().size())));
  }
  // The data comes after the whole size table, so it is gathered first and appended here.
  for (auto& d : data) f.insert(f.end(), d.begin(), d.end());
  return f;
}

}  // namespace

TEST(Halo2Texture, UncompressedFormatsMatchTheTable) {
  std::mt19937 rng(7);
  for (int16_t f : {0, 1, 2, 3, 6, 8, 9, 10, 11, 17}) {
    // Unequal odd sides, so mixing up width and height or rounding to even sizes would show.
    const uint32_t w = 5, h = 3;
    std::vector<uint8_t> bytes(*texture::image_bytes(f, w, h));
    for (auto& b : bytes) b = uint8_t(rng());
    const auto want = python_decode(f, w * h, bytes);
    ASSERT_EQ(want.size(), w * h * 4u) << f;
    EXPECT_EQ(texture::decode_level(f, w, h, bytes).pixels, want) << texture::format_name(f);
  }
  struct Case {
    int16_t format;
    uint16_t v;
    std::vector<uint8_t> want;
  };
  // Worked by hand: 0xF800 is red 31 of 31, so 255. 0x7C00 in format 8 is full red with the top
  // bit clear, so alpha 0. 0xF00F in format 9 is alpha 15 and blue 15. 0x0020 is green 1 of 63,
  // and 255 / 63 rounds to 4.
  for (const Case& c : std::vector<Case>{{6, 0xF800, {255, 0, 0, 255}}, {8, 0x7C00, {255, 0, 0, 0}},
                                         {9, 0xF00F, {0, 0, 255, 255}}, {6, 0x0020, {0, 4, 0, 255}}}) {
    // Low byte first, as in the cache.
    const std::vector<uint8_t> b = {uint8_t(c.v), uint8_t(c.v >> 8)};
    EXPECT_EQ(texture::decode_level(c.format, 1, 1, b).pixels, c.want) << c.v;
  }
  // The first pixel is read and the second finds one byte of two, so format 6 reports the reader's
  // error. Formats 1 and 11 report the wrong size of the level.
  EXPECT_EQ(error_of([] { texture::decode_level(6, 2, 1, std::vector<uint8_t>(3, 0)); }),
            "truncated: 2 bytes wanted at 2 of 3");
  EXPECT_EQ(error_of([] { texture::decode_level(1, 2, 2, std::vector<uint8_t>(3, 0)); }), "a level is the wrong size");
  EXPECT_EQ(error_of([] { texture::decode_level(11, 1, 1, std::vector<uint8_t>(3, 0)); }), "a level is the wrong size");
  EXPECT_EQ(error_of([] { texture::decode_level(7, 1, 1, std::vector<uint8_t>(3, 0)); }),
            "bitmap format 7 is not decoded");
  // A side of zero means no pixels and no error.
  EXPECT_TRUE(texture::decode_level(1, 0, 4, {}).pixels.empty());
}

TEST(Halo2Texture, BlockLevelsMatchPillow) {
  std::mt19937 rng(3);
  // The second number is the block compression type passed to Pillow: 1, 2 and 3 for formats 14,
  // 15 and 16.
  for (auto [f, n] : {std::pair<int16_t, uint32_t>{14, 1}, {15, 2}, {16, 3}}) {
    std::vector<uint8_t> bytes(*texture::image_bytes(f, 8, 4));
    for (auto& b : bytes) b = uint8_t(rng());
    const auto want = tesk_bake::testing::pillow_decode({{n, 8, 4, bytes}});
    ASSERT_EQ(want.size(), 8u * 4 * 4);
    EXPECT_EQ(texture::decode_level(f, 8, 4, bytes).pixels, want) << texture::format_name(f);
  }
  // 8 x 4 pixels are two blocks of 8 bytes, so 8 bytes are only half the level.
  EXPECT_NE(error_of([] { texture::decode_level(14, 8, 4, std::vector<uint8_t>(8, 0)); }), "(no error)");
}

TEST(Halo2Texture, Levels) {
  // Sides are rounded up to whole 4 x 4 blocks: a single pixel still takes 8 bytes, and 5 x 3
  // takes two blocks of 16.
  EXPECT_EQ(*texture::image_bytes(14, 1, 1), 8u);
  EXPECT_EQ(*texture::image_bytes(16, 5, 3), 32u);
  // mip_count 20 gives 16 levels.
  EXPECT_EQ(texture::levels(bitmap(1, 1, 1, 20), std::vector<uint8_t>(40, 0)).size(), 16u);
  // The base level and half the next: one level.
  const auto one = texture::levels(bitmap(1, 4, 4, 2), std::vector<uint8_t>(16 + 2, 0));
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].bytes.size(), 16u);
  // The levels are 8 x 4, 4 x 2, 2 x 1 and 1 x 1. From the second on, each fits in one block, so
  // the size stops shrinking at 8 bytes.
  const auto mips = texture::levels(bitmap(14, 8, 4, 3), std::vector<uint8_t>(16 + 8 + 8 + 8, 0));
  ASSERT_EQ(mips.size(), 4u);
  EXPECT_EQ(mips[3].width, 1u);
  EXPECT_EQ(mips[3].height, 1u);
  // A cube map holds six faces per level.
  const auto cube = texture::levels(bitmap(11, 2, 2, 1, 2), std::vector<uint8_t>(6 * 16 + 6 * 4, 0));
  ASSERT_EQ(cube.size(), 2u);
  EXPECT_EQ(cube[0].bytes.size(), 96u);
  // Four blocks of 16 bytes need 64. An incomplete later level is dropped, but an incomplete base
  // level is an error.
  EXPECT_EQ(error_of([] { texture::levels(bitmap(16, 8, 8), std::vector<uint8_t>(63, 0)); }),
            "a 8x8 DXT5 bitmap has no complete level in 63 bytes");
  EXPECT_EQ(error_of([] { texture::levels(bitmap(12, 8, 8), {}); }), "bitmap format unknown is not decoded");
}

TEST(Halo2Texture, LoadKeepsDxtBlocksAndRefusesOtherTypes) {
  std::vector<uint8_t> px(16 + 8, 0x3C);
  const auto l = texture::load(bitmap(14, 8, 4, 1), px);
  EXPECT_EQ(l.pixels.width, 8u);
  EXPECT_EQ(l.pixels.pixels.size(), 8u * 4 * 4);
  ASSERT_TRUE(l.source);
  // std::get throws if another kind of source is held, so this line also checks the kind.
  const auto& blocks = std::get<tesk_bake::bake::atlas::SourceBlocks>(*l.source);
  EXPECT_EQ(blocks.encoding, tesk::ImageEncoding::Bc1);
  ASSERT_EQ(blocks.mips.size(), 2u);
  EXPECT_EQ(blocks.mips[1].size(), 8u);
  EXPECT_FALSE(texture::load(bitmap(1, 2, 2), std::vector<uint8_t>(4, 9)).source);
  // 24 bytes would be enough for six 2 x 2 faces, so it is the type that is refused, not the size.
  EXPECT_EQ(error_of([] { texture::load(bitmap(1, 2, 2, 0, 2), std::vector<uint8_t>(24, 0)); }),
            "a cube bitmap is not a flat texture");
  EXPECT_EQ(error_of([] { texture::load(bitmap(1, 2, 2, 0, 1), std::vector<uint8_t>(24, 0)); }),
            "a 3D bitmap is not a flat texture");
}

TEST(Halo2Texture, PixelsFromTexturesDatAndTheCache) {
  TempDir d;
  const fs::path dat = d.p / "textures.dat";
  // The two value ranges do not overlap, so each byte of the result shows which segment it came
  // from.
  std::vector<uint8_t> a(40), b(30);
  for (size_t k = 0; k < a.size(); ++k) a[k] = uint8_t(k);
  for (size_t k = 0; k < b.size(); ++k) b[k] = uint8_t(200 + k);
  save(dat, entry(100, {{true, a}, {false, b}, {true, a}}));
  auto bm = bitmap(11, 4, 4);  // needs 64 bytes: the third segment is not needed in full
  // The low bits, 0x64, are the 100 at which the entry was written.
  bm.pixel_offset = 0xC0000064;  // the top bits play no part
  const auto got = texture::read_pixels(dat, {}, bm);
  std::vector<uint8_t> want = a;
  want.insert(want.end(), b.begin(), b.end());
  // The first segment gives 40 bytes and the second only 24 of its 30; the result is cut to the 4
  // * 4 * 4 bytes the bitmap needs.
  ASSERT_EQ(got.size(), 64u);
  EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + 64), std::vector<uint8_t>(want.begin(), want.begin() + 64));

  // Segment counts: 4096 is read, 4097 and 0 are refused.
  std::vector<std::pair<bool, std::vector<uint8_t>>> many(4096, {false, {7}});
  save(dat, entry(0, many));
  // 64 x 64 at one byte per pixel needs 4096 bytes, one from each segment, so none of them can be
  // skipped unnoticed.
  auto small = bitmap(1, 64, 64);
  EXPECT_EQ(texture::read_pixels(dat, {}, small).size(), 4096u);
  save(dat, entry(0, many, 4097));
  EXPECT_EQ(error_of([&] { texture::read_pixels(dat, {}, small); }),
            "a texture in " + dat.string() + " claims 4097 segments");
  save(dat, entry(0, {}, 0));
  EXPECT_EQ(error_of([&] { texture::read_pixels(dat, {}, small); }),
            "a texture in " + dat.string() + " claims 0 segments");

  // A stored size past the file fails before anything of that size is made.
  auto f = entry(0, {{false, {1, 2, 3}}});
  // Claims a stored segment of 2147483647 bytes. One is added because INT32_MIN itself has no
  // positive counterpart in 32 bits. The size sits at 4, right after the count.
  put32(f, 4, uint32_t(INT32_MIN + 1));
  save(dat, f);
  EXPECT_NE(error_of([&] { texture::read_pixels(dat, {}, small); }).find("runs past the end"), std::string::npos);

  // A zlib bomb: 64 MiB of zeros stop at the 16 bytes a 4x4 A8 bitmap can use.
  save(dat, entry(0, {{true, std::vector<uint8_t>(64u << 20, 0)}}));
  EXPECT_EQ(texture::read_pixels(dat, {}, bitmap(0, 4, 4)), std::vector<uint8_t>(16, 0));

  // A stream far larger than four times its bytes is inflated whole all the same, and
  // the segment after it follows.
  std::vector<uint8_t> ramp(3u << 20);
  // Long runs of equal bytes pack very tightly, while the changing value still shows a lost or
  // repeated stretch.
  for (size_t k = 0; k < ramp.size(); ++k) ramp[k] = uint8_t(k / 4096);
  save(dat, entry(0, {{true, ramp}, {false, b}}));
  // 2048 x 2048 allows 4 MiB, more than the 3 MiB and 30 bytes stored, so the limit does not cut
  // anything here.
  auto whole = texture::read_pixels(dat, {}, bitmap(0, 2048, 2048));
  ramp.insert(ramp.end(), b.begin(), b.end());
  EXPECT_EQ(whole, ramp);

  // A 16384 x 16384 page claims 1 GiB; its small stream yields only what it holds.
  save(dat, entry(0, {{true, a}}));
  EXPECT_EQ(texture::read_pixels(dat, {}, bitmap(11, 16384, 16384)), a);
  // A stream cut short is an error of its own.
  auto cut = entry(0, {{true, std::vector<uint8_t>(5000, 1)}});
  cut.resize(cut.size() - 4);
  // The size is lowered with the file, so the segment still fits inside it and the failure comes
  // from the unfinished stream. The bitmap can use 16384 bytes, more than the 5000 held, so the
  // reader has to run to the stream's end. The 8 in the message is the count plus one size.
  put32(cut, 4, get32(cut, 4) - 4);
  save(dat, cut);
  EXPECT_EQ(error_of([&] { texture::read_pixels(dat, {}, bitmap(11, 64, 64)); }),
            dat.string() + ": a texture segment at 8 ends early");
  save(dat, entry(0, {{true, a}, {false, b}}));
  EXPECT_EQ(texture::read_pixels(dat, {}, bitmap(11, 16384, 16384)).size(), 70u);

  // A page of 65535 x 65535 texels is refused before reading.
  EXPECT_EQ(error_of([&] { texture::read_pixels(dat, {}, bitmap(14, 65535, 65535)); }),
            "a 65535x65535 bitmap is larger than a level texture may be");

  // Without textures.dat: the cache bytes at the offset.
  const std::vector<uint8_t> cache = {0, 1, 2, 3, 4, 5, 6, 7};
  auto c = bitmap(1, 2, 2);
  c.pixel_offset = 2;
  c.pixel_size = 4;
  EXPECT_EQ(texture::read_pixels(std::nullopt, cache, c), (std::vector<uint8_t>{2, 3, 4, 5}));
  // 5 + 4 is 9, one byte past the 8 in the cache.
  c.pixel_offset = 5;
  EXPECT_EQ(error_of([&] { texture::read_pixels(std::nullopt, cache, c); }), "bitmap pixels at 0x5 run past the cache");
}
