/*
 * Checks the DDS reader from raw header bytes to decoded RGBA. DdsFile builds files in memory,
 * random_bytes and blocks_of fill them with repeatable payloads, and error_of turns a thrown
 * tesk::Error into text that the tables can compare. The tests follow the reader's stages: parse
 * or from_desc yields a Dds, decode turns its first mip into pixels, and loaded also keeps
 * block-compressed mips as a source. The last test sends a batch of files through Pillow and
 * compares pixels channel by channel. Fixed seeds make a failure repeat.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "core/error.h"
#include "images/bcdecode/bcdecode.h"
#include "images/bcenc/bcenc.h"
#include "images/dds/dds.h"
#include "support/pillow.h"

namespace tesk_bake::dds {
namespace {

using tesk::bc::Block;

// A DDS writer: legacy header, or the extended one when `dxgi` is set.
struct DdsFile {
  uint32_t width = 4, height = 4, mips = 1;
  const char* fourcc = "DXT1";
  uint32_t flags = 0x4;  // fourcc
  uint32_t bits = 0, masks[4] = {};
  // Signed and 64 bits wide, so that -1 can mean "legacy header" while 0 and up select the
  // extended one.
  int64_t dxgi = -1;
  uint32_t array = 1;
  std::vector<uint8_t> data;

  std::vector<uint8_t> bytes() const {
    // The extended header adds 20 bytes to the 128 of the legacy one. The buffer starts zeroed, so
    // header fields not written below read as 0.
    std::vector<uint8_t> b(dxgi >= 0 ? 148 : 128, 0);
    auto put = [&](size_t at, uint32_t v) {
      // Writes the value lowest byte first, as DDS stores it, whatever the byte order of the host:
      // 0x20000 becomes 00 00 02 00.
      for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
    };
    std::memcpy(b.data(), "DDS ", 4);
    put(4, 124);
    put(8, 0x1007 | (mips > 1 ? 0x20000 : 0));
    put(12, height);
    put(16, width);
    put(28, mips);
    put(76, 32);
    put(80, flags);
    // Copies exactly four bytes, so fourcc must point at four readable ones. That is why the
    // uncompressed cases pass four explicit zeros instead of an empty string.
    std::memcpy(b.data() + 84, dxgi >= 0 ? "DX10" : fourcc, 4);
    put(88, bits);
    for (int i = 0; i < 4; ++i) put(92 + 4 * i, masks[i]);
    put(108, 0x1000);
    if (dxgi >= 0) {
      put(128, uint32_t(dxgi));
      put(132, 3);
      put(140, array);
    }
    b.insert(b.end(), data.begin(), data.end());
    return b;
  }
};

// Returns the message of a tesk::Error, or an empty string when the call succeeds, so a table row
// can expect success by giving "". Another exception type passes through and fails the test by
// itself.
std::string error_of(auto&& f) {
  try {
    f();
  } catch (const tesk::Error& e) {
    return e.message();
  }
  return "";
}

// The standard fixes the output of mt19937 for a given seed, so the same bytes come back on each
// platform and run. The cast keeps the low byte of each 32-bit draw.
std::vector<uint8_t> random_bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = uint8_t(rng());
  return v;
}

// Block data that decodes the same everywhere: our own encoders' output.
std::vector<uint8_t> blocks_of(Block b, uint32_t w, uint32_t h, uint32_t seed) {
  auto rgba = random_bytes(size_t(w) * h * 4, seed);
  // Coarsens the noise to steps of 32 and adds a small ramp shared by the four channels of a
  // texel. A byte of 200 in texel 20 becomes 192 + 3 = 195; the largest result is 224 + 16 = 240,
  // so nothing wraps.
  for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = uint8_t((rgba[i] / 32) * 32 + (i / 4) % 17);
  if (b == Block::Bc4) {
    std::vector<uint8_t> r(size_t(w) * h);
    // BC4 carries one channel, so only the red byte of each texel goes to the encoder.
    for (size_t i = 0; i < r.size(); ++i) r[i] = rgba[i * 4];
    return bcenc::bc4(r, w, h);
  }
  if (b == Block::Bc5) {
    std::vector<uint8_t> rg(size_t(w) * h * 2);
    // Packs red and green side by side: output byte 5 is the green of texel 2, read from rgba[9].
    for (size_t i = 0; i < rg.size(); ++i) rg[i] = rgba[(i / 2) * 4 + i % 2];
    return bcenc::bc5(rg, w, h);
  }
  if (b == Block::Bc7) return bcenc::bc7(rgba, w, h, true);
  // BC1 and BC3: random blocks are valid.
  size_t n = size_t((w + 3) / 4) * ((h + 3) / 4) * (b == Block::Bc1 ? 8 : 16);
  // Partial blocks count as whole ones. A 12x8 image has 3 x 2 = 6 blocks, which is 48 bytes for
  // BC1 and 96 for BC3; a 2x2 image still needs one full block.
  return random_bytes(n, seed);
}

// Each row changes one aspect of a valid file and gives the exact message, with "" for a file that
// must be accepted. The full text is compared, so rewording an error in the reader means editing
// this table.
TEST(DdsParse, Refusals) {
  DdsFile ok;
  // Eight bytes are the single BC1 block of a 4x4 image, the least data with which the default
  // file parses.
  ok.data.resize(8);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* error;
  };
  auto with = [&](auto f) {
    // Edits a copy, so one row's change cannot leak into the next.
    DdsFile d = ok;
    f(d);
    return d.bytes();
  };
  // The rows also fix the order of the checks. A width of 32769 comes with just eight data bytes,
  // yet the size is what the error names, and an array of six layers is refused for its count
  // although only one layer is present. "cut first mip" is one byte short of the single block.
  Case cases[] = {
      {"short", std::vector<uint8_t>(127, 0), "not a DDS file"},
      {"magic", with([](DdsFile& d) { d.fourcc = "DXT1"; }), ""},
      {"17 mips", with([](DdsFile& d) { d.mips = 17; }), "DDS of 4x4 with 17 mips"},
      {"too wide", with([](DdsFile& d) { d.width = 32769; }), "DDS of 32769x4 with 1 mips"},
      {"zero high", with([](DdsFile& d) { d.height = 0; }), "DDS of 4x0 with 1 mips"},
      {"DXT3", with([](DdsFile& d) { d.fourcc = "DXT3"; }), "DXT3 is not decoded"},
      {"DXT2", with([](DdsFile& d) { d.fourcc = "DXT2"; }), "DDS fourcc \"DXT2\" is not decoded"},
      {"DXT4", with([](DdsFile& d) { d.fourcc = "DXT4"; }), "DDS fourcc \"DXT4\" is not decoded"},
      {"array of 6", with([](DdsFile& d) { d.dxgi = 71, d.array = 6; }), "DDS array of 6 layers"},
      {"array of 0", with([](DdsFile& d) { d.dxgi = 71, d.array = 0; }), ""},
      {"DXGI 89", with([](DdsFile& d) { d.dxgi = 89; }), "DXGI format 89 is not decoded"},
      {"DXGI 92", with([](DdsFile& d) { d.dxgi = 92; }), "DXGI format 92 is not decoded"},
      {"DXGI 93", with([](DdsFile& d) { d.dxgi = 93; }), "DXGI format 93 is not decoded"},
      {"BC4 SNORM", with([](DdsFile& d) { d.dxgi = 81; }), "DXGI format 81 is not decoded"},
      {"BC5 SNORM", with([](DdsFile& d) { d.dxgi = 84; }), "DXGI format 84 is not decoded"},
      {"BC6H SF16", with([](DdsFile& d) { d.dxgi = 96; }), "DXGI format 96 is not decoded"},
      {"cut first mip", with([](DdsFile& d) { d.data.resize(7); }), "DDS holds no complete mip level"},
      {"24-bit RGB", with([](DdsFile& d) { d.fourcc = "\0\0\0\0", d.flags = 0x40, d.bits = 24, d.masks[0] = 0xFF0000, d.masks[1] = 0xFF00, d.masks[2] = 0xFF; }),
       "DDS RGB of 24 bits with masks 0xff0000, 0xff00, 0xff is not decoded"},
      {"16-bit RGB", with([](DdsFile& d) { d.fourcc = "\0\0\0\0", d.flags = 0x40, d.bits = 16, d.masks[0] = 0xF800, d.masks[1] = 0x7E0, d.masks[2] = 0x1F; }),
       "DDS RGB of 16 bits with masks 0xf800, 0x7e0, 0x1f is not decoded"},
  };
  {
    DdsFile d = ok;
    d.dxgi = 71;
    auto b = d.bytes();
    // One byte less than the legacy header: the length is refused even though the DX10 tag at
    // offset 84 is still inside the buffer.
    b.resize(127);
    EXPECT_EQ(error_of([&] { parse(b); }), "not a DDS file");
    // Growing back to 128 adds one zero byte. The base header is now complete, but the 20 bytes
    // that must follow a DX10 tag are absent, which is a different error.
    b.resize(128);
    std::memcpy(b.data() + 84, "DX10", 4);
    EXPECT_EQ(error_of([&] { parse(b); }), "truncated DX10 header");
  }
  for (const Case& c : cases) EXPECT_EQ(error_of([&] { parse(c.bytes); }), c.error) << c.name;
}

// The number of mips kept is the smallest of three: the declared count, the length of the chain
// down to 1x1, and the complete mips present in the data. The files use the default DXT1, so a
// block is 8 bytes.
TEST(DdsParse, MipChains) {
  struct Case {
    uint32_t w, h, declared;
    size_t data_mips;  // complete mips of data present
    size_t extra;      // bytes after them
    size_t want;
  } cases[] = {
      {64, 64, 10, 3, 5, 3},  // a partial fourth mip is ignored
      {1, 1, 5, 5, 0, 1},     // the chain ends at 1x1
      {8, 8, 0, 1, 0, 1},     // 0 counts as 1
      {5, 3, 2, 2, 0, 2},
      {8, 8, 16, 4, 100, 4},
  };
  for (const Case& c : cases) {
    DdsFile d;
    d.width = c.w, d.height = c.h, d.mips = c.declared;
    uint32_t w = c.w, h = c.h;
    std::vector<size_t> sizes;
    // Works out the expected byte size of each mip independently of the reader. For 64x64 these
    // are 2048, 512 and 128; the next mip would need 32 bytes, and the 5 extra ones do not fill
    // it. A side that reaches 1 stays there, so 5x3 is followed by 2x1.
    for (size_t m = 0; m < c.data_mips; ++m) {
      sizes.push_back(size_t((w + 3) / 4) * ((h + 3) / 4) * 8);
      w = std::max(1u, w / 2), h = std::max(1u, h / 2);
    }
    size_t total = c.extra;
    for (size_t s : sizes) total += s;
    d.data = random_bytes(total, 1);
    Dds out = parse(d.bytes());
    // Stops the test on a wrong count, because the loop below indexes out.mips up to the wanted
    // number.
    ASSERT_EQ(out.mips.size(), c.want) << c.w << "x" << c.h;
    for (size_t m = 0; m < c.want; ++m) EXPECT_EQ(out.mips[m].size(), sizes[m]);
  }
}

// from_desc takes a size, a DXGI number and the mips directly, without a header, so it has to
// repeat the size and format checks and measure mip 0 itself.
TEST(DdsFromDesc, Cases) {
  EXPECT_EQ(error_of([] { from_desc(4, 4, 71, {}); }), "texture holds no mip level");
  // The one mip given here is empty. The size, and in the next line the format, must be refused
  // before the missing bytes are noticed.
  EXPECT_EQ(error_of([] { from_desc(0, 4, 71, {{}}); }), "texture of 0x4");
  EXPECT_EQ(error_of([] { from_desc(4, 4, 5, {{}}); }), "DXGI format 5 is not decoded");
  // 5x3 rounds up to 2 x 1 blocks of 8 bytes, so 16 are needed and 15 fail.
  EXPECT_EQ(error_of([] { from_desc(5, 3, 71, {std::vector<uint8_t>(15)}); }),
            "mip 0 of a 5x3 Block(Bc1, false) texture holds 15 of 16 bytes");
  EXPECT_EQ(error_of([] { from_desc(2, 2, 28, {std::vector<uint8_t>(15)}); }),
            "mip 0 of a 2x2 Rgba8 texture holds 15 of 16 bytes");
  // Longer and further mips are taken as they are, up to a full chain.
  std::vector<std::vector<uint8_t>> mips(20, std::vector<uint8_t>(3));
  mips[0].resize(200);
  // An 8x4 BC7 image needs 32 bytes, so 200 is a surplus that is kept. The chain 8x4, 4x2, 2x1,
  // 1x1 ends after four mips, and the other sixteen are dropped. The later mips hold 3 bytes, less
  // than one block, and still pass: the length check covers mip 0.
  Dds d = from_desc(8, 4, 99, std::move(mips));
  EXPECT_EQ(d.mips.size(), 4u);
  EXPECT_EQ(d.mips[0].size(), 200u);
  EXPECT_EQ(format_name(d.format), "Block(Bc7, true)");
}

// One-texel images show where each stored byte ends up in RGBA and what fills a channel the format
// lacks: 0 for blue in a two-channel format, 255 for alpha.
TEST(DdsDecode, ChannelLayouts) {
  struct Case {
    uint32_t dxgi;
    std::vector<uint8_t> data;
    std::vector<uint8_t> want;  // one texel
  } cases[] = {
      {28, {1, 2, 3, 4}, {1, 2, 3, 4}},
      {87, {1, 2, 3, 4}, {3, 2, 1, 4}},
      {88, {1, 2, 3, 0}, {3, 2, 1, 255}},  // the fourth byte is unused
      {61, {9}, {9, 9, 9, 255}},
      {49, {9, 8}, {9, 8, 0, 255}},
  };
  for (const Case& c : cases) {
    Dds d = from_desc(1, 1, c.dxgi, {c.data});
    EXPECT_EQ(decode(d).pixels, c.want) << c.dxgi;
    EXPECT_FALSE(loaded(std::move(d)).source) << "uncompressed sources are never kept";
  }
  // 5x3 BC1: mip 0 is two blocks, mip 1 one.
  DdsFile f;
  f.width = 5, f.height = 3, f.mips = 2;
  // Mip 0 needs 2 x 1 blocks and the 2x1 mip after it one block: 16 + 8 = 24 bytes.
  f.data = random_bytes(24, 3);
  Dds d = parse(f.bytes());
  ASSERT_EQ(d.mips.size(), 2u);
  EXPECT_EQ(d.mips[0].size(), 16u);
  // The decoded image has the real size, 60 bytes, and not the 8x4 area that its blocks cover.
  EXPECT_EQ(decode(d).pixels.size(), 5u * 3 * 4);
}

// Loading a block format must give both decoded pixels of mip 0 and the compressed chain, so that
// the blocks can be reused without a second lossy encode.
TEST(DdsLoaded, KeepsBlockMips) {
  struct Case {
    uint32_t dxgi;
    Block block;
    bool kept;
    tesk::ImageEncoding enc;
  } cases[] = {
      {98, Block::Bc7, true, tesk::ImageEncoding::Bc7}, {71, Block::Bc1, true, tesk::ImageEncoding::Bc1},
      {80, Block::Bc4, true, tesk::ImageEncoding::Bc4}, {83, Block::Bc5, true, tesk::ImageEncoding::Bc5},
      {77, Block::Bc3, true, tesk::ImageEncoding::Bc3},
  };
  for (const Case& c : cases) {
    // A full chain for 8x8. The 2x2 and 1x1 mips still take one whole block each, and differing
    // seeds keep the small mips from being equal by construction.
    std::vector<std::vector<uint8_t>> mips = {blocks_of(c.block, 8, 8, 1), blocks_of(c.block, 4, 4, 2),
                                              blocks_of(c.block, 2, 2, 3), blocks_of(c.block, 1, 1, 4)};
    auto first = mips[0];
    bake::atlas::Loaded l = loaded(from_desc(8, 8, c.dxgi, mips));
    ASSERT_TRUE(l.source);
    auto& b = std::get<bake::atlas::SourceBlocks>(*l.source);
    EXPECT_EQ(b.mips.size(), 4u);
    EXPECT_EQ(b.encoding, c.enc);
    // The pixels must come from mip 0, so they are compared with a direct decode of that mip's
    // blocks.
    EXPECT_EQ(l.pixels.pixels, bcdecode::decode(c.block, 8, 8, first));
  }
  EXPECT_NE(error_of([] { bcdecode::decode(Block::Bc1, 4, 4, std::vector<uint8_t>(7)); }).find("bytes for a 4x4 mip"), std::string::npos);
  // The eight bytes are far too few for this size as well, but the size must be refused first.
  EXPECT_EQ(error_of([] { bcdecode::decode(Block::Bc1, 32768, 32768, std::vector<uint8_t>(8)); }), "bad block image");
}

TEST(DdsDecode, CapBeforeDecoding) {
  // A 32768 x 32768 description decodes to 4 GiB: refused before any buffer.
  Dds d;
  // Filled in by hand because from_desc would ask for 512 MiB of blocks for mip 0. The image has
  // 2^30 texels, four times the cap of 2^28.
  d.width = 32768, d.height = 32768;
  d.format = Format::of_block(Block::Bc1, false);
  d.mips.emplace_back(8);
  EXPECT_EQ(error_of([&] { decode(d); }), "a 32768x32768 texture is over the 268435456 texel cap");
}

// Pillow's DDS reader over files of each mapping row it reads; every file decodes alike.
std::vector<std::optional<std::vector<uint8_t>>> pillow(const std::vector<std::vector<uint8_t>>& files) {
  // Keeps one entry per result, empty where Pillow could not read the file, so that an index here
  // still matches the index of the input file.
  std::vector<std::optional<std::vector<uint8_t>>> out;
  for (auto& r : testing::pillow_read(files)) {
    if (r) out.push_back(std::move(r->rgba));
    else out.emplace_back();
  }
  return out;
}

// Pillow reads a 32-bit file without alpha at a 3-byte stride, so that row is checked
// here: B, G, R and an unused byte per texel.
TEST(DdsDecode, LegacyRgbWithoutAlpha) {
  DdsFile f;
  f.width = 2, f.height = 1, f.fourcc = "\0\0\0\0", f.flags = 0x40, f.bits = 32;
  f.masks[0] = 0xFF0000, f.masks[1] = 0xFF00, f.masks[2] = 0xFF;
  f.data = {1, 2, 3, 0, 4, 5, 6, 7};
  // Masks apply to a little-endian 32-bit value, so red mask 0xFF0000 picks the third byte: 1, 2,
  // 3 reads as R 3, G 2, B 1. The last byte, 7 in the second texel, is ignored and alpha becomes
  // 255.
  EXPECT_EQ(decode(parse(f.bytes())).pixels, (std::vector<uint8_t>{3, 2, 1, 255, 6, 5, 4, 255}));
  f.masks[0] = 0xFF, f.masks[2] = 0xFF0000;
  EXPECT_EQ(decode(parse(f.bytes())).pixels, (std::vector<uint8_t>{1, 2, 3, 255, 4, 5, 6, 255}));
  // Bit 0 of the flags declares alpha. The fourth byte now counts, although the alpha mask is
  // still 0.
  f.flags |= 1;
  EXPECT_EQ(decode(parse(f.bytes())).pixels, (std::vector<uint8_t>{1, 2, 3, 0, 4, 5, 6, 7}));
}

TEST(DdsAgainstPillow, DecodeAlike) {
  struct Case {
    const char* name;
    DdsFile file;
    bool pillow_reads;  // Pillow 9.4 reads this row
  };
  // Whole blocks but unequal sides, 3 x 2 blocks, so that swapped rows and columns would show.
  const uint32_t W = 12, H = 8;
  auto legacy = [&](const char* cc, Block b) {
    DdsFile f;
    f.width = W, f.height = H, f.fourcc = cc;
    f.data = blocks_of(b, W, H, 7);
    return f;
  };
  auto dx10 = [&](uint32_t dxgi, Block b) {
    DdsFile f;
    f.width = W, f.height = H, f.dxgi = dxgi;
    f.data = blocks_of(b, W, H, 8);
    return f;
  };
  auto rgb = [&](uint32_t r, uint32_t g, uint32_t b, uint32_t a, bool alpha_flag) {
    DdsFile f;
    f.width = W, f.height = H, f.fourcc = "\0\0\0\0", f.flags = 0x40 | (alpha_flag ? 1 : 0), f.bits = 32;
    f.masks[0] = r, f.masks[1] = g, f.masks[2] = b, f.masks[3] = a;
    f.data = random_bytes(W * H * 4, 9);
    return f;
  };
  Case cases[] = {
      {"DXT1", legacy("DXT1", Block::Bc1), true},
      {"DXT5", legacy("DXT5", Block::Bc3), true},
      {"ATI1", legacy("ATI1", Block::Bc4), true},
      {"BC4U", legacy("BC4U", Block::Bc4), false},
      {"ATI2", legacy("ATI2", Block::Bc5), true},
      {"BC5U", legacy("BC5U", Block::Bc5), false},
      {"DXGI 71", dx10(71, Block::Bc1), false},
      {"DXGI 77", dx10(77, Block::Bc3), false},
      {"DXGI 80", dx10(80, Block::Bc4), false},
      {"DXGI 83", dx10(83, Block::Bc5), true},
      {"DXGI 98", dx10(98, Block::Bc7), true},
      {"DXGI 99", dx10(99, Block::Bc7), true},
      {"A8R8G8B8", rgb(0xFF0000, 0xFF00, 0xFF, 0xFF000000, true), true},
      {"A8B8G8R8", rgb(0xFF, 0xFF00, 0xFF0000, 0xFF000000, true), true},
  };
  std::vector<std::vector<uint8_t>> files;
  for (const Case& c : cases) files.push_back(c.file.bytes());
  auto theirs = pillow(files);
  ASSERT_EQ(theirs.size(), files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    const Case& c = cases[i];
    // Runs before the check on Pillow's result, so rows that Pillow cannot read still prove that
    // this reader parses and decodes them without an error.
    auto ours = decode(parse(files[i])).pixels;
    if (!theirs[i]) {
      // An unread file is fine only where the table expects it. A row marked false that Pillow
      // does read is compared like the others.
      EXPECT_FALSE(c.pillow_reads) << c.name << ": Pillow did not read it";
      continue;
    }
    // Pillow gives BC4 as grey and BC5 with blue 0; compare the channels it carries.
    bool bc4 = c.file.data.size() == size_t(W) * H / 2;
    // Told by name, because the 96 bytes of a BC5 image here are also the size of BC3 and BC7.
    bool bc5 = std::strstr(c.name, "ATI2") || std::strstr(c.name, "BC5") || std::strstr(c.name, "83");
    // Counts differing channels, so a broken format gives one failure with a number instead of up
    // to 384 separate ones.
    size_t bad = 0;
    for (size_t t = 0; t < size_t(W) * H; ++t)
      for (int ch = 0; ch < 4; ++ch) {
        if ((bc4 && ch > 0 && ch < 3) || (bc5 && ch == 2)) continue;
        if ((*theirs[i])[t * 4 + ch] != ours[t * 4 + ch]) ++bad;
      }
    EXPECT_EQ(bad, 0u) << c.name;
  }
}

}  // namespace
}  // namespace tesk_bake::dds
