#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "bc/bc.h"
#include "core/error.h"
#include "core/pool.h"

extern char** environ;

namespace tesk::bc {
namespace {

// Writes fields into a 16-byte block from bit 0 up.
struct BitWriter {
  uint8_t bytes[16] = {};
  uint32_t pos = 0;
  BitWriter& put(uint64_t v, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i, ++pos)
      if ((v >> i) & 1) bytes[pos / 8] |= uint8_t(1u << (pos % 8));
    return *this;
  }
  std::vector<uint8_t> block() const {
    EXPECT_LE(pos, 128u);
    return {bytes, bytes + 16};
  }
};

std::array<uint8_t, 4> texel(const std::vector<uint8_t>& rgba, uint32_t width, uint32_t x, uint32_t y) {
  const uint8_t* p = rgba.data() + (size_t(y) * width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

using T4 = std::array<uint8_t, 4>;

TEST(BlocksFor, Messages) {
  struct Case {
    Block block;
    uint32_t w, h;
    size_t len;
    const char* message;
  };
  const Case cases[] = {
      {Block::Bc1, 0, 7, 100, "a 0x7 mip has no pixels"},
      {Block::Bc7, 9, 0, 100, "a 9x0 mip has no pixels"},
      {Block::Bc1, 16, 16, 100, "100 bytes for a 16x16 mip needing 128"},
      {Block::Bc7, 5, 3, 31, "31 bytes for a 5x3 mip needing 32"},
  };
  for (const Case& c : cases) {
    try {
      blocks_for(c.block, c.w, c.h, c.len);
      ADD_FAILURE() << c.message;
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), c.message);
    }
  }
  BlockGrid g = blocks_for(Block::Bc1, 1, 1, 8);
  EXPECT_EQ(g.across, 1u);
  EXPECT_EQ(g.bytes_per_block, 8u);
  g = blocks_for(Block::Bc4, 9, 5, 1000);  // longer data is fine
  EXPECT_EQ(g.across, 3u);
  EXPECT_EQ(g.down, 2u);
  EXPECT_EQ(blocks_for(Block::Bc2, 4, 4, 16).bytes_per_block, 16u);
  EXPECT_THROW(decode(Block::Bc3, 8, 8, std::vector<uint8_t>(63)), Error);
  EXPECT_THROW(decode_hdr(4, 4, std::vector<uint8_t>(15)), Error);
}

TEST(Bc1, FourAndThreeColourModes) {
  // c0 = pure red (0xF800) > c1 = pure blue (0x001F): four colours.
  std::vector<uint8_t> four = {0x00, 0xF8, 0x1F, 0x00, 0b11100100, 0, 0, 0};
  auto px = decode(Block::Bc1, 4, 4, four);
  EXPECT_EQ(texel(px, 4, 0, 0), (T4{255, 0, 0, 255}));
  EXPECT_EQ(texel(px, 4, 1, 0), (T4{0, 0, 255, 255}));
  EXPECT_EQ(texel(px, 4, 2, 0), (T4{170, 0, 85, 255}));
  EXPECT_EQ(texel(px, 4, 3, 0), (T4{85, 0, 170, 255}));
  EXPECT_EQ(texel(px, 4, 0, 1), (T4{255, 0, 0, 255}));
  // Swapped endpoints: three colours and transparent black.
  std::vector<uint8_t> three = {0x1F, 0x00, 0x00, 0xF8, 0b11100100, 0, 0, 0};
  px = decode(Block::Bc1, 4, 4, three);
  EXPECT_EQ(texel(px, 4, 0, 0), (T4{0, 0, 255, 255}));
  EXPECT_EQ(texel(px, 4, 2, 0), (T4{127, 0, 127, 255}));
  EXPECT_EQ(texel(px, 4, 3, 0), (T4{0, 0, 0, 0}));
  // A 1x1 image still takes one block and gives one texel.
  EXPECT_EQ(decode(Block::Bc1, 1, 1, four), (std::vector<uint8_t>{255, 0, 0, 255}));
}

TEST(Bc2Bc3, AlphaBlocks) {
  // BC2: explicit 4-bit alpha; colour always four-colour (here c0 < c1, still no black).
  std::vector<uint8_t> bc2 = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE,
                              0x1F, 0x00, 0x00, 0xF8, 0xFF, 0xFF, 0xFF, 0xFF};
  auto px = decode(Block::Bc2, 4, 4, bc2);
  for (uint32_t i = 0; i < 16; ++i) {
    T4 t = texel(px, 4, i % 4, i / 4);
    EXPECT_EQ(t[3], i * 17) << i;
    EXPECT_EQ(t[0], 170) << i;  // (255 + 2 * 0) / 3 ... index 3 = (c0 + 2 c1) / 3
    EXPECT_EQ(t[2], 85) << i;
  }
  // BC3, alpha a0 = 200 > a1 = 10: eight values; indices 0, 1, 2, 7 on the first row.
  std::vector<uint8_t> bc3 = {200, 10, 0, 0, 0, 0, 0, 0, 0x00, 0xF8, 0x00, 0xF8, 0, 0, 0, 0};
  uint64_t idx = 0 | 1 << 3 | 2 << 6 | 7 << 9;
  for (int i = 0; i < 6; ++i) bc3[2 + i] = uint8_t(idx >> (8 * i));
  px = decode(Block::Bc3, 4, 4, bc3);
  EXPECT_EQ(texel(px, 4, 0, 0), (T4{255, 0, 0, 200}));
  EXPECT_EQ(texel(px, 4, 1, 0)[3], 10);
  EXPECT_EQ(texel(px, 4, 2, 0)[3], (6 * 200 + 10) / 7);
  EXPECT_EQ(texel(px, 4, 3, 0)[3], (200 + 6 * 10) / 7);
  // a0 <= a1: six values, then 0 and 255 for indices 6 and 7.
  bc3[0] = 10;
  bc3[1] = 200;
  idx = 6 | 7 << 3 | 2 << 6;
  for (int i = 0; i < 6; ++i) bc3[2 + i] = uint8_t(idx >> (8 * i));
  px = decode(Block::Bc3, 4, 4, bc3);
  EXPECT_EQ(texel(px, 4, 0, 0)[3], 0);
  EXPECT_EQ(texel(px, 4, 1, 0)[3], 255);
  EXPECT_EQ(texel(px, 4, 2, 0)[3], (4 * 10 + 200) / 5);
}

