/*
 * Checks how texture headers become mip levels and pixels. The first tests call the slot, mask and
 * mip layout functions on hand-filled values. The others go through TexFixture, whose build writes
 * a starpak to disk and an in-memory pak with one txtr asset, and whose load decodes that asset
 * under a size limit. Sizes and offsets in the expectations follow from the block or pixel size of
 * the format, so a changed dimension means new numbers in the data, the offsets and the checks
 * alike.
 */
#include "engines/apex/texture/texture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "bc/bc.h"
#include "core/error.h"
#include "engines/apex/support/error_of.h"
#include "engines/apex/support/txtr_writer.h"
#include "support/pillow.h"

namespace {

using namespace tesk_bake::apex;
using apex_test::Bytes;
using apex_test::TxtrSpec;

using apex_test::error_of;

// A non-zero usage decides before the name does: usage 17 gives slot 255 although the name ends in
// _col, and usage 6 makes a _MSK name no mask. With usage 0 the name is searched without regard to
// case, in its last path part, so the _col directory in "_col/x_opa" does not count. In
// "x_col_nml" the _col wins over the later _nml.
TEST(Txtr, SlotsAndMasks) {
  struct Case {
    uint8_t usage;
    std::string name;
    uint8_t slot;
    bool mask;
  } cases[] = {
      {0, "Models\\Rock\\ROCK_Nml.dds", 1, false}, {0, "x_col_nml", 0, false}, {17, "x_col", 255, false},
      {0, "a/b_MSK", 255, true},                   {6, "a/b_MSK", 5, false},    {0, "t/x_albedo", 0, false},
      {0, "t/x_spc", 4, false},                    {0, "t/x_emis", 3, false},   {0, "t/x_det", 5, false},
      {0, "_col/x_opa", 255, true},                {12, "", 1, false},          {44, "", 255, true},
      {23, "", 3, false},                          {45, "", 0, false},          {13, "", 4, false},
  };
  for (const auto& c : cases) {
    texture::Txtr t;
    t.usage = c.usage;
    t.name = c.name;
    EXPECT_EQ(t.slot(), c.slot) << c.name;
    EXPECT_EQ(t.is_mask(), c.mask) << c.name;
  }
}

// The all-ones page pointer stands for an entry without pak data, and a streamed value of -1 for
// one without streamed data.
rpak::AssetEntry entry_with(int64_t streamed = -1, bool pak_data = true) {
  rpak::AssetEntry e;
  e.version = 10;
  e.data = pak_data ? rpak::PagePtr{0, 0} : rpak::PagePtr{0xFFFFFFFF, 0xFFFFFFFF};
  e.streamed = streamed;
  return e;
}

TEST(Txtr, MipLayout) {
  texture::Txtr a;
  // Format 0 takes 8 bytes per 4x4 block: 256 wide is 64 * 64 * 8 = 32768 bytes and 128 wide is
  // 8192. Pak levels lie smallest first, so level 1 is at 0 and level 0 starts behind it at 8192.
  a.width = a.height = 256;
  a.permanent = 2;
  auto m = texture::mips(a, entry_with());
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].size, 32768u);
  EXPECT_EQ(m[0].offset, 8192u);
  EXPECT_EQ(m[1].size, 8192u);
  EXPECT_EQ(m[1].offset, 0u);
  EXPECT_EQ(m[0].source, texture::MipSource::Pak);

  texture::Txtr b;
  // Format 12 takes 16 bytes per block, so the 1024 level is 256 * 256 * 16 = 1048576 bytes.
  // Streamed levels lie largest first from the entry's offset, and the pak level counts from 0
  // again. The three layers do not widen the step from one level to the next.
  b.format = 12;
  b.width = b.height = 1024;
  b.permanent = 1;
  b.streamed = 2;
  b.layers = 3;
  m = texture::mips(b, entry_with(5000));
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[0].source, texture::MipSource::Streamed);
  EXPECT_EQ(m[0].offset, 5000u);
  EXPECT_EQ(m[1].offset, 5000u + 1048576u);
  EXPECT_EQ(m[2].source, texture::MipSource::Pak);
  EXPECT_EQ(m[2].offset, 0u);
  EXPECT_TRUE(m[0].present);

  texture::Txtr c;
  // A texture smaller than a block still takes a whole one, 8 bytes here, and the space it
  // occupies is rounded up to 16.
  c.width = c.height = 1;
  c.permanent = 1;
  m = texture::mips(c, entry_with());
  EXPECT_EQ(m[0].size, 8u);
  EXPECT_EQ(m[0].stored, 16u);

  texture::Txtr d;
  // The two counts add up to 300, and the list is held to 255 levels. Halving 2048 reaches 1 at
  // level 11 and stays there. Levels 0 to 99 are streamed, so level 100 is the first from the pak.
  d.permanent = 200;
  d.streamed = 100;
  d.width = d.height = 2048;
  m = texture::mips(d, entry_with(0));
  EXPECT_EQ(m.size(), 255u);
  EXPECT_EQ(m[254].width, 1u);
  EXPECT_EQ(m[100].source, texture::MipSource::Pak);

  texture::Txtr e;
  e.streamed = 8;
  // Packing holds two bits per level, so a shift of 14 reaches level 7. The header has seven
  // packed sizes, for levels 0 to 6, which leaves this level without one.
  e.packing = uint16_t(3u << 14);  // level 7 packed
  e.width = e.height = 1024;
  texture::Txtr none;
  none.permanent = 0;
  none.name = "n";
  texture::Txtr other;
  other.name = "o";
  other.permanent = 1;
  other.other_mips = 2;
  texture::Txtr fmt99;
  fmt99.format = 99;
  fmt99.permanent = 1;
  e.name = "p";
  struct Case {
    texture::Txtr t;
    std::string message;
  } cases[] = {
      {e, "p: mip 7 is packed and has no packed size"},
      {none, "n: a texture with no mip levels"},
      {other, "o: 2 mips of a kind this build does not know"},
      {fmt99, "texture format 99 is not one this build reads"},
  };
  for (const auto& x : cases) EXPECT_EQ(error_of([&] { texture::mips(x.t, entry_with(0)); }), x.message);
}

