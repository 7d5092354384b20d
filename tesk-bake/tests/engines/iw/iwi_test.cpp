// IWI images: header checks and messages per version, the cube flag of each version,
// levels found from the end of the file (full and partial chains, leading bytes, block
// rounding), every pixel format through `decode` and `load`, and DXT data encoded by
// libsquish compared with the shared block decoder.
#include "engines/iw/iwi/iwi.h"

#include <gtest/gtest.h>

#include <random>
#include <variant>

#include "bc/bc.h"
#include "core/error.h"
#include "iwi_writer.h"

namespace {

namespace iwi = tesk_bake::iw::iwi;
using tesk_test::iwi::Bytes;
using tesk_test::iwi::Head;

std::string message_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const tesk::Error& e) {
    return e.message();
  }
  return "(no error)";
}

constexpr uint8_t VERSIONS[] = {6, 8, 13};
constexpr uint8_t FORMATS[] = {1, 2, 3, 4, 11, 12, 13};

Head cube_head(uint8_t version, uint8_t format, uint16_t w, uint16_t h) {
  Head hd{version, format, w, h};
  if (version == 8)
    hd.flags = 0x10000;
  else
    hd.flag_byte = 0x04;
  return hd;
}

TEST(IwiFormat, TableAndFaceSizes) {
  std::vector<uint8_t> codes;
  for (const auto& f : iwi::formats()) codes.push_back(f.code);
  EXPECT_EQ(codes, (std::vector<uint8_t>{1, 2, 3, 4, 11, 12, 13}));
  for (uint8_t c : {0, 5, 6, 7, 8, 9, 10, 14, 21, 255}) EXPECT_EQ(iwi::format_of(c), nullptr) << int(c);
  struct Case {
    uint8_t code;
    uint32_t w, h;
    uint64_t bytes;
  } cases[] = {{1, 3, 5, 60},  {2, 3, 5, 45},  {3, 3, 5, 30},  {4, 3, 5, 15},  {11, 1, 1, 8},
               {11, 5, 4, 16}, {12, 6, 3, 32}, {13, 6, 3, 32}, {13, 8, 8, 64}, {11, 65535, 65535, 2147483648ull}};
  for (const auto& c : cases) EXPECT_EQ(iwi::face_bytes(c.code, c.w, c.h), c.bytes) << int(c.code) << " " << c.w;
  EXPECT_EQ(message_of([] { iwi::face_bytes(5, 1, 1); }), "IWI format 0x5 is not supported");
}

TEST(IwiHeader, FieldsOfEachVersion) {
  for (uint8_t v : VERSIONS) {
    Head hd{v, 13, 300, 7, 9};
    hd.flag_byte = 0x41;
    hd.flags = 0x12345678 & ~0x10000u;
    const Bytes b = tesk_test::iwi::file(hd, tesk_test::iwi::chain(13, 300, 7, 1));
    const iwi::Header h = iwi::parse(b);
    EXPECT_EQ(h.version, v);
    EXPECT_EQ(h.header_len, v == 6 ? 28u : v == 8 ? 32u : 48u);
    EXPECT_EQ(h.format, 13);
    EXPECT_EQ(h.width, 300);
    EXPECT_EQ(h.height, 7);
    EXPECT_EQ(h.depth, 9);
    EXPECT_EQ(h.flags, v == 8 ? hd.flags : 0u);
    EXPECT_EQ(h.flag_byte, v == 8 ? 0 : 0x41);
    EXPECT_FALSE(h.cube());
  }
}