TEST(Bc4Bc5, ChannelsSpread) {
  std::vector<uint8_t> bc4 = {90, 30, 0, 0, 0, 0, 0, 0};
  bc4[2] = 1;  // texel 0 index 1
  auto px = decode(Block::Bc4, 4, 4, bc4);
  EXPECT_EQ(texel(px, 4, 0, 0), (T4{30, 30, 30, 255}));
  EXPECT_EQ(texel(px, 4, 1, 0), (T4{90, 90, 90, 255}));
  std::vector<uint8_t> bc5 = {40, 40, 0, 0, 0, 0, 0, 0, 220, 0, 0, 0, 0, 0, 0, 0};
  px = decode(Block::Bc5, 4, 4, bc5);
  for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(texel(px, 4, i % 4, i / 4), (T4{40, 220, 255, 255}));
}

// BC7 block builders: mode bit, then the fields of each mode in stream order.
std::vector<uint8_t> bc7_mode6(uint32_t e0, uint32_t e1, uint32_t p0, uint32_t p1, const uint32_t idx[16]) {
  BitWriter w;
  w.put(1u << 6, 7);
  for (int ch = 0; ch < 4; ++ch) w.put(e0, 7).put(e1, 7);
  w.put(p0, 1).put(p1, 1);
  for (int t = 0; t < 16; ++t) w.put(idx[t], t == 0 ? 3 : 4);
  return w.block();
}