// One pak holding a txtr header in page 0 and the pak mips in page 1, plus a starpak.
struct TexFixture {
  // The name depends on the process id alone, so two fixtures alive in one test share the
  // directory and the second build replaces x.starpak. Load what is needed from the first fixture
  // before building the second.
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("txtr_test_" + std::to_string(::getpid()));
  TexFixture() { std::filesystem::create_directories(dir); }
  ~TexFixture() { std::filesystem::remove_all(dir); }

  texture::Txtr txtr;
  std::optional<vfs::ApexVfs> view;
  rpak::AssetEntry entry;

  // Page 0 holds the 56-byte header with the name right behind it, which is why the name pointer
  // is {0, 56}. Empty pak_mips gives the entry a null data pointer instead of a pointer to an
  // empty page.
  void build(const TxtrSpec& t, const Bytes& pak_mips, const Bytes& star, int64_t streamed, uint8_t version = 10) {
    std::string name = "texture/world/x_col";
    apex_test::PakSpec s;
    s.starpak_names = apex_test::name_block({"paks\\Win64\\x.starpak"});
    TxtrSpec named = t;
    named.name = {0, 56};
    Bytes head = apex_test::txtr_header(named);
    head.insert(head.end(), name.begin(), name.end());
    head.push_back(0);
    s.pages = {head, pak_mips};
    apex_test::Entry e;
    e.head = {0, 0};
    e.data = pak_mips.empty() ? apex_test::PagePtr{0xFFFFFFFF, 0xFFFFFFFF} : apex_test::PagePtr{1, 0};
    e.streamed = streamed;
    e.version = version;
    std::memcpy(e.kind, "txtr", 4);
    s.entries = {e};
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the view can read it.
    std::ofstream((dir / "x.starpak").string(), std::ios::binary).write(reinterpret_cast<const char*>(star.data()), star.size());
    std::vector<rpak::Rpak> paks;
    paks.push_back(rpak::Rpak::from_bytes(apex_test::write_pak(s), "mp_x.rpak"));
    view.emplace(dir.string(), "mp_x", std::move(paks));
    // Taken from the parsed pak, not from the spec, so load sees the values as they came through
    // the reader.
    entry = view->paks[0].assets[0];
  }
  tesk_bake::bake::atlas::Loaded load(uint32_t max) { return texture::load(*view, view->paks[0], entry, max); }
};