// Each version keeps its cube flag in its own place; the other place means nothing.
TEST(IwiHeader, CubeBitPerVersion) {
  struct Case {
    uint8_t version, flag_byte;
    uint32_t flags;
    bool cube;
  } cases[] = {
      {6, 0x04, 0, true},    {6, 0xFB, 0x10000, false}, {13, 0x04, 0, true}, {13, 0xFB, 0x10000, false},
      {8, 0, 0x10000, true}, {8, 0, 0xFFFEFFFF, false}, {8, 0, 0x4, false},  {6, 0, 0, false},
  };
  for (const auto& c : cases) {
    Head hd{c.version, 1, 2, 2};
    hd.flag_byte = c.flag_byte;
    hd.flags = c.flags;
    const Bytes b = tesk_test::iwi::file(hd, tesk_test::iwi::chain(1, 2, 2, c.cube ? 6 : 1));
    const iwi::Header h = iwi::parse(b);
    EXPECT_EQ(h.cube(), c.cube) << int(c.version) << " " << c.flags;
    EXPECT_EQ(h.faces(), c.cube ? 6u : 1u);
    const auto ls = iwi::levels(h, b);
    ASSERT_EQ(ls.size(), 2u);
    EXPECT_EQ(ls[0].bytes.size(), (c.cube ? 6u : 1u) * 16);
  }
}

TEST(IwiHeader, Refusals) {
  auto with = [](Bytes b, size_t at, uint8_t v) {
    b[at] = v;
    return b;
  };
  const Bytes v6 = tesk_test::iwi::file({6, 1, 1, 1}, {{1, 2, 3, 4}});
  const Bytes v13 = tesk_test::iwi::header({13, 1, 4, 4, 1});
  Head vol{13, 1, 2, 2, 2};
  vol.flag_byte = 0x08;
  struct Case {
    Bytes bytes;
    std::string message;
  } cases[] = {
      {{}, "0 bytes is too short for an IWI header"},
      {{'I', 'W', 'i'}, "3 bytes is too short for an IWI header"},
      {Bytes(v6.begin(), v6.begin() + 27), "27 bytes is too short for an IWI header"},
      {Bytes(v13.begin(), v13.begin() + 47), "47 bytes is too short for an IWI header"},
      {{'I', 'W', 'I', 6}, "not an IWI file (magic [73, 87, 73])"},
      {{0, 255, 10, 6, 0, 0}, "not an IWI file (magic [0, 255, 10])"},
      {with(v6, 3, 7), "IWI version 7, expected 6, 8 or 13"},
      {with(v6, 3, 0), "IWI version 0, expected 6, 8 or 13"},
      {tesk_test::iwi::header({6, 1, 0, 4}), "IWI is 0x4"},
      {tesk_test::iwi::header({8, 1, 4, 0}), "IWI is 4x0"},
      {tesk_test::iwi::header(vol), "IWI is a 2-deep volume texture"},
  };
  for (const auto& c : cases) EXPECT_EQ(message_of([&] { iwi::parse(c.bytes); }), c.message);
}

// The volume flag is looked at in version 13 alone, and only with a depth of 2 or more.
TEST(IwiHeader, VolumeFlagOnlyRefusesDeepVersion13) {
  struct Case {
    uint8_t version, flag_byte;
    uint16_t depth;
  } cases[] = {{13, 0x08, 1}, {13, 0x00, 40}, {6, 0x08, 4}, {6, 0x08, 65535}, {8, 0x00, 4}};
  for (const auto& c : cases) {
    Head hd{c.version, 1, 1, 1, c.depth};
    hd.flag_byte = c.flag_byte;
    hd.flags = c.version == 8 ? 0x08 : 0;
    const Bytes b = tesk_test::iwi::file(hd, {{9, 8, 7, 6}});
    EXPECT_EQ(iwi::decode(b).pixels, (Bytes{7, 8, 9, 6})) << int(c.version);
  }
}