TEST(Bc7, SingleSubsetWeights) {
  uint32_t idx[16] = {0, 15, 8, 1, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7};
  auto px = decode(Block::Bc7, 4, 4, bc7_mode6(0, 127, 0, 1, idx));
  EXPECT_EQ(texel(px, 4, 0, 0), (T4{0, 0, 0, 0}));
  EXPECT_EQ(texel(px, 4, 1, 0), (T4{255, 255, 255, 255}));
  EXPECT_EQ(texel(px, 4, 2, 0)[0], (34 * 255 + 32) >> 6);
  EXPECT_EQ(texel(px, 4, 3, 0)[1], (4 * 255 + 32) >> 6);
  EXPECT_EQ(texel(px, 4, 0, 1)[2], (17 * 255 + 32) >> 6);
  EXPECT_EQ(texel(px, 4, 3, 3)[3], (30 * 255 + 32) >> 6);
}

TEST(Bc7, PartitionedModesTakeEachSubsetsEndpoint) {
  // Mode 0 (three subsets, 4-bit colour, per-endpoint P bits), partition 0, all
  // indices 0: every texel gets endpoint 0 of its subset.
  BitWriter w;
  w.put(1, 1).put(0, 4);
  const uint32_t red[6] = {15, 0, 0, 0, 0, 0}, green[6] = {0, 0, 15, 0, 0, 0}, blue[6] = {0, 0, 0, 0, 15, 0};
  for (uint32_t v : red) w.put(v, 4);
  for (uint32_t v : green) w.put(v, 4);
  for (uint32_t v : blue) w.put(v, 4);
  w.put(0b010101, 6);  // P bits of endpoint 0 of each subset set
  auto px = decode(Block::Bc7, 4, 4, w.block());
  const uint8_t rows[4][4] = {{0, 0, 1, 1}, {0, 0, 1, 1}, {0, 2, 2, 1}, {2, 2, 2, 2}};
  const T4 colour[3] = {{255, 8, 8, 255}, {8, 255, 8, 255}, {8, 8, 255, 255}};
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 0; x < 4; ++x) EXPECT_EQ(texel(px, 4, x, y), colour[rows[y][x]]) << x << "," << y;

  // Mode 7 (two subsets, RGBA 5-bit), partition 13 (top half subset 0), alpha differs.
  BitWriter m7;
  m7.put(1u << 7, 8).put(13, 6);
  for (int ch = 0; ch < 3; ++ch) m7.put(31, 5).put(0, 5).put(0, 5).put(0, 5);
  m7.put(31, 5).put(0, 5).put(8, 5).put(0, 5);
  m7.put(0b0101, 4);
  px = decode(Block::Bc7, 4, 4, m7.block());
  EXPECT_EQ(texel(px, 4, 3, 1), (T4{255, 255, 255, 255}));
  EXPECT_EQ(texel(px, 4, 0, 2), (T4{4, 4, 4, 69}));
}

TEST(Bc7, SeparateAlphaRotationAndReservedMode) {
  // Mode 5: rotation 1 swaps red and alpha after interpolation.
  BitWriter w;
  w.put(1u << 5, 6).put(1, 2);
  w.put(127, 7).put(127, 7).put(0, 7).put(0, 7).put(64, 7).put(64, 7);  // r, g, b
  w.put(10, 8).put(10, 8);                                                  // a
  auto px = decode(Block::Bc7, 4, 4, w.block());
  EXPECT_EQ(texel(px, 4, 0, 0), (T4{10, 0, 129, 255}));
  // Mode 4 with the index selection bit: colour takes the 3-bit indices.
  BitWriter m4;
  m4.put(1u << 4, 5).put(0, 2).put(1, 1);
  for (int ch = 0; ch < 3; ++ch) m4.put(0, 5).put(31, 5);
  m4.put(63, 6).put(0, 6);
  for (int t = 0; t < 16; ++t) m4.put(t == 1 ? 3 : 0, t == 0 ? 1 : 2);  // 2-bit set: alpha
  for (int t = 0; t < 16; ++t) m4.put(t == 1 ? 7 : 0, t == 0 ? 2 : 3);  // 3-bit set: colour
  px = decode(Block::Bc7, 4, 4, m4.block());
  EXPECT_EQ(texel(px, 4, 0, 0), (T4{0, 0, 0, 255}));
  EXPECT_EQ(texel(px, 4, 1, 0), (T4{255, 255, 255, 0}));
  // A first byte of zero names no mode: transparent black.
  px = decode(Block::Bc7, 4, 4, std::vector<uint8_t>(16, 0));
  EXPECT_EQ(px, std::vector<uint8_t>(64, 0));
}

