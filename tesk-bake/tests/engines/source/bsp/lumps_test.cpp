// Lump access of Source maps: directory checks, LZMA lumps and the per-map decode cap,
// game lump extents, world-light and leaf-ambient record sizes, and flag text.
#include <gtest/gtest.h>

#include <cmath>

#include "engines/source/bsp/bsp.h"
#include "engines/source/bsp/lumps.h"
#include "engines/source/bsp/map_writer.h"
#include "readers/pk3/scratch.h"

namespace {

namespace bsp = tesk_bake::source::bsp;
using tesk_test::in_child;
using tesk_test::message_of;
using tesk_test::vbsp::Bytes;
using tesk_test::vbsp::GameLumpSpec;
using tesk_test::vbsp::MapWriter;
using tesk_test::vbsp::put_f32;
using tesk_test::vbsp::put_i32;

Bytes filled(size_t n, uint8_t start = 1) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(start + i * 7);
  return b;
}

TEST(SourceLumps, DirectoryExtentsAreCheckedAgainstTheFile) {
  struct Case {
    int32_t offset, length;
    std::string error;  // empty: accepted
  };
  // The file is 1036 + 8 bytes; lump 3 is set by hand.
  const std::vector<Case> cases = {
      {1044, 0, ""},
      {1036, 8, ""},
      {1040, 4, ""},
      {1045, 0, "lump 3: 1045+0 runs past the 1044 byte file"},
      {1040, 5, "lump 3: 1040+5 runs past the 1044 byte file"},
      {-1, 0, "lump 3: negative offset/length"},
      {0, -4, "lump 3: negative offset/length"},
      {0x7FFFFFFF, 0x7FFFFFFF, "lump 3: 2147483647+2147483647 runs past the 1044 byte file"},
  };
  MapWriter w;
  w.lump(5, filled(8));
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.offset << "+" << c.length);
    w.entries[3] = {c.offset, c.length};
    const Bytes file = w.build();
    ASSERT_EQ(file.size(), 1044u);
    if (c.error.empty()) {
      const bsp::LumpData d = bsp::lump_data(file, 3);
      EXPECT_EQ(d.bytes().size(), size_t(c.length));
      EXPECT_EQ(d.offset, c.offset);
    } else {
      EXPECT_EQ(message_of([&] { bsp::lump_data(file, 3); }), c.error);
      EXPECT_EQ(message_of([&] { bsp::raw_lump(file, 3); }), c.error);
    }
  }
}

TEST(SourceLumps, PlainLumpsAreViewsAndCompressedOnesDecode) {
  MapWriter w;
  w.lump(1, {'L', 'Z', 'M'}, 3);
  w.lump(2, filled(5000), 1, true);
  w.lump(4, filled(40));
  const Bytes file = w.build();
  const bsp::LumpData short_one = bsp::lump_data(file, 1);
  EXPECT_FALSE(short_one.lump.decoded());
  EXPECT_EQ(short_one.bytes().data(), file.data() + short_one.offset);
  EXPECT_EQ(short_one.version, 3);
  const bsp::LumpData packed = bsp::lump_data(file, 2);
  EXPECT_TRUE(packed.lump.decoded());
  EXPECT_EQ(Bytes(packed.bytes().begin(), packed.bytes().end()), filled(5000));
  EXPECT_LT(packed.length, 5000);
  EXPECT_EQ(bsp::raw_lump(file, 2), filled(5000));
  const Bytes copy = bsp::raw_lump(file, 4);
  EXPECT_EQ(copy, filled(40));

  // Compression is the magic alone: 16 bytes of "LZMA" header are cut short.
  MapWriter bad;
  Bytes header = {'L', 'Z', 'M', 'A'};
  header.resize(16, 0);
  bad.lump(9, header);
  EXPECT_EQ(message_of([&] { bsp::lump_data(bad.build(), 9); }),
            "lump 9: decompressing: lzma lump: 16 byte header is truncated");
}

Bytes with_gap(MapWriter w, size_t filler) {
  w.lump(40, Bytes(filler, 0xAB));
  return w.build();
}