TEST(IwiLevels, ChainsFoundFromTheEnd) {
  struct Case {
    const char* what;
    uint8_t format;
    uint16_t w, h;
    size_t stored;  // levels written, 0 the whole chain
    size_t lead;    // bytes between header and the smallest level
    std::vector<std::pair<uint32_t, uint32_t>> found;
  } cases[] = {
      {"256 DXT1 full chain",
       11,
       256,
       256,
       0,
       0,
       {{256, 256}, {128, 128}, {64, 64}, {32, 32}, {16, 16}, {8, 8}, {4, 4}, {2, 2}, {1, 1}}},
      {"single level", 11, 256, 256, 1, 0, {{256, 256}}},
      {"single ARGB8 level", 1, 5, 3, 1, 0, {{5, 3}}},
      {"partial chain", 1, 16, 4, 3, 0, {{16, 4}, {8, 2}, {4, 1}}},
      {"lead shorter than the next level", 1, 16, 4, 3, 7, {{16, 4}, {8, 2}, {4, 1}}},
      // Leading bytes that hold a whole next level are taken for it: levels go by size.
      {"lead of the next level's size", 1, 16, 4, 3, 8, {{16, 4}, {8, 2}, {4, 1}, {2, 1}}},
      {"lead after a full chain", 2, 4, 8, 0, 100, {{4, 8}, {2, 4}, {1, 2}, {1, 1}}},
      {"non-square keeps halving the long side", 13, 8, 2, 0, 0, {{8, 2}, {4, 1}, {2, 1}, {1, 1}}},
      {"6x3 DXT5 takes 32 bytes", 13, 6, 3, 1, 15, {{6, 3}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto chain = tesk_test::iwi::chain(c.format, c.w, c.h, 1, c.stored);
    const Bytes b = tesk_test::iwi::file({6, c.format, c.w, c.h}, chain, Bytes(c.lead, 0x5A));
    const auto ls = iwi::levels(iwi::parse(b), b);
    ASSERT_EQ(ls.size(), c.found.size());
    size_t end = b.size();
    for (size_t i = 0; i < ls.size(); ++i) {
      EXPECT_EQ(ls[i].width, c.found[i].first);
      EXPECT_EQ(ls[i].height, c.found[i].second);
      EXPECT_EQ(ls[i].bytes.size(), iwi::face_bytes(c.format, ls[i].width, ls[i].height));
      // Each level lies just before the previous one.
      EXPECT_EQ(ls[i].bytes.data() + ls[i].bytes.size(), b.data() + end);
      end -= ls[i].bytes.size();
      if (i < chain.size()) EXPECT_EQ(Bytes(ls[i].bytes.begin(), ls[i].bytes.end()), chain[i]);
    }
  }
}

TEST(IwiLevels, NoCompleteLevelOrUnknownFormat) {
  Bytes b = tesk_test::iwi::file({6, 13, 6, 3}, {Bytes(31, 1)});
  EXPECT_EQ(message_of([&] { iwi::levels(iwi::parse(b), b); }),
            "IWI 6x3 format 0xd: no complete mip level in 59 bytes");
  EXPECT_EQ(message_of([&] { iwi::decode(b); }), "IWI 6x3 format 0xd: no complete mip level in 59 bytes");
  // A cube map needs all six faces of the full-size level.
  b = tesk_test::iwi::file(cube_head(8, 1, 2, 2), {Bytes(16 * 5, 1)});
  EXPECT_EQ(message_of([&] { iwi::decode(b); }), "IWI 2x2 format 0x1: no complete mip level in 112 bytes");
  b = tesk_test::iwi::header({13, 1, 65535, 65535});
  EXPECT_EQ(message_of([&] { iwi::decode(b); }), "IWI 65535x65535 format 0x1: no complete mip level in 48 bytes");
  for (uint8_t f : {0, 5, 10, 14, 0x80}) {
    b = tesk_test::iwi::file({6, f, 1, 1}, {Bytes(64, 1)});
    EXPECT_EQ(message_of([&] { iwi::decode(b); }), fmt::format("IWI format {:#x} is not supported", f));
    EXPECT_EQ(message_of([&] { iwi::decode_level(f, 1, 1, b); }), fmt::format("IWI format {:#x} is not supported", f));
  }
}

// Every version, format and cube flag through `decode` and `load`.
TEST(IwiDecode, EveryVersionFormatAndCubeFlag) {
  for (uint8_t v : VERSIONS)
    for (uint8_t f : FORMATS)
      for (bool cube : {false, true}) {
        SCOPED_TRACE(testing::Message() << "version " << int(v) << " format " << int(f) << " cube " << cube);
        const uint32_t w = 12, h = 5, faces = cube ? 6 : 1;
        const Head hd = cube ? cube_head(v, f, w, h) : Head{v, f, w, h};
        const auto chain = tesk_test::iwi::chain(f, w, h, faces, 0, 11 * v + f);
        const Bytes b = tesk_test::iwi::file(hd, chain, Bytes(3, 0));
        const iwi::Header head = iwi::parse(b);
        ASSERT_EQ(iwi::levels(head, b).size(), 4u);  // 12x5, 6x2, 3x1, 1x1
        const auto img = iwi::decode(b);
        ASSERT_EQ(img.width, w);
        ASSERT_EQ(img.height, h);
        ASSERT_EQ(img.pixels.size(), size_t(w) * h * 4);
        const Bytes first_face(chain[0].begin(), chain[0].begin() + chain[0].size() / faces);
        Bytes want;
        if (f < 11)
          want = tesk_test::iwi::expected_plain(f, tesk_test::iwi::picture(w, h, 11 * v + f));
        else
          want = tesk::bc::decode(f == 11   ? tesk::bc::Block::Bc1
                                  : f == 12 ? tesk::bc::Block::Bc2
                                            : tesk::bc::Block::Bc3,
                                  w, h, first_face);
        EXPECT_EQ(img.pixels, want);
        if (cube) {
          EXPECT_EQ(message_of([&] { iwi::load("sky_x", b); }), "sky_x: cube maps are skies, not materials");
          continue;
        }
        const auto loaded = iwi::load("t", b);
        EXPECT_EQ(loaded.pixels, img);
        if (f == 11 || f == 13) {
          ASSERT_TRUE(loaded.source.has_value());
          const auto& blocks = std::get<tesk_bake::bake::atlas::SourceBlocks>(*loaded.source);
          EXPECT_EQ(blocks.encoding, f == 11 ? tesk::ImageEncoding::Bc1 : tesk::ImageEncoding::Bc3);
          EXPECT_EQ(blocks.width, w);
          EXPECT_EQ(blocks.height, h);
          EXPECT_EQ(blocks.mips, chain);
        } else {
          EXPECT_FALSE(loaded.source.has_value());  // DXT3 too: decoded only
        }
      }
}

// libsquish's own decode of its blocks agrees with ours within BC1/BC3 interpolation
// rounding; the chain of a partial DXT5 file is kept as far as it goes.
TEST(IwiDecode, DxtAgainstLibsquish) {
  for (uint8_t f : {11, 12, 13}) {
    const uint32_t w = 37, h = 21;
    const Bytes src = tesk_test::iwi::picture(w, h, 5);
    const Bytes blocks = tesk_test::iwi::store(f, w, h, src);
    const Bytes ref = tesk_test::iwi::squish_decode(f, w, h, blocks);
    const auto img = iwi::decode_level(f, w, h, blocks);
    ASSERT_EQ(img.pixels.size(), ref.size());
    int worst = 0;
    for (size_t i = 0; i < ref.size(); ++i) worst = std::max(worst, std::abs(int(img.pixels[i]) - int(ref[i])));
    EXPECT_LE(worst, 1) << "format " << int(f);
  }
  const auto chain = tesk_test::iwi::chain(13, 64, 32, 1, 3);
  const Bytes b = tesk_test::iwi::file({13, 13, 64, 32}, chain, Bytes(5, 0));
  const auto loaded = iwi::load("t", b);
  EXPECT_EQ(std::get<tesk_bake::bake::atlas::SourceBlocks>(*loaded.source).mips, chain);
}

// `load` decodes the largest DXT1/DXT5 level while it copies it: its pixels and kept
// chain against the plain decode of that level and a plain copy of every level, over
// sizes whose edges cut through blocks, full and partial chains, leading bytes, and a
// largest level one byte short (no level, the reader's own message).
TEST(IwiLoad, DxtChainKeptAsThePlainPathsGiveIt) {
  struct Case {
    uint16_t w, h;
    size_t stored;  // levels written, 0 the whole chain
  } cases[] = {{1, 1, 0}, {4, 4, 0}, {6, 3, 0}, {13, 7, 0}, {13, 7, 1}, {1024, 1024, 0}, {1024, 1024, 2}, {512, 8, 3}};
  std::mt19937 rng(5);
  for (uint8_t f : {11, 13})
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << "format " << int(f) << " " << c.w << "x" << c.h << " levels " << c.stored);
      const size_t unit = f == 11 ? 8 : 16;
      // Any bytes are blocks; random ones reach both colour modes and every index.
      std::vector<Bytes> chain;
      for (uint32_t w = c.w, h = c.h;; w = std::max(w / 2, 1u), h = std::max(h / 2, 1u)) {
        Bytes level(size_t((w + 3) / 4) * ((h + 3) / 4) * unit);
        for (auto& b : level) b = uint8_t(rng());
        chain.push_back(std::move(level));
        if ((c.stored && chain.size() == c.stored) || (!c.stored && w == 1 && h == 1)) break;
      }
      const Bytes b = tesk_test::iwi::file({13, f, c.w, c.h}, chain, Bytes(7, 0x5A));
      const auto loaded = iwi::load("t", b);
      EXPECT_EQ(loaded.pixels, iwi::decode_level(f, c.w, c.h, chain[0]));
      ASSERT_TRUE(loaded.source.has_value());
      const auto& blocks = std::get<tesk_bake::bake::atlas::SourceBlocks>(*loaded.source);
      EXPECT_EQ(blocks.mips, chain);
      EXPECT_EQ(blocks.width, c.w);
      EXPECT_EQ(blocks.height, c.h);
      EXPECT_EQ(blocks.encoding, f == 11 ? tesk::ImageEncoding::Bc1 : tesk::ImageEncoding::Bc3);
    }
  for (uint8_t f : {11, 13}) {
    const Bytes b = tesk_test::iwi::file({13, f, 6, 3}, {Bytes(f == 11 ? 15 : 31, 1)});
    EXPECT_EQ(message_of([&] { iwi::load("t", b); }),
              fmt::format("IWI 6x3 format {:#x}: no complete mip level in {} bytes", f, b.size()));
  }
}