TEST(Bc7, FiveByThreeCropsThePaddedBuffer) {
  // Two blocks: a gradient block then a block of mode 6 all-white.
  uint32_t ramp[16];
  for (uint32_t t = 0; t < 16; ++t) ramp[t] = t;
  ramp[0] = 0;
  auto a = bc7_mode6(0, 127, 0, 1, ramp);
  uint32_t ones[16] = {};
  auto b = bc7_mode6(127, 127, 1, 1, ones);
  std::vector<uint8_t> data = a;
  data.insert(data.end(), b.begin(), b.end());
  auto full = decode(Block::Bc7, 8, 4, data);
  auto px = decode(Block::Bc7, 5, 3, data);
  ASSERT_EQ(px.size(), 5u * 3 * 4);
  for (uint32_t y = 0; y < 3; ++y)
    for (uint32_t x = 0; x < 5; ++x) EXPECT_EQ(texel(px, 5, x, y), texel(full, 8, x, y)) << x << "," << y;
  EXPECT_EQ(texel(px, 5, 4, 2), (T4{255, 255, 255, 255}));
  EXPECT_EQ(texel(px, 5, 3, 2), texel(full, 8, 3, 2));
}

// Mode 14 (16-bit endpoints, 4-bit deltas): one colour everywhere.
std::vector<uint8_t> bc6_mode14(uint32_t r, uint32_t g, uint32_t b) {
  BitWriter w;
  w.put(0x0F, 5).put(r & 1023, 10).put(g & 1023, 10).put(b & 1023, 10);
  const uint32_t c[3] = {r, g, b};
  for (uint32_t v : c) {
    w.put(0, 4);
    for (int bit = 15; bit >= 10; --bit) w.put((v >> bit) & 1, 1);
  }
  return w.block();
}

TEST(Bc6h, OverOneClampsInBytesNotInFloats) {
  // 33826 * 31 >> 6 = 0x4000, the half float 2.0; 0x3C00 (1.0) and 0x3800 (0.5) likewise.
  auto blk = bc6_mode14(33826, 31711, 29597);
  auto f = decode_hdr(4, 4, blk);
  ASSERT_EQ(f.size(), 48u);
  EXPECT_EQ(f[0], 2.0f);
  EXPECT_EQ(f[1], 1.0f);
  EXPECT_EQ(f[2], 0.5f);
  auto px = decode(Block::Bc6h, 4, 4, blk);
  // 0.5 through the sRGB curve: 1.055 * 0.5^(1/2.4) - 0.055 = 0.7354 -> 187.5 -> 188.
  EXPECT_EQ(texel(px, 4, 2, 3), (T4{255, 255, 188, 255}));
}