TEST(SourceGameLumps, CountAndEntryFailuresNameTheirStep) {
  struct Case {
    const char* what;
    Bytes lump35;
    std::string error;
  };
  Bytes neg;
  put_i32(neg, -1);
  Bytes two_promised;  // one whole entry, then two bytes of the second
  put_i32(two_promised, 2);
  two_promised.resize(4 + 16 + 2, 0);
  Bytes field_cut;  // the id fits, the rest does not
  put_i32(field_cut, 1);
  field_cut.resize(4 + 6, 0);
  Bytes neg_entry;
  put_i32(neg_entry, 2);
  neg_entry.resize(4 + 32, 0);
  neg_entry[4] = 's';
  tesk_test::vbsp::set_u32(neg_entry, 4 + 16 + 8, 0xFFFFFFF0);
  const std::vector<Case> cases = {
      {"2 bytes", {1, 0}, "lump 35: count: ran out at byte 0 of 2"},
      {"3 bytes", {1, 0, 0}, "lump 35: count: ran out at byte 0 of 3"},
      {"negative count", neg, "lump 35: negative game lump count"},
      {"id cut off", two_promised, "lump 35: game lump 1: ran out at byte 20 of 22"},
      {"later field", field_cut, "ran out at byte 10 of 10"},
      {"negative offset", neg_entry, "lump 35: game lump 1: negative offset/length"},
      {"a count of 2^31-1 in 20 bytes", [] {
         Bytes b;
         put_i32(b, 0x7FFFFFFF);
         b.resize(20, 0);
         return b;
       }(), "lump 35: game lump 1: ran out at byte 20 of 20"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MapWriter w;
    w.lump(35, c.lump35);
    EXPECT_EQ(message_of([&] { bsp::read_game_lumps(w.build()); }), c.error);
  }
  MapWriter empty;
  EXPECT_TRUE(bsp::read_game_lumps(empty.build()).empty());
  Bytes zero;
  put_i32(zero, 0);
  MapWriter none;
  none.lump(35, zero);
  EXPECT_TRUE(bsp::read_game_lumps(none.build()).empty());
}

TEST(SourceGameLumps, ExtentsFollowFlagsAndNeighbours) {
  // The worked example: a compressed entry at 2000 runs to the next entry's 2600,
  // whatever its stored length, and the empty id-0 entry gives nothing.
  MapWriter w;
  w.game_lumps = {{"sprp", 1, 6, {}, false, 2000, 5},
                  {"", 0, 0, {}, false, 2600, 0},
                  {"dprp", 0, 4, {}, false, 2000, 0}};
  const Bytes file = with_gap(w, 3000);
  const auto lumps = bsp::read_game_lumps(file);
  ASSERT_EQ(lumps.size(), 2u);
  EXPECT_EQ(lumps[0].id, bsp::SPRP);
  EXPECT_EQ(lumps[0].flags, 1);
  EXPECT_EQ(lumps[0].version, 6);
  EXPECT_EQ(lumps[0].data, Bytes(file.begin() + 2000, file.begin() + 2600));
  EXPECT_EQ(lumps[1].id, bsp::DPRP);
  EXPECT_TRUE(lumps[1].data.empty());

  // A compressed last entry, and one whose successor does not lie further on, run to the
  // end of lump 35's stored bytes; LZMA data decodes by its magic alone.
  MapWriter tail;
  tail.game_lumps = {{"prpa", 1, 0, filled(300), false, std::nullopt, 1},
                     {"prpb", 0, 0, filled(100, 9), false, 1100, std::nullopt},
                     {"sprp", 0, 10, filled(900, 3), true, std::nullopt, std::nullopt},
                     {"", 0, 0, filled(20, 5), false, std::nullopt, std::nullopt}};
  const Bytes t = tail.build();
  const auto tl = bsp::read_game_lumps(t);
  const bsp::LumpData l35 = bsp::lump_data(t, 35);
  const size_t data0 = size_t(l35.offset) + 4 + 64;
  ASSERT_EQ(tl.size(), 4u);
  // Entry 0 is flagged: its successor (1100) lies before it, so it runs to lump 35's end.
  EXPECT_EQ(tl[0].data, Bytes(t.begin() + long(data0), t.begin() + l35.offset + l35.length));
  EXPECT_EQ(tl[1].data, Bytes(t.begin() + 1100, t.begin() + 1200));
  EXPECT_EQ(tl[2].data, filled(900, 3));  // flagged by the writer, stored LZMA
  EXPECT_EQ(tl[3].id, 0u);                // id 0 with a length is kept
  EXPECT_EQ(tl[3].data, filled(20, 5));

  // Failures name the entry counted over all entries, skipped ones included.
  MapWriter past;
  past.game_lumps = {{"", 0, 0, {}, false, 0, 0}, {"sprp", 0, 0, {}, false, 1500, 4000}};
  const Bytes p = past.build();
  EXPECT_EQ(message_of([&] { bsp::read_game_lumps(p); }),
            fmt::format("lump 35: game lump 1: 1500..5500 runs past the {} byte file", p.size()));
  MapWriter broken;
  Bytes cut = {'L', 'Z', 'M', 'A', 0, 1};
  broken.game_lumps = {{"", 0, 0, {}, false, 0, 0}, {"", 0, 0, {}, false, 0, 0}, {"dprp", 0, 0, cut}};
  EXPECT_EQ(message_of([&] { bsp::read_game_lumps(broken.build()); }),
            "lump 35: game lump 2: lzma lump: 6 byte header is truncated");
}

TEST(SourceLumps, DecodedBytesOfOneMapAreCapped) {
  // Zeros pack to almost nothing; each lump alone is within the decoder's own cap.
  MapWriter w;
  w.lump(8, Bytes(3 << 20, 0), 0, true);
  w.lump(53, Bytes(3 << 20, 0), 0, true);
  const Bytes file = w.build();
  ASSERT_LT(file.size(), 4096u);
  EXPECT_EQ(bsp::Bsp::parse(file).lighting.size(), size_t(3) << 20);
  EXPECT_EQ(in_child(64 << 20,
                     [&] {
                       const std::string m = message_of([&] { bsp::Bsp::parse(file, 5 << 20); });
                       return m == "lump 53: decompressing: the map decodes to more than 5242880 bytes" ? 0 : 1;
                     }),
            0);
  // The cap is checked before decoding: a declared size past it is refused with no
  // large allocation, even in a child held to a small address space.
  MapWriter g;
  g.game_lumps = {{"sprp", 0, 0, Bytes(2 << 20, 0), true}, {"dprp", 0, 0, Bytes(2 << 20, 0), true}};
  const Bytes gf = g.build();
  EXPECT_EQ(in_child(16 << 20,
                     [&] {
                       const std::string m = message_of([&] { bsp::Bsp::parse(gf, 3 << 20); });
                       return m == "lump 35: game lump 1: the map decodes to more than 3145728 bytes" ? 0 : 1;
                     }),
            0);
}

TEST(SourceLighting, WorldLightRecordSizeFollowsVersionAndLength) {
  struct Case {
    size_t bytes;
    int32_t version;
    size_t records;  // 0 with an error
    size_t size;
  };
  const std::vector<Case> cases = {
      {880, 20, 10, 88}, {880, 21, 10, 88}, {1000, 21, 10, 100}, {1000, 20, 0, 0},
      {8800, 21, 88, 100}, {8800, 19, 100, 88}, {0, 21, 0, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bytes << " bytes v" << c.version);
    Bytes lump;
    for (size_t i = 0; i < c.bytes / 4; ++i) put_f32(lump, float(i));
    MapWriter w;
    w.version = c.version;
    w.lump(15, lump);
    const Bytes file = w.build();
    if (c.bytes && c.records == 0) {
      EXPECT_EQ(message_of([&] { bsp::read_worldlights(file, 15, c.version); }),
                "lump 15: 1000 bytes fits neither the 88 byte (v19/20) nor the 100 byte (v21) worldlight");
      continue;
    }
    const auto lights = bsp::read_worldlights(file, 15, c.version);
    ASSERT_EQ(lights.size(), c.records);
    if (lights.empty()) continue;
    // Record 1's fields, read from its own offsets in the 4-byte-counted fill.
    const float at = float(c.size / 4);
    const auto& l = lights[1];
    EXPECT_EQ(l.origin[0], at);
    EXPECT_EQ(l.normal[2], at + 8);
    const float tail = c.size == 100 ? at + 3 : at;  // the 100-byte form has the extra vector
    EXPECT_EQ(l.extra[0], c.size == 100 ? at + 9 : 0.0f);
    EXPECT_EQ(l.inner_cone, tail + 12);
    EXPECT_EQ(l.radius, tail + 15);
    EXPECT_EQ(l.quadratic_attn, tail + 18);
    int32_t emit;
    const float e = tail + 10;
    std::memcpy(&emit, &e, 4);
    EXPECT_EQ(l.emit_type, emit);
  }
}

TEST(SourceLighting, LeafAmbientSizesFallBackQuietly) {
  struct Case {
    size_t bytes;
    size_t samples;
    bool placed;  // 28-byte records carry a position
  };
  for (const Case& c : std::vector<Case>{{48, 2, false}, {56, 2, true}, {50, 0, false}, {0, 0, false}, {168, 6, true}}) {
    SCOPED_TRACE(c.bytes);
    MapWriter w;
    w.lump(56, filled(c.bytes));
    const auto s = bsp::read_leaf_ambient(w.build(), 56);
    ASSERT_EQ(s.size(), c.samples);
    if (s.empty()) continue;
    const size_t size = c.placed ? 28 : 24;
    const Bytes src = filled(c.bytes);
    EXPECT_EQ(s[1].cube[5][3], src[size + 23]);
    const std::array<uint8_t, 3> want = c.placed ? std::array<uint8_t, 3>{src[size + 24], src[size + 25], src[size + 26]}
                                                 : std::array<uint8_t, 3>{128, 128, 128};
    EXPECT_EQ(s[1].pos, want);
  }
  for (auto [bytes, entries] : std::vector<std::pair<size_t, size_t>>{{6, 0}, {0, 0}, {8, 2}}) {
    MapWriter w;
    w.lump(52, filled(bytes));
    const auto idx = bsp::read_leaf_ambient_index(w.build(), 52);
    ASSERT_EQ(idx.size(), entries) << bytes;
    if (entries) EXPECT_EQ(idx[1].first, uint16_t(filled(8)[6] | filled(8)[7] << 8));
  }
  // A lump past the file is no error here.
  MapWriter far;
  far.entries[55] = {5000, 28};
  EXPECT_TRUE(bsp::read_leaf_ambient(far.build(), 55).empty());
  EXPECT_TRUE(bsp::read_leaf_ambient_index(far.build(), 55).empty());
}

// A ColorRGBExp32 sample is (byte / 255) x 2^exponent per channel, the exponent signed,
// down to the subnormal 2^-128.
TEST(SourceLighting, ColorRgbExpIsBytesOver255TimesThePowerOfTwo) {
  struct Case {
    std::array<uint8_t, 4> bytes;
    std::array<double, 3> want;
  };
  const std::vector<Case> cases = {
      {{255, 51, 0, 0}, {1.0, 0.2, 0.0}},
      {{128, 1, 255, 3}, {128.0 * 8 / 255, 8.0 / 255, 8.0}},
      {{40, 80, 160, uint8_t(-1)}, {20.0 / 255, 40.0 / 255, 80.0 / 255}},
      {{255, 1, 2, uint8_t(-100)}, {std::ldexp(1.0, -100), std::ldexp(1.0, -100) / 255, std::ldexp(2.0, -100) / 255}},
      {{1, 0, 0, 127}, {std::ldexp(1.0, 127) / 255, 0, 0}},
  };
  for (const Case& c : cases) {
    const std::array<float, 3> got = bsp::rgbexp_linear(c.bytes);
    for (size_t k = 0; k < 3; ++k)
      EXPECT_FLOAT_EQ(got[k], float(c.want[k])) << int(c.bytes[k]) << " exponent " << int(int8_t(c.bytes[3]));
    EXPECT_FLOAT_EQ(bsp::rgbexp_scale(c.bytes[3]), float(std::ldexp(1.0, int8_t(c.bytes[3])) / 255));
  }
  // The lowest exponent stays above zero, as dim as a float holds it.
  const float dim = bsp::rgbexp_linear({255, 0, 0, uint8_t(-128)})[0];
  EXPECT_GT(dim, 0.0f);
  EXPECT_NEAR(dim / std::ldexp(1.0f, -128), 1.0f, 0.01f);
}

TEST(SourceFlags, DescribeNamesBitsAndLeftovers) {
  struct Case {
    uint32_t surface, contents;
    const char* text;
  };
  const std::vector<Case> cases = {
      {0x200, 0x1, "contents solid surf skip"},
      {0x80080, 0x8000001, "contents solid|detail surf nodraw|0x80000"},
      {0x40000, 0, "contents - surf 0x40000"},
      {0, 0x21, "contents solid|water surf -"},
      {0, 0x40000001, "contents solid|0x40000000 surf -"},
      {0, 0x40000000, "contents 0x40000000 surf -"},
      {0, 0x80000000, "contents 0x80000000 surf -"},
      {0xFFFF, 0x380301FF, "contents solid|window|aux|grate|slime|water|mist|opaque|testfogvolume|playerclip|"
                           "monsterclip|detail|translucent|ladder surf light|sky2d|sky|warp|trans|noportal|"
                           "trigger|nodraw|hint|skip|nolight|bumplight|noshadows|nodecals|nochop|hitbox"},
  };
  for (const Case& c : cases) EXPECT_EQ(bsp::describe(int32_t(c.surface), int32_t(c.contents)), c.text);
}

}  // namespace