TEST(IwiDecode, LevelSizeMessages) {
  struct Case {
    uint8_t format;
    Bytes bytes;
    std::string message;
  } cases[] = {
      {1, Bytes(4 * 6 - 1, 0), "ARGB8 size"},
      {2, Bytes(3 * 6 - 1, 0), "RGB8 size"},
      {3, Bytes(2 * 6 - 1, 0), "GA8 size"},
      {4, Bytes(5, 0), "A8 size"},
  };
  for (const auto& c : cases) EXPECT_EQ(message_of([&] { iwi::decode_level(c.format, 3, 2, c.bytes); }), c.message);
  // A size past 64 bits is a size failure, not an allocation.
  EXPECT_EQ(message_of([] { iwi::decode_level(1, 0xFFFFFFFF, 0xFFFFFFFF, Bytes(16, 0)); }), "ARGB8 size");
  // A trailing partial texel is not read.
  EXPECT_EQ(iwi::decode_level(2, 1, 1, Bytes{1, 2, 3, 4, 5}).pixels, (Bytes{3, 2, 1, 255}));
  EXPECT_EQ(iwi::decode_level(3, 2, 1, Bytes{10, 20, 30, 40, 50}).pixels, (Bytes{10, 10, 10, 20, 30, 30, 30, 40}));
  // The block decoder's own error is passed on unchanged.
  std::string direct = message_of([] { tesk::bc::decode(tesk::bc::Block::Bc1, 8, 4, Bytes(15, 0)); });
  EXPECT_NE(direct, "(no error)");
  EXPECT_EQ(message_of([] { iwi::decode_level(11, 8, 4, Bytes(15, 0)); }), direct);
}

}  // namespace