TEST(Bc6h, ModeClasses) {
  // Mode 11 (one region, 10-bit endpoints stored whole): index 15 on texel 5 takes e1.
  BitWriter w;
  w.put(0x03, 5).put(1023, 10).put(0, 10).put(0, 10).put(0, 10).put(1023, 10).put(0, 10);
  for (int t = 0; t < 16; ++t) w.put(t == 5 ? 15 : 0, t == 0 ? 3 : 4);
  auto f = decode_hdr(4, 4, w.block());
  EXPECT_EQ(f[0], 65504.0f);  // 0xFFFF unquantized, 0x7BFF as a half
  EXPECT_EQ(f[1], 0.0f);
  EXPECT_EQ(f[5 * 3 + 0], 0.0f);
  EXPECT_EQ(f[5 * 3 + 1], 65504.0f);

  // Mode 10 (two regions, 6-bit endpoints whole), partition 13: the bottom half is
  // region 1, whose e0 is rw..bw = y.
  BitWriter m10;
  m10.put(0x1E, 5).put(63, 6).put(0, 1).put(0, 1).put(0, 1).put(0, 1);  // rw, gz4, bz0, bz1, by4
  m10.put(0, 6).put(0, 1).put(0, 1).put(0, 1).put(0, 1);                // gw, gy5, by5, bz2, gy4
  m10.put(0, 6).put(0, 1).put(0, 1).put(0, 1).put(0, 1);                // bw, gz5, bz3, bz5, bz4
  m10.put(0, 6).put(0, 4).put(0, 6).put(0, 4).put(0, 6).put(0, 4);      // rx, gy, gx, gz, bx, by
  m10.put(0, 6).put(0, 6).put(13, 5);                                   // ry, rz, d
  f = decode_hdr(4, 4, m10.block());
  EXPECT_EQ(f[0], 65504.0f);   // region 0 e0 red = 63 -> 0xFFFF
  EXPECT_EQ(f[8 * 3], 0.0f);   // region 1 e0 red = ry = 0
  EXPECT_EQ(f[15 * 3], 0.0f);

  // Mode 1 (two regions, 10-bit base, 5-bit signed deltas): region 1 e0 = w + ry with
  // ry = -1 (0b11111) wraps inside 10 bits.
  BitWriter m1;
  m1.put(0, 2).put(0, 1).put(0, 1).put(0, 1).put(0, 10).put(0, 10).put(0, 10);
  m1.put(0, 5).put(0, 1).put(0, 4).put(0, 5).put(0, 1).put(0, 4).put(0, 5).put(0, 1).put(0, 4);
  m1.put(31, 5).put(0, 1).put(0, 5).put(0, 1).put(13, 5);  // ry, bz2, rz, bz3, d
  f = decode_hdr(4, 4, m1.block());
  EXPECT_EQ(f[0], 0.0f);
  EXPECT_EQ(f[12 * 3], 65504.0f);  // (0 - 1) & 1023 = 1023, the top value
  // Reserved mode codes decode as black.
  BitWriter bad;
  bad.put(0x13, 5);
  EXPECT_EQ(decode_hdr(4, 4, bad.block()), std::vector<float>(48, 0.0f));
}

TEST(Decode, SameBytesAtAnyThreadCount) {
  std::mt19937 rng(7);
  std::vector<uint8_t> data(16 * 40 * 40);
  for (auto& b : data) b = uint8_t(rng());
  pool::set_threads(1);
  auto one = decode(Block::Bc7, 157, 160, data);
  pool::set_threads(4);
  auto four = decode(Block::Bc7, 157, 160, data);
  pool::set_threads(0);
  EXPECT_EQ(one, four);
}

// ---- Against Pillow's decoder ---------------------------------------------------

const char* PYTHON = "/usr/bin/python3";