// The i / 7 term keeps the bytes from repeating every 256: byte 0 is 0 and byte 256 is 36. The
// sequence repeats after 1792 bytes, so a level read from the wrong offset shows up as different
// bytes.
Bytes ramp(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 13 + i / 7);
  return b;
}

// At 4 bytes a pixel the streamed levels take 1024, 256 and 64 bytes. They start at 100, which
// puts the 8x8 level at 100 + 1024 = 1124. A limit of 0 means no limit; any other picks the
// largest level that fits it.
TEST(Txtr, LoadsRgbaFromPakAndStreamedLevels) {
  TexFixture f;
  TxtrSpec t;
  t.format = 31;
  t.width = t.height = 16;
  t.permanent = 2;  // 2x2 and 1x1 stored 16 each
  t.streamed = 3;   // 16, 8, 4 in the starpak, largest first
  Bytes pak_mips = ramp(32);
  Bytes star = ramp(1024 + 256 + 64 + 100);
  f.build(t, pak_mips, star, 100);
  auto all = f.load(0);
  EXPECT_EQ(all.pixels.width, 16u);
  EXPECT_TRUE(std::equal(all.pixels.pixels.begin(), all.pixels.pixels.end(), star.begin() + 100));
  auto limited = f.load(8);
  EXPECT_EQ(limited.pixels.width, 8u);
  EXPECT_TRUE(std::equal(limited.pixels.pixels.begin(), limited.pixels.pixels.end(), star.begin() + 1124));
  auto tiny = f.load(1);  // the 1x1 pak level: the smallest lies first in the pak data
  EXPECT_EQ(tiny.pixels.width, 1u);
  EXPECT_TRUE(std::equal(tiny.pixels.pixels.begin(), tiny.pixels.pixels.end(), pak_mips.begin()));
}

TEST(Txtr, PackedStreamedLevelDecodes) {
  TexFixture f;
  TxtrSpec t;
  t.format = 31;
  t.width = t.height = 512;  // 1 MiB of RGBA8: four restart blocks
  t.permanent = 0;
  t.streamed = 1;
  t.packing = 3;
  Bytes pixels(1u << 20);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i / 1000 + i % 3);
  Bytes packed = apex_test::kestrune_stream(pixels);
  // The field counts 4096-byte units less one: 4097 packed bytes need two units and are written as
  // 1. The starpak is padded below to that many whole units, since the level's stored length is
  // known no more exactly than this.
  t.packed_sizes[0] = uint16_t((packed.size() + 4095) / 4096 - 1);
  Bytes star(64, 0xEE);
  star.insert(star.end(), packed.begin(), packed.end());
  star.resize(64 + (size_t(t.packed_sizes[0]) + 1) * 4096, 0);
  f.build(t, {}, star, 64);
  auto img = f.load(0);
  EXPECT_EQ(img.pixels.pixels, pixels);
}

