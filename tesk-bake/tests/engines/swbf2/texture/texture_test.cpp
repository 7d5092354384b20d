/*
 * Builds texture payloads in memory from the nested chunks the loader expects and checks the RGBA
 * pixels, the kept block data or the error that texture::load gives back. Fixed cases pin down
 * single pixel layouts, the choice among several formats and the payloads that are refused. The
 * last two tests decode random data and compare it with outside readers, Pillow for the block
 * formats and a small Python script for the plain ones, so they need a working Python.
 */
#include "engines/swbf2/texture/texture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <cstdlib>
#include <fstream>
#include <random>

#include "../../../support/pillow.h"
#include "../ucfb_writer.h"
#include "core/error.h"

using namespace tesk_bake::swbf2;
using namespace swbf2_test;

namespace {

// The span only views the string, so the string must outlive it.
std::span<const uint8_t> bytes(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// Packs the letters with the first in the lowest byte, so DXT1 becomes 0x31545844, the way the
// four letters read as a little-endian number.
uint32_t code(const char (&s)[5]) { return uint32_t(s[0]) | uint32_t(s[1]) << 8 | uint32_t(s[2]) << 16 | uint32_t(s[3]) << 24; }

// Sixteen bytes in all: format, width and height as little-endian 16-bit values, four zero bytes,
// then the type with three bytes of padding. The Unreadable test shows that types 0 and 2 are
// refused.
std::string info(uint32_t format, uint16_t w, uint16_t h, uint8_t type = 1) {
  std::string p = u32(format) + std::string{char(w & 0xFF), char(w >> 8), char(h & 0xFF), char(h >> 8)} + u32(0);
  p += std::string(1, char(type)) + std::string(3, '\0');
  return chunk("INFO", p);
}

std::string level(const std::string& body) { return chunk("LVL_", chunk("INFO", u32(0)) + chunk("BODY", body)); }

// The bodies are mip levels, largest first, and w and h are the size of the first.
std::string format_chunk(uint32_t format, uint16_t w, uint16_t h, std::vector<std::string> levels, uint8_t type = 1) {
  std::string face;
  for (auto& l : levels) face += level(l);
  return chunk("FMT_", info(format, w, h, type) + chunk("FACE", face));
}

// An opaque BC1 block of one colour (565 value c) with all texels on colour 0.
std::string bc1(uint16_t c) { return std::string{char(c & 0xFF), char(c >> 8), char(c & 0xFF), char(c >> 8)} + std::string(4, '\0'); }

tesk_bake::bake::atlas::Loaded load(const std::string& payload) { return texture::load({bytes(payload), 0, ucfb::kind_of("tex_")}); }

// Gives fixed text when nothing is thrown, so a payload that loads by mistake fails the
// comparison; exceptions of other types pass through to the test runner.
std::string error_of(const std::string& payload) {
  try {
    load(payload);
  } catch (const tesk::Error& e) {
    return e.message();
  }
  return "no error";
}

std::vector<uint8_t> px(std::initializer_list<int> v) { return std::vector<uint8_t>(v.begin(), v.end()); }

}  // namespace

TEST(Swbf2Texture, PixelFormats) {
  struct Case {
    uint32_t code;
    std::string pixel;
    std::vector<uint8_t> rgba;
  };
  // Pixels are stored low byte first, so 21 43 is 0x4321: alpha 4, red 3, green 2, blue 1, each
  // widened to 8 bits by a factor of 17. Strings with a zero byte need an explicit length, or they
  // would end there.
  const Case cases[] = {
      {20, "\x10\x20\x30", px({0x30, 0x20, 0x10, 255})},
      {21, "\x10\x20\x30\x40", px({0x30, 0x20, 0x10, 0x40})},
      {22, "\x10\x20\x30\x40", px({0x30, 0x20, 0x10, 255})},
      {23, "\x1F\xF8", px({255, 0, 255, 255})},     // 0xF81F
      {23, "\xE0\x07", px({0, 255, 0, 255})},       // 0x07E0
      {23, std::string("\x20\x00", 2), px({0, 4, 0, 255})},         // green 1 of 63
      {24, std::string("\x00\xFC", 2), px({255, 0, 0, 255})},
      {25, std::string("\x00\x7C", 2), px({255, 0, 0, 0})},
      {25, std::string("\x00\xFC", 2), px({255, 0, 0, 255})},
      {25, std::string("\x01\x00", 2), px({0, 0, 8, 0})},  // blue 1 of 31
      {26, "\x21\x43", px({0x33, 0x22, 0x11, 0x44})},
      {30, "\x21\x43", px({0x33, 0x22, 0x11, 255})},
      {28, "\x80", px({255, 255, 255, 0x80})},
      {50, "\x80", px({0x80, 0x80, 0x80, 255})},
      {51, "\x80\x40", px({0x80, 0x80, 0x80, 0x40})},
  };
  for (const auto& c : cases) {
    auto t = load(chunk("NAME", "t") + format_chunk(c.code, 1, 1, {c.pixel}));
    EXPECT_EQ(t.pixels.pixels, c.rgba) << c.code;
    // Source blocks are kept only for some block-compressed formats, so plain pixels leave this
    // empty.
    EXPECT_FALSE(t.source) << c.code;
  }
}

TEST(Swbf2Texture, ChoosingFormats) {
  const std::string blue = bc1(0x001F);
  // DXT1 beats R5G6B5 of the same size; a wider DXT1 beats a narrower one; ties keep the first.
  auto t = load(format_chunk(23, 4, 4, {std::string(32, '\0')}) + format_chunk(code("DXT1"), 4, 4, {blue}));
  // The R5G6B5 candidate comes first and is all black, so a blue of 255 proves that the DXT1 one
  // was chosen.
  EXPECT_EQ(t.pixels.pixels[2], 255);
  ASSERT_TRUE(t.source);
  auto& b = std::get<tesk_bake::bake::atlas::SourceBlocks>(*t.source);
  EXPECT_EQ(b.encoding, tesk::ImageEncoding::Bc1);
  EXPECT_EQ(b.mips, std::vector<std::vector<uint8_t>>{std::vector<uint8_t>(blue.begin(), blue.end())});

  std::string b256, b512;
  for (int i = 0; i < 64 * 64; ++i) b256 += bc1(0xF800);
  for (int i = 0; i < 128 * 128; ++i) b512 += bc1(0x07E0);
  // The wider image comes second, so being first cannot explain why it wins. In the tie the second
  // body is green and longer than a 256 x 256 level needs.
  auto wide = load(format_chunk(code("DXT1"), 256, 256, {b256}) + format_chunk(code("DXT1"), 512, 512, {b512}));
  EXPECT_EQ(wide.pixels.width, 512u);
  auto tie = load(format_chunk(code("DXT1"), 256, 256, {b256}) + format_chunk(code("DXT1"), 256, 256, {b512}));
  EXPECT_EQ(tie.pixels.pixels[0], 255);  // red: the first

  // DXT5 8x8 whose level 2 is short: levels 0 and 1 kept; the image is level 0.
  std::string l0(64, '\0'), l1(16, '\0');
  // An 8 x 8 level takes four blocks of 16 bytes, and the smaller ones still take one whole block
  // each. Level 2 has only 8 bytes, so the chain ends before it, and level 3 is dropped too
  // although its 16 bytes are complete.
  auto d5 = load(format_chunk(code("DXT5"), 8, 8, {l0, l1, std::string(8, '\0'), std::string(16, '\0')}));
  EXPECT_EQ(d5.pixels.pixels.size(), 8u * 8 * 4);
  auto& m5 = std::get<tesk_bake::bake::atlas::SourceBlocks>(*d5.source);
  EXPECT_EQ(m5.encoding, tesk::ImageEncoding::Bc3);
  EXPECT_EQ(m5.mips.size(), 2u);
  // DXT3 keeps no block data; a longer BODY is cut to the level's size.
  auto d3 = load(format_chunk(code("DXT3"), 4, 4, {std::string(40, '\0')}));
  EXPECT_FALSE(d3.source);
  auto d1 = load(format_chunk(code("DXT1"), 4, 4, {std::string(40, '\0')}));
  EXPECT_EQ(std::get<tesk_bake::bake::atlas::SourceBlocks>(*d1.source).mips[0].size(), 8u);
}

// Each payload fails for the lack of a usable format, and the message starts with the texture's
// name in lower case, or with nothing before the colon when there is no NAME. The short level
// holds 4 of the 8 bytes that two pixels need.
TEST(Swbf2Texture, Unreadable) {
  struct Case {
    const char* what;
    std::string payload;
    std::string want;
  };
  const Case cases[] = {
      {"type 2", chunk("NAME", "Rock") + format_chunk(21, 1, 1, {"abcd"}, 2), "rock: no readable format"},
      {"zero width", chunk("NAME", "rock") + format_chunk(21, 0, 1, {"abcd"}), "rock: no readable format"},
      {"unknown code", chunk("NAME", "rock") + format_chunk(99, 1, 1, {"abcd"}), "rock: no readable format"},
      {"a short level 0", chunk("NAME", "rock") + format_chunk(21, 2, 1, {"abcd"}), "rock: no readable format"},
      {"no FACE", chunk("NAME", "rock") + chunk("FMT_", info(21, 1, 1)), "rock: no readable format"},
      {"INFO under 16 bytes", chunk("NAME", "rock") + chunk("FMT_", chunk("INFO", u32(21)) + chunk("FACE", level("abcd"))),
       "rock: no readable format"},
      {"no NAME", format_chunk(21, 1, 1, {"abcd"}, 0), ": no readable format"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.payload), c.want) << c.what;
}

// Random DXT1, DXT3 and DXT5 blocks decode as Pillow's BCn decoder reads them.
TEST(Swbf2Texture, BlocksMatchPillow) {
  std::mt19937 rng(88);
  struct Run {
    const char* fourcc;
    uint32_t n, block;
  };
  const Run runs[] = {{"DXT1", 1, 8}, {"DXT3", 2, 16}, {"DXT5", 3, 16}};
  std::vector<tesk_bake::testing::PilBlocks> pil;
  std::vector<uint8_t> ours;
  for (const auto& r : runs) {
    // Three blocks by two: unequal sides make swapped rows and columns show. That is 48 bytes for
    // DXT1 and 96 for the others.
    const uint32_t w = 12, h = 8;
    std::string data;
    for (uint32_t i = 0; i < (w / 4) * (h / 4) * r.block; ++i) data.push_back(static_cast<char>(rng()));
    uint32_t c = uint32_t(uint8_t(r.fourcc[0])) | uint32_t(uint8_t(r.fourcc[1])) << 8 |
                 uint32_t(uint8_t(r.fourcc[2])) << 16 | uint32_t(uint8_t(r.fourcc[3])) << 24;
    auto t = load(format_chunk(c, w, h, {data}));
    // Both sides gather their images in the order of the runs, so one comparison at the end covers
    // all three.
    ours.insert(ours.end(), t.pixels.pixels.begin(), t.pixels.pixels.end());
    pil.push_back({r.n, w, h, std::vector<uint8_t>(data.begin(), data.end())});
  }
  // An empty answer means the decoder could not be run, and that fails the test instead of passing
  // it over.
  auto want = tesk_bake::testing::pillow_decode(pil);
  ASSERT_FALSE(want.empty()) << "the Pillow decoder did not run";
  EXPECT_EQ(ours, want);
}

// Python's struct as an independent reader of the pixel formats, over random pixels.
TEST(Swbf2Texture, PixelFormatsMatchPython) {
  const uint32_t codes[] = {20, 21, 22, 23, 24, 25, 26, 28, 30, 50, 51};
  // The process id keeps test processes running at the same time out of each other's folder.
  const std::string dir = (std::filesystem::temp_directory_path() / ("tesk-px-" + std::to_string(getpid()))).string();
  std::filesystem::create_directories(dir);
  std::mt19937 rng(111);
  std::vector<uint8_t> ours;
  {
    // The inner block closes the file, and so writes out its buffer, before the script reads it.
    // Each record is the format code, the byte count and then the pixels.
    std::ofstream in(dir + "/in.bin", std::ios::binary);
    for (uint32_t c : codes) {
      // The script has its own table of pixel sizes, so a wrong `bytes` here would also show, as a
      // different number of pixels.
      auto f = *texture::format_of(c);
      std::string px(16 * 16 * f.bytes, '\0');
      for (auto& b : px) b = static_cast<char>(rng());
      in << u32(c) << u32(static_cast<uint32_t>(px.size())) << px;
      auto t = load(format_chunk(c, 16, 16, {px}));
      ours.insert(ours.end(), t.pixels.pixels.begin(), t.pixels.pixels.end());
    }
  }
  // This stream is a temporary, closed at the end of the statement, so the script is complete when
  // it is run. Its `w` rounds to the nearest 8-bit value: 1 of 31 gives (255 + 15) // 31 = 8, and
  // 1 of 63 gives (255 + 31) // 63 = 4.
  std::ofstream(dir + "/px.py") <<
      "import struct,sys\n"
      "d=open(sys.argv[1]+'/in.bin','rb').read();i=0;o=bytearray()\n"
      "w=lambda v,n:(v*255+((1<<n)-1)//2)//((1<<n)-1)\n"
      "while i<len(d):\n"
      " c,n=struct.unpack_from('<II',d,i);p=d[i+8:i+8+n];i+=8+n\n"
      " step={20:3,21:4,22:4,28:1,50:1}.get(c,2)\n"
      " for k in range(0,n,step):\n"
      "  q=p[k:k+step]\n"
      "  if c in(20,21,22):o+=bytes([q[2],q[1],q[0],q[3] if c==21 else 255])\n"
      "  elif c==28:o+=bytes([255,255,255,q[0]])\n"
      "  elif c==50:o+=bytes([q[0],q[0],q[0],255])\n"
      "  elif c==51:o+=bytes([q[0],q[0],q[0],q[1]])\n"
      "  else:\n"
      "   (v,)=struct.unpack('<H',q)\n"
      "   if c==23:o+=bytes([w(v>>11,5),w((v>>5)&63,6),w(v&31,5),255])\n"
      "   elif c in(24,25):o+=bytes([w((v>>10)&31,5),w((v>>5)&31,5),w(v&31,5),255 if c==24 or v&0x8000 else 0])\n"
      "   else:o+=bytes([w((v>>8)&15,4),w((v>>4)&15,4),w(v&15,4),255 if c==30 else w(v>>12,4)])\n"
      "open(sys.argv[1]+'/out.bin','wb').write(o)\n";
  // A missing interpreter gives a nonzero status as well, so the test fails rather than skips.
  ASSERT_EQ(std::system(("python3 " + dir + "/px.py " + dir).c_str()), 0);
  std::ifstream out(dir + "/out.bin", std::ios::binary);
  // The output is read to its end before the folder is removed.
  std::vector<uint8_t> want{std::istreambuf_iterator<char>(out), std::istreambuf_iterator<char>()};
  std::filesystem::remove_all(dir);
  EXPECT_EQ(ours, want);
}