bool have_pil() {
  if (access(PYTHON, X_OK) != 0) return false;
  pid_t pid;
  char* argv[] = {const_cast<char*>(PYTHON), const_cast<char*>("-c"), const_cast<char*>("import PIL.Image"), nullptr};
  if (posix_spawn(&pid, PYTHON, nullptr, nullptr, argv, environ) != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct Sample {
  uint32_t n;  // Pillow's BCn number
  uint32_t w, h;
  std::vector<uint8_t> data;
};

std::vector<uint8_t> run_pil(const std::vector<Sample>& samples) {
  auto dir = std::filesystem::temp_directory_path();
  auto in = dir / fmt::format("tesk_bc_in_{}.bin", getpid());
  auto out = dir / fmt::format("tesk_bc_out_{}.bin", getpid());
  {
    std::ofstream f(in, std::ios::binary);
    for (const Sample& s : samples) {
      uint32_t head[4] = {s.n, s.w, s.h, uint32_t(s.data.size())};
      f.write(reinterpret_cast<const char*>(head), 16);
      f.write(reinterpret_cast<const char*>(s.data.data()), std::streamsize(s.data.size()));
    }
  }
  std::string script = std::string(TESK_SOURCE_TESTS) + "/bc/pil_decode.py";
  std::string a1 = in.string(), a2 = out.string();
  char* argv[] = {const_cast<char*>(PYTHON), script.data(), a1.data(), a2.data(), nullptr};
  pid_t pid;
  EXPECT_EQ(posix_spawn(&pid, PYTHON, nullptr, nullptr, argv, environ), 0);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::ifstream f(out, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::filesystem::remove(in);
  std::filesystem::remove(out);
  return bytes;
}

// Random blocks whose mode field is drawn evenly over the format's valid modes, so that
// every mode is covered, not just the ones random bits favour.
std::vector<uint8_t> random_blocks(Block block, size_t count, std::mt19937& rng) {
  size_t bpb = (block == Block::Bc1 || block == Block::Bc4) ? 8 : 16;
  std::vector<uint8_t> data(count * bpb);
  for (auto& b : data) b = uint8_t(rng());
  static const uint8_t BC6_CODES[14] = {0x00, 0x01, 0x02, 0x06, 0x0A, 0x0E, 0x12,
                                        0x16, 0x1A, 0x1E, 0x03, 0x07, 0x0B, 0x0F};
  for (size_t i = 0; i < count; ++i) {
    uint8_t* p = data.data() + i * bpb;
    if (block == Block::Bc7) {
      uint32_t mode = rng() % 8;
      p[0] = uint8_t((p[0] & ~((2u << mode) - 1)) | (1u << mode));
    } else if (block == Block::Bc6h) {
      uint8_t code = BC6_CODES[rng() % 14];
      if (code < 2)
        p[0] = uint8_t((p[0] & ~3u) | code);
      else
        p[0] = uint8_t((p[0] & ~31u) | code);
    } else if (block == Block::Bc1 && i % 2) {
      std::swap(p[0], p[2]);  // mix both colour modes
      std::swap(p[1], p[3]);
    }
  }
  return data;
}

// The vector decoders against the scalar ones, block by block over every mode, and
// whole images whose edges cut through blocks (the edge blocks take another route).
TEST(Decode, FastPathMatchesScalar) {
  const Block kinds[] = {Block::Bc1, Block::Bc2, Block::Bc3, Block::Bc4, Block::Bc5, Block::Bc6h, Block::Bc7};
  std::mt19937 rng(99);
  for (Block block : kinds) {
    const size_t bpb = (block == Block::Bc1 || block == Block::Bc4) ? 8 : 16;
    std::vector<uint8_t> data = random_blocks(block, 8192, rng);
    // Equal and swapped endpoints: BC1's two colour modes meet at c0 == c1, the channel
    // blocks' two palettes at a0 == a1; and the reserved modes of BC6H and BC7.
    for (size_t i = 0; i < 8192; i += 5) {
      uint8_t* p = data.data() + i * bpb;
      if (block == Block::Bc1) {
        p[2] = p[0], p[3] = p[1];
      } else if (block == Block::Bc2 || block == Block::Bc3) {
        p[10] = p[8], p[11] = p[9];
        if (block == Block::Bc3) p[1] = p[0];
      } else if (block == Block::Bc4 || block == Block::Bc5) {
        p[1] = p[0];
        if (block == Block::Bc5) std::swap(p[8], p[9]);
      } else if (i % 3 == 0) {
        p[0] = block == Block::Bc7 ? 0 : uint8_t((p[0] & ~31u) | 0x13);  // reserved modes
      }
    }
    size_t bad = 0;
    for (size_t i = 0; i < 8192; ++i) {
      uint8_t fast[64], plain[64];
      decode_block(block, data.data() + i * bpb, fast);
      decode_block_scalar(block, data.data() + i * bpb, plain);
      if (std::memcmp(fast, plain, 64) != 0 && bad++ < 3)
        ADD_FAILURE() << "kind " << int(block) << " block " << i;
    }
    EXPECT_EQ(bad, 0u) << "kind " << int(block);

    for (auto [w, h] : {std::pair<uint32_t, uint32_t>{64, 64}, {37, 29}, {3, 2}, {129, 4}}) {
      const uint32_t across = (w + 3) / 4, down = (h + 3) / 4;
      std::vector<uint8_t> want(size_t(w) * h * 4);
      for (uint32_t by = 0; by < down; ++by)
        for (uint32_t bx = 0; bx < across; ++bx) {
          uint8_t px[64];
          decode_block_scalar(block, data.data() + (size_t(by) * across + bx) * bpb, px);
          for (uint32_t y = 0; y < 4 && by * 4 + y < h; ++y)
            for (uint32_t x = 0; x < 4 && bx * 4 + x < w; ++x)
              std::memcpy(&want[((size_t(by) * 4 + y) * w + bx * 4 + x) * 4], px + (y * 4 + x) * 4, 4);
        }
      EXPECT_EQ(decode(block, w, h, data), want) << "kind " << int(block) << " " << w << "x" << h;
    }
  }
}

// The decoders that keep a copy of the blocks they read against a plain decode and a
// plain copy: every kind (BC1 to BC3 through the vector decoders' own copying loop, the
// others copying each run first), both routes, sizes whose edges cut through blocks,
// and data longer than the mip. The copy is pre-filled, so a byte left unwritten shows.
TEST(Decode, KeepingMatchesDecodeAndACopy) {
  const Block kinds[] = {Block::Bc1, Block::Bc2, Block::Bc3, Block::Bc4, Block::Bc5, Block::Bc6h, Block::Bc7};
  const std::pair<uint32_t, uint32_t> sizes[] = {{1, 1}, {4, 4}, {6, 3}, {5, 9}, {37, 29}, {129, 4}, {8, 13}, {1024, 1024}};
  using Keep = std::vector<uint8_t> (*)(Block, uint32_t, uint32_t, std::span<const uint8_t>, std::span<uint8_t>);
  const std::pair<const char*, Keep> routes[] = {{"fast", decode_keeping}, {"scalar", decode_keeping_scalar}};
  std::mt19937 rng(41);
  for (Block block : kinds)
    for (auto [w, h] : sizes) {
      if (w == 1024 && block != Block::Bc1 && block != Block::Bc3) continue;
      const size_t bpb = (block == Block::Bc1 || block == Block::Bc4) ? 8 : 16;
      const size_t needed = size_t((w + 3) / 4) * ((h + 3) / 4) * bpb;
      std::vector<uint8_t> data = random_blocks(block, needed / bpb + 3, rng);  // 3 blocks past the mip
      const std::vector<uint8_t> want = decode(block, w, h, data);
      for (auto [route, keep] : routes) {
        SCOPED_TRACE(testing::Message() << "kind " << int(block) << " " << w << "x" << h << " " << route);
        std::vector<uint8_t> kept(needed, 0xA5);
        EXPECT_EQ(keep(block, w, h, data, kept), want);
        EXPECT_TRUE(std::equal(kept.begin(), kept.end(), data.begin()));
      }
    }
  // The same refusals as the plain decode, and a copy of the wrong length is refused.
  const std::vector<uint8_t> short_data(31, 0);
  std::vector<uint8_t> kept(32);
  std::string plain, keeping;
  try {
    decode(Block::Bc3, 6, 3, short_data);
  } catch (const Error& e) {
    plain = e.message();
  }
  try {
    decode_keeping(Block::Bc3, 6, 3, short_data, kept);
  } catch (const Error& e) {
    keeping = e.message();
  }
  EXPECT_EQ(plain, "31 bytes for a 6x3 mip needing 32");
  EXPECT_EQ(keeping, plain);
  for (size_t n : {31, 33}) {
    std::vector<uint8_t> wrong(n);
    try {
      decode_keeping(Block::Bc3, 6, 3, std::vector<uint8_t>(32), wrong);
      ADD_FAILURE() << "a copy of " << n << " bytes was taken";
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), fmt::format("{} bytes of room for the 32 bytes of a 6x3 mip's blocks", n));
    }
  }
}

TEST(BcAgainstPillow, RandomBlocks) {
  if (!have_pil()) GTEST_SKIP() << "Debian's python3-pil is not installed (/usr/bin/python3 cannot import PIL)";
  struct Format {
    Block block;
    uint32_t n;
    uint32_t channels;  // Pillow's output channels
  };
  const Format formats[] = {
      {Block::Bc1, 1, 4}, {Block::Bc2, 2, 4}, {Block::Bc3, 3, 4}, {Block::Bc4, 4, 1},
      {Block::Bc5, 5, 3}, {Block::Bc6h, 6, 3}, {Block::Bc7, 7, 4},
  };
  std::mt19937 rng(2024);
  const uint32_t W = 64, H = 64;  // 256 blocks per format
  std::vector<Sample> samples;
  for (const Format& f : formats) samples.push_back({f.n, W, H, random_blocks(f.block, (W / 4) * (H / 4), rng)});
  auto pil = run_pil(samples);
  size_t at = 0;
  for (size_t k = 0; k < samples.size(); ++k) {
    const Format& f = formats[k];
    auto ours = decode(f.block, W, H, samples[k].data);
    std::vector<float> hdr;
    if (f.block == Block::Bc6h) hdr = decode_hdr(W, H, samples[k].data);
    size_t len = size_t(W) * H * f.channels;
    ASSERT_LE(at + len, pil.size());
    size_t bad = 0;
    for (size_t i = 0; i < size_t(W) * H; ++i) {
      for (uint32_t ch = 0; ch < f.channels; ++ch) {
        uint8_t theirs = pil[at + i * f.channels + ch];
        uint8_t mine = ours[i * 4 + ch];
        if (f.block == Block::Bc6h) {
          // Pillow writes BC6H linearly, clamped and truncated, so our floats are
          // checked rather than our sRGB bytes. It also interpolates endpoints without
          // the rounding term, which can leave its half float one step lower.
          float h = hdr[i * 3 + ch];
          int hi = int(std::clamp(h, 0.0f, 1.0f) * 255.0f);
          int lo = int(std::clamp(h - h * 0x1p-10f - 0x1p-24f, 0.0f, 1.0f) * 255.0f);
          if ((theirs < lo || theirs > hi) && bad++ < 5)
            ADD_FAILURE() << "BC6H texel " << i % W << "," << i / W << " ch " << ch << ": ours " << h
                          << " pillow " << int(theirs);
          continue;
        }
        if (f.block == Block::Bc5 && ch == 2) continue;  // Pillow leaves blue at 0
        if (theirs != mine && bad++ < 5) {
          size_t x = i % W, y = i / W;
          size_t blk = (y / 4) * (W / 4) + x / 4;
          ADD_FAILURE() << "format " << f.n << " texel " << x << "," << y << " ch " << ch << ": ours "
                        << int(mine) << " pillow " << int(theirs) << " block byte0 "
                        << int(samples[k].data[blk * (f.block == Block::Bc1 || f.block == Block::Bc4 ? 8 : 16)]);
        }
      }
    }
    EXPECT_EQ(bad, 0u) << "format " << f.n;
    at += len;
  }
  EXPECT_EQ(at, pil.size());
}

}  // namespace
}  // namespace tesk::bc