TEST(Txtr, BlockTexturesKeepTheirMipsWithAPreview) {
  TexFixture f;
  TxtrSpec t;
  // The levels take 1048576, 262144 and 65536 bytes. All three are kept as blocks, while the
  // decoded preview comes from the 256 level. In the second half 512 is the one level there is, so
  // the preview is that size.
  t.format = 12;
  t.width = t.height = 1024;
  t.permanent = 1;  // the 256 level in the pak
  t.streamed = 2;   // 1024 and 512 streamed
  Bytes pak_mips(65536, 0);
  Bytes star(1048576 + 262144, 0);
  f.build(t, pak_mips, star, 0);
  auto three = f.load(0);
  auto* blocks = std::get_if<tesk_bake::bake::atlas::SourceBlocks>(&*three.source);
  ASSERT_NE(blocks, nullptr);
  EXPECT_EQ(blocks->mips.size(), 3u);
  EXPECT_EQ(blocks->width, 1024u);
  EXPECT_EQ(blocks->encoding, tesk::ImageEncoding::Bc7);
  EXPECT_EQ(three.pixels.width, 256u);
  TexFixture g;
  t.permanent = 0;
  t.streamed = 1;
  t.width = t.height = 512;
  g.build(t, {}, Bytes(262144, 0), 0);
  auto one = g.load(512);
  blocks = std::get_if<tesk_bake::bake::atlas::SourceBlocks>(&*one.source);
  ASSERT_NE(blocks, nullptr);
  EXPECT_EQ(blocks->mips.size(), 1u);
  EXPECT_EQ(one.pixels.width, 512u);
}

// The preview is decoded from a level that is kept too: every kept level still holds its
// own bytes, the previewed one included, and the preview is that level's plain decode.
TEST(Txtr, BlockPreviewLeavesItsLevelKept) {
  TexFixture f;
  TxtrSpec t;
  t.format = 12;
  t.width = t.height = 1024;
  t.permanent = 1;  // the 256 level in the pak
  t.streamed = 2;   // 1024 and 512 streamed, largest first
  Bytes pak_mips = ramp(65536);
  // Without this the pak level would equal the first 65536 bytes of the starpak, and a mix-up
  // between the two sources would go unseen.
  for (auto& b : pak_mips) b = uint8_t(b ^ 0x5A);
  Bytes star = ramp(1048576 + 262144);
  f.build(t, pak_mips, star, 0);
  auto img = f.load(0);
  auto* blocks = std::get_if<tesk_bake::bake::atlas::SourceBlocks>(&*img.source);
  ASSERT_NE(blocks, nullptr);
  ASSERT_EQ(blocks->mips.size(), 3u);
  EXPECT_EQ(blocks->mips[0], Bytes(star.begin(), star.begin() + 1048576));
  EXPECT_EQ(blocks->mips[1], Bytes(star.begin() + 1048576, star.end()));
  EXPECT_EQ(blocks->mips[2], pak_mips);
  ASSERT_EQ(img.pixels.width, 256u);
  EXPECT_EQ(img.pixels.pixels, tesk::bc::decode(tesk::bc::Block::Bc7, 256, 256, pak_mips));
  // Only one level: it is both the preview and the kept data.
  TexFixture g;
  // 64x64 is 16 * 16 blocks of 16 bytes, the 4096 bytes of one.
  t.width = t.height = 64;
  t.permanent = 1;
  t.streamed = 0;
  Bytes one = ramp(4096);
  g.build(t, one, {}, -1);
  auto single = g.load(0);
  blocks = std::get_if<tesk_bake::bake::atlas::SourceBlocks>(&*single.source);
  ASSERT_NE(blocks, nullptr);
  EXPECT_EQ(blocks->mips, std::vector<Bytes>{one});
  EXPECT_EQ(single.pixels.pixels, tesk::bc::decode(tesk::bc::Block::Bc7, 64, 64, one));
}

// Block formats keep their blocks, and the preview agrees with Pillow's BCn decoder over
// the same blocks.
TEST(Txtr, BlockPreviewsAgreeWithPillow) {
  struct Case {
    uint16_t format;
    uint32_t pil, block, channels;  // Pillow's BCn number, block bytes, channels compared
  };
  // Each texture is 16x16, so 16 blocks and 256 texels. Formats 6 and 8 carry one and two
  // channels, and just those are compared.
  const Case cases[] = {{0, 1, 8, 4}, {4, 3, 16, 4}, {6, 4, 8, 1}, {8, 5, 16, 2}, {12, 7, 16, 4}};
  std::vector<tesk_bake::testing::PilBlocks> runs;
  std::vector<Bytes> ours;
  for (const Case& c : cases) {
    Bytes blocks = ramp(16 * c.block);
    for (size_t i = 0; i < blocks.size(); ++i) blocks[i] = uint8_t(blocks[i] * 29 + c.format);
    if (c.format == 12)  // mode 6 blocks
      for (size_t i = 0; i < blocks.size(); i += 16) blocks[i] = uint8_t(0x40 | (blocks[i] & 0x3F) << 1 >> 1);
    runs.push_back({c.pil, 16, 16, blocks});
    TexFixture f;
    TxtrSpec t;
    t.format = c.format;
    t.width = t.height = 16;
    t.permanent = 1;
    f.build(t, blocks, {}, -1);
    auto img = f.load(0);
    auto* kept = std::get_if<tesk_bake::bake::atlas::SourceBlocks>(&*img.source);
    ASSERT_NE(kept, nullptr) << c.format;
    EXPECT_EQ(kept->mips, std::vector<Bytes>{blocks}) << c.format;
    ASSERT_EQ(img.pixels.pixels.size(), 16u * 16 * 4);
    ours.push_back(img.pixels.pixels);
  }
  // All runs are decoded in one call, and the results come back joined in the order of cases.
  const auto pil = tesk_bake::testing::pillow_decode(runs);
  ASSERT_FALSE(pil.empty()) << "Pillow's BCn decoder did not run";
  size_t at = 0;
  for (size_t k = 0; k < std::size(cases); ++k) {
    // Pillow's output has its own bytes per texel: 1 for BC4, 3 for BC5 and 4 for the rest, while
    // ours has 4 throughout. So ours is indexed by 4 * t and pil by pc * t, and at moves on by 256
    // * pc after each case.
    const uint32_t pc = cases[k].pil == 4 ? 1 : cases[k].pil == 5 ? 3 : 4;
    for (size_t t = 0; t < 256; ++t)
      for (uint32_t ch = 0; ch < cases[k].channels; ++ch)
        ASSERT_EQ(ours[k][4 * t + ch], pil.at(at + pc * t + ch)) << "format " << cases[k].format << " texel " << t;
    at += 256 * pc;
  }
}

TEST(Txtr, LoadFailures) {
  struct Case {
    TxtrSpec t;
    bool pak_data;
    int64_t streamed;
    uint8_t version;
    std::string message;
  } cases[] = {
      {{.width = 8, .height = 8, .permanent = 0, .streamed = 1}, false, -1, 10,
       "texture texture/world/x_col: no mip of a 8x8 texture fits 0"},
      {{.width = 8, .height = 8, .permanent = 0, .streamed = 1, .packing = 2}, false, 0, 10,
       "texture texture/world/x_col: texture/world/x_col: mip 0 is snowflake compressed, which this build does not read"},
      {{.width = 8, .height = 8, .permanent = 0, .streamed = 1, .packing = 1}, false, 0, 10,
       "texture texture/world/x_col: texture/world/x_col: mip 0 is pakfile compressed, which this build does not read"},
      {{.format = 31, .width = 65535, .height = 65535, .permanent = 0, .streamed = 1, .packing = 3}, false, 0, 10,
       "texture texture/world/x_col: texture/world/x_col: a 65535x65535 texture is larger than this build reads"},
      {{.width = 8, .height = 8}, true, -1, 9, "txtr v9, this build reads v10"},
  };
  for (const auto& c : cases) {
    TexFixture f;
    // Kept outside error_of: the pak itself has to parse, and the expected error has to come from
    // load.
    f.build(c.t, c.pak_data ? Bytes(64, 0) : Bytes{}, Bytes(4096, 0), c.streamed, c.version);
    EXPECT_EQ(error_of([&] { f.load(0); }), c.message);
  }
}

}  // namespace
