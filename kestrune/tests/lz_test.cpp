// Hand-made LZ sub-chunks and raw-bit regions for the edge cases of the offset and
// length unpacking and of the Skua, Petrel and Albatross codecs, each with the output or
// the error it must give.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>

#include "algorithm/lz.h"
#include "stream/mod.h"
#include "support/bits.h"
#include "support/core_fixture.h"
#include "support/encoder.h"
#include "support/entropy_encoder.h"

namespace ka = kestrune::algorithm;
namespace kd = kestrune::decoder;
namespace ks = kestrune::stream;
namespace kt = kestrune_test;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes st(const Bytes& d) { return *kt::stored(d); }
Bytes le(uint64_t v, unsigned n) {
  Bytes b;
  for (unsigned i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return b;
}
// A raw-bit region: the forward stream, then the backward stream's bytes reversed.
Bytes region(const kt::MsbWriter& fwd, const kt::MsbWriter& back) {
  Bytes r = fwd.bytes;
  r.insert(r.end(), back.bytes.rbegin(), back.bytes.rend());
  return r;
}
// The backward stream of a region without extended lengths: C = 0.
const Bytes NO_EXT = {0x80};

struct Outcome {
  std::string error;  // root message, empty on success
  Bytes out;
};

// The output before a sub-chunk runs: its index, except 0x50 at 25 (a high nibble for
// the order-1 literals).
uint8_t prefill_at(size_t i) { return static_cast<uint8_t>(i == 25 ? 0x50 : i); }

// Runs `codec` over `body` as one sub-chunk at `dst` of an output prefilled with
// `prefill` (index i holds prefill(i)).
Outcome run(const ka::Algorithm& codec, const Bytes& body, uint32_t mode, size_t dst, size_t dst_size,
            size_t dst_start = 0, size_t src_len = SIZE_MAX,
            const std::function<uint8_t(size_t)>& prefill = prefill_at) {
  kt::CoreBox box(body, dst + dst_size + 64);
  for (size_t i = 0; i < box.output.size(); ++i) box.output[i] = prefill(i);
  auto r = codec.process(box.core, mode, kd::InPtr{0}, src_len == SIZE_MAX ? body.size() : src_len,
                         kd::OutPtr{dst_start}, kd::OutPtr{dst}, dst_size);
  Outcome o;
  if (!r.ok()) o.error = kt::root_message(r.error());
  o.out.assign(box.output.begin() + static_cast<ptrdiff_t>(dst), box.output.begin() + static_cast<ptrdiff_t>(dst + dst_size));
  return o;
}

// The output a byte-wise model gives: `ops` edit a copy of the prefilled buffer.
Bytes model(size_t dst, size_t dst_size, const std::function<void(Bytes&)>& ops) {
  Bytes o(dst + dst_size + 64);
  for (size_t i = 0; i < o.size(); ++i) o[i] = prefill_at(i);
  ops(o);
  return Bytes(o.begin() + static_cast<ptrdiff_t>(dst), o.begin() + static_cast<ptrdiff_t>(dst + dst_size));
}
void copy_match(Bytes& o, size_t at, size_t dist, size_t n) {
  for (size_t i = 0; i < n; ++i) o[at + i] = o[at + i - dist];
}

const ka::Skua SKUA;
const ka::Petrel PETREL;
const ka::Albatross ALBATROSS;

}  // namespace

TEST(UnpackOffsetsTest, Cases) {
  struct Case {
    const char* name;
    Bytes region, offset_syms, extra;
    uint32_t scale;
    Bytes length_syms;
    std::vector<int32_t> offsets, lengths;
    std::string error;
  };
  kt::MsbWriter f512, b512;
  b512.put(0, 9).put(513, 10);
  for (int j = 0; j < 512; ++j) (j % 2 ? b512 : f512).put(64, 7);  // extended value 0
  kt::MsbWriter b513;
  b513.put(0, 9).put(514, 10);
  kt::MsbWriter four_zero;
  four_zero.put(0, 4);
  kt::MsbWriter wide;
  wide.put(0, 26);
  kt::MsbWriter one;
  one.put(1, 1);
  kt::MsbWriter big;
  big.put(0, 16);
  const std::vector<Case> cases = {
      {"region under 3 bytes", NO_EXT, {}, {}, 0, {}, {}, {}, ""},
      {"19 leading zero bits", {0x10, 0x00, 0x00}, {2}, {}, 0, {}, {0}, {}, "Expected 8192 <= 4096"},
      {"C = 0 with a length symbol 255", NO_EXT, {}, {}, 0, {255}, {}, {0}, "Expected 1 == 0"},
      {"C = 512", region(f512, b512), {}, {}, 0, Bytes(512, 255), {}, std::vector<int32_t>(512, 258), ""},
      {"C = 513 after the offsets", region(four_zero, b513), {2}, {}, 0, {}, {-10}, {}, "Expected 513 <= 512"},
      {"plain distance of the wide class", region(big, kt::MsbWriter{}.put(1, 1)), {0xF0}, {}, 0, {}, {-8388352}, {}, ""},
      {"symbol 215 scaled", region(wide, kt::MsbWriter{}.put(1, 1)), {215}, {}, 1, {}, {8 - (15 << 26)}, {}, ""},
      {"symbol 216 scaled", region(wide, kt::MsbWriter{}.put(1, 1)), {216}, {}, 1, {}, {0}, {}, "Expected 27 <= 26"},
      {"scale 3 with low bits", region(one, kt::MsbWriter{}.put(1, 1)), {8}, {2}, 3, {}, {-29}, {}, ""},
      {"one spare raw byte", {0x00, 0x80}, {}, {}, 0, {}, {}, {}, "Expected Input[3] == Input[4]"},
      {"scale above 1 without offsets", NO_EXT, {}, {}, 7, {}, {}, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Three bytes ahead of the region, as a sub-chunk always has: a backward stream that
    // reads below input 0 fails, while below its own start it reads zeros.
    kt::CoreBox box(cat({{0xFF, 0xFF, 0xFF}, c.region}));
    std::copy(c.offset_syms.begin(), c.offset_syms.end(), box.scratch.begin());
    std::copy(c.extra.begin(), c.extra.end(), box.scratch.begin() + 100);
    std::copy(c.length_syms.begin(), c.length_syms.end(), box.scratch.begin() + 200);
    std::vector<int32_t> offsets(c.offset_syms.size()), lengths(c.length_syms.size());
    const kd::InPtr start{3}, end{3 + c.region.size()};
    auto r = c.extra.empty()
                 ? box.core.unpack_offsets<kd::PointerDest::Scratch, false>(start, end, kd::ScratchPtr{0},
                                                                            kd::ScratchPtr{}, c.scale,
                                                                            kd::ScratchPtr{200}, offsets, lengths)
                 : box.core.unpack_offsets<kd::PointerDest::Scratch, true>(start, end, kd::ScratchPtr{0},
                                                                           kd::ScratchPtr{100}, c.scale,
                                                                           kd::ScratchPtr{200}, offsets, lengths);
    EXPECT_EQ(r.ok() ? "" : kt::root_message(r.error()), c.error);
    EXPECT_EQ(offsets, c.offsets);
    if (c.error.empty()) EXPECT_EQ(lengths, c.lengths);
  }
  // Scaled offsets with low bits but an instance without them is an internal fault.
  kt::CoreBox box(cat({{0xFF, 0xFF, 0xFF}, region(one, kt::MsbWriter{}.put(1, 1))}));
  box.scratch[0] = 8;
  std::vector<int32_t> offsets(1), lengths;
  auto unscaled = [&] {
    return box.core.unpack_offsets<kd::PointerDest::Scratch, false>(kd::InPtr{3}, kd::InPtr{5}, kd::ScratchPtr{0},
                                                                    kd::ScratchPtr{}, 2, kd::ScratchPtr{200}, offsets,
                                                                    lengths);
  };
  EXPECT_THROW((void)unscaled(), ks::Fault);
}

TEST(SkuaTest, HandMadeSubChunks) {
  const Bytes raw8 = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7};
  const Bytes lit18(18, 0x42);
  // One new offset of 10, plain: symbol 2 and four zero bits forward.
  const Bytes plain10 = {0x00, 0x80};
  struct Case {
    const char* name;
    Bytes body;
    uint32_t mode;
    size_t dst, dst_size, src_len;
    Bytes want;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"no commands: deltas against -8", cat({st(Bytes(12, 1)), st({}), st({}), st({}), NO_EXT}), 0, 16, 12, SIZE_MAX,
       model(16, 12, [](Bytes& o) { for (size_t p = 16; p < 28; ++p) o[p] = static_cast<uint8_t>(1 + o[p - 8]); }), ""},
      {"the first sub-chunk's 8 raw bytes", cat({raw8, st({1, 2, 3, 4}), st({}), st({}), st({}), NO_EXT}), 1, 0, 12,
       SIZE_MAX, cat({raw8, {1, 2, 3, 4}}), ""},
      {"flag 0x80", cat({{0x80}, Bytes(12, 0)}), 0, 32, 20, SIZE_MAX, {}, "\"excess bytes not supported\""},
      {"flag 0xC0", cat({{0xC0}, Bytes(12, 0)}), 0, 32, 20, SIZE_MAX, {}, "reserved flag set C0"},
      {"mode 2", Bytes(20, 0), 2, 0, 20, SIZE_MAX, {}, "Expected 2 <= 1"},
      {"src_len 12", Bytes(20, 0), 1, 0, 20, 12, {}, "Expected 13 <= 12"},
      {"offset header 128: scale 1", cat({st(lit18), st({0xC0}), {128}, st({9}), st({}), {0x00, 0x80}}), 1, 32, 20,
       SIZE_MAX, model(32, 20, [&](Bytes& o) {
         copy_match(o, 32, 10, 2);
         std::copy(lit18.begin(), lit18.end(), o.begin() + 34);
       }), ""},
      {"offset header 129: scale 2 with low bits", cat({st(lit18), st({0xC0}), {129}, st({5}), st({1}), st({}), NO_EXT}),
       1, 32, 20, SIZE_MAX, model(32, 20, [&](Bytes& o) {
         copy_match(o, 32, 11, 2);
         std::copy(lit18.begin(), lit18.end(), o.begin() + 34);
       }), ""},
      {"offset choice 3 after the offsets run out", cat({st(Bytes(16, 0x42)), st({0xC0, 0xC0}), st({2}), st({}), plain10}),
       1, 32, 20, SIZE_MAX, model(32, 20, [&](Bytes& o) {
         copy_match(o, 32, 10, 2);  // then a match of offset 0 leaves 34 and 35 as they were
         std::fill(o.begin() + 36, o.begin() + 52, 0x42);
       }), ""},
      {"match field 15 with literal field 3", cat({st({0xA1, 0xA2, 0xA3, 0xB1, 0xB2}), st({0xFF}), st({2}), st({0, 1}), plain10}),
       1, 32, 23, SIZE_MAX, model(32, 23, [&](Bytes& o) {
         o[32] = 0xA1, o[33] = 0xA2, o[34] = 0xA3;
         copy_match(o, 35, 10, 18);
         o[53] = 0xB1, o[54] = 0xB2;
       }), ""},
      {"a match before the window start", cat({st({}), st({0xC0}), st({2}), st({}), plain10}), 1, 0x20000 + 4, 2,
       SIZE_MAX, {}, "Expected Output[131072] <= Output[131066]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t start = std::string(c.name).find("window") != std::string::npos ? 0x20000 : 0;
    Outcome o = run(SKUA, c.body, c.mode, c.dst, c.dst_size, start, c.src_len);
    EXPECT_EQ(o.error, c.error);
    if (c.error.empty()) EXPECT_EQ(o.out, c.want);
    else if (c.dst == 0) EXPECT_EQ(o.out, model(0, c.dst_size, [](Bytes&) {})) << "written before the refusal";
  }
}

TEST(PetrelTest, HandMadeSubChunks) {
  const Bytes none = cat({le(0, 2), le(0, 3)});  // no near offsets, far header 0
  Bytes lits65536(65536), lits65537(65537);
  for (size_t i = 0; i < lits65537.size(); ++i) lits65537[i] = static_cast<uint8_t>(i * 7);
  std::copy(lits65537.begin(), lits65537.begin() + 65536, lits65536.begin());
  Bytes near65534 = cat({le(65534, 2), le(10, 2), Bytes(2 * 65533, 0), le(0, 3)});
  const auto near_match = [](Bytes& o) {
    copy_match(o, 32, 10, 3);
    for (size_t i = 0; i < 5; ++i) o[35 + i] = static_cast<uint8_t>(0x60 + i);
  };
  const Bytes lit5 = {0x60, 0x61, 0x62, 0x63, 0x64};
  struct Case {
    const char* name;
    Bytes body;
    size_t dst, dst_size;
    Bytes want;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"long length 251", cat({st(Bytes(315, 9)), st({0}), none, {251}}), 32, 315, Bytes(315, 9), ""},
      {"long length 252 + 4 x 1 = 256", cat({st(Bytes(320, 9)), st({0}), none, {252, 1, 0}}), 32, 320, Bytes(320, 9), ""},
      {"the length stream used up", cat({st(Bytes(320, 9)), st({0}), none}), 32, 320, {}, "Expected Input[332] < Input[332]"},
      {"token 0x80", cat({st(lit5), st({0x80}), none}), 32, 5, lit5, ""},
      {"dst_size 65536: no split field", cat({st(lits65536), st({}), none}), 32, 65536, lits65536, ""},
      {"dst_size 65537: split field, a second half of one byte", cat({st(lits65537), st({}), le(0, 2), none}), 32, 65537,
       lits65537, ""},
      {"near count 65535: coded high and low bytes", cat({st(lit5), st({24}), le(65535, 2), st({0}), st({10}), le(0, 3)}),
       32, 8, model(32, 8, near_match), ""},
      {"near count 65534: raw values", cat({st(lit5), st({24}), near65534}), 32, 8, model(32, 8, near_match), ""},
      {"unequal coded near counts", cat({st(lit5), st({24}), le(65535, 2), st({0}), st({10, 1}), le(0, 3)}), 32, 8, {},
       "Expected 2 == 1"},
      {"far count escape 4095", cat({st({1, 2}), st({3}), le(0, 2), le(0xFFF000, 3), le(1, 2), le(20, 3)}), 32, 10,
       model(32, 10, [](Bytes& o) {
         for (size_t i = 0; i < 8; ++i) o[32 + i] = o[12 + i];
         o[40] = 1, o[41] = 2;
       }),
       ""},
      {"long near match with no near offset", cat({st({}), st({1}), none, {0}}), 32, 91, {}, "\"offset_stream_empty\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome o = run(PETREL, c.body, 1, c.dst, c.dst_size);
    EXPECT_EQ(o.error, c.error);
    if (c.error.empty()) EXPECT_EQ(o.out, c.want);
  }
}

TEST(PetrelTest, HalvesCarryTheRecentOffsetAndRestartTheFarIndex) {
  // Half 1: a far match of 8 from 100 back of its base; half 2: a match of 2 on the
  // recent offset, then a far match from its own list's first entry.
  const size_t dst = 0x40000, size = 65536 + 20;
  const Bytes body = cat({st(Bytes(65536 - 8 + 10, 0x33)), st({3, 0x90, 3}), le(1, 2), le(0, 2),
                          le(1 << 12 | 1, 3), le(100, 3), le(20, 3)});
  Outcome o = run(PETREL, body, 1, dst, size);
  ASSERT_EQ(o.error, "");
  Bytes want = model(dst, size, [&](Bytes& m) {
    copy_match(m, dst, 100, 8);
    std::fill(m.begin() + dst + 8, m.begin() + dst + 65536, 0x33);
    const size_t b2 = dst + 65536;
    copy_match(m, b2, 100, 2);  // the recent offset: the far match's source - cur
    for (size_t i = 0; i < 8; ++i) m[b2 + 2 + i] = m[b2 - 20 + i];
    std::fill(m.begin() + b2 + 10, m.begin() + b2 + 20, 0x33);
  });
  EXPECT_EQ(o.out, want);
}

TEST(PetrelTest, FarOffsetLimits) {
  // Below 12,582,911 a far offset is 3 bytes, and C00000 is past any such limit; from it
  // C00000 and above take a fourth byte.
  const Bytes far4 = {0x00, 0x00, 0xC0, 0x00};
  const Bytes body = cat({st({}), st({3}), le(0, 2), le(1 << 12, 3), far4});
  Outcome o = run(PETREL, body, 1, 12582920, 8);
  ASSERT_EQ(o.error, "");
  EXPECT_EQ(o.out, model(12582920, 8, [](Bytes& m) { copy_match(m, 12582920, 12582912, 8); }));
  EXPECT_THROW(run(PETREL, body, 1, 12582910, 8), ks::Fault);
}

TEST(PetrelTest, InternalChecksRejectTheStreamUnlessPanicking) {
  Bytes s;
  kt::put_block_header(s, kt::PETREL);
  kt::put_skua_compressed(s, 3 + 9);
  s.insert(s.end(), {0x80, 0x00, 0x09});  // LZ, mode 0, 9 bytes: under Petrel's 10
  s.insert(s.end(), 9, 0);
  Bytes out(100);
  {
    ks::Extractor ex;
    auto r = ex.read_from_slice(s, out);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message().value_or(""), "the decoder rejected the stream");
    EXPECT_NE(r.error().context().value_or("").find("block header"), std::string::npos);
  }
  setenv("KESTRUNE_PANIC", "", 1);
  ks::Extractor ex;
  EXPECT_THROW((void)ex.read_from_slice(s, out), ks::Fault);
  unsetenv("KESTRUNE_PANIC");
}

TEST(AlbatrossTest, HandMadeSubChunks) {
  const Bytes raw8 = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7};
  const Bytes plain10 = {0x00, 0x80};
  auto arrays = [](std::vector<Bytes> a) { return *kt::multi_array(a, kt::MultiOptions{0}); };
  std::vector<Bytes> sixteen(16);
  for (size_t a = 8; a < 12; ++a) sixteen[a] = {static_cast<uint8_t>(a)};
  std::vector<Bytes> o1(16);
  o1[5] = {0x3A};
  o1[3] = {0x11};
  std::vector<Bytes> cmd8(8);
  cmd8[0] = {0x01};
  cmd8[3] = {0x00};
  cmd8[5] = {0x00};
  struct Case {
    const char* name;
    Bytes body;
    uint32_t mode;
    size_t dst, dst_size, src_len;
    Bytes want;
    std::string error;
  };
  std::vector<Case> cases = {
      {"12 compressed bytes", Bytes(20, 0), 0, 32, 20, 12, {}, "Expected 13 <= 12"},
      {"index 7 on an empty list", cat({st({}), st({}), st(Bytes(18, 0x42)), st({0xE0}), NO_EXT}), 1, 32, 20, SIZE_MAX,
       model(32, 20, [](Bytes& o) { std::fill(o.begin() + 34, o.begin() + 52, 0x42); }), ""},
      {"offsets left when every index is below 7", cat({st({2}), st({}), st(Bytes(18, 0)), st({0x00}), plain10}), 1, 32,
       20, SIZE_MAX, {}, "Expected 1 == 0"},
      {"len stream empty", cat({st({}), st({}), st(Bytes(18, 0)), st({0x07}), NO_EXT}), 1, 32, 20, SIZE_MAX, {},
       "\"len stream empty\""},
      {"mode 2: a run of 1 from array 1", cat({st({}), st({}), arrays({Bytes(16, 1), {5, 7}}), st({0x08}), NO_EXT}), 2, 32,
       20, SIZE_MAX, model(32, 20, [](Bytes& o) {
         o[32] = static_cast<uint8_t>(5 + o[24]);
         copy_match(o, 33, 8, 2);
         o[35] = static_cast<uint8_t>(7 + o[27]);
         for (size_t p = 36; p < 52; ++p) o[p] = static_cast<uint8_t>(1 + o[p - 8]);
       }), ""},
      {"mode 5: the first literal after the 8 raw bytes from array 8", cat({raw8, st({}), st({}), arrays(sixteen), st({}), NO_EXT}),
       5, 0, 12, SIZE_MAX, cat({raw8, {0xA8, 0xAA, 0xAC, 0xAE}}), ""},
      {"mode 4 keyed on a match byte", cat({st({}), st({}), arrays(o1), st({0x00}), NO_EXT}), 4, 32, 4, SIZE_MAX,
       {24, 0x50, 0x3A, 0x11}, ""},
      {"8 command arrays: an odd match moves to another array",
       cat({st({}), st({}), st({9, 9, 9}), {0x83}, arrays(cmd8), NO_EXT}), 1, 32, 10, SIZE_MAX,
       model(32, 10, [](Bytes& o) {
         copy_match(o, 32, 8, 7);
         std::fill(o.begin() + 39, o.begin() + 42, 9);
       }), ""},
      {"an exact end", cat({st({}), st({}), st({}), st({0x06, 0x00}), NO_EXT}), 1, 32, 10, SIZE_MAX,
       model(32, 10, [](Bytes& o) { copy_match(o, 32, 8, 10); }), ""},
      {"a last match past the end", cat({st({}), st({}), st({}), st({0x06, 0x01}), NO_EXT}), 1, 32, 10, SIZE_MAX, {},
       "Expected Output[43] == Output[42]"},
      {"a command marker other than 0x83", cat({st({}), st({}), st({}), {0x84}, Bytes(8, 0)}), 1, 32, 20, SIZE_MAX, {},
       "Expected 132 == 131"},
  };
  for (uint32_t mode = 6; mode < 16; ++mode)
    cases.push_back({"modes 6 to 15", Bytes(20, 0), mode, 32, 20, SIZE_MAX, {}, "Expected " + std::to_string(mode) + " <= 5"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome o = run(ALBATROSS, c.body, c.mode, c.dst, c.dst_size, 0, c.src_len);
    EXPECT_EQ(o.error, c.error);
    if (c.error.empty()) EXPECT_EQ(o.out, c.want);
  }
}

// Commands well inside the sub-chunk, then a match of offset 0, which leaves the bytes
// as they were, and two more from 10 back: the unchecked path taken for the first
// commands must leave nothing of its own past them for that match to find.
TEST(LzCommandLoopTest, OffsetZeroAfterManyCommandsSeesTheBytesAsTheyWere) {
  const Bytes plain10 = {0x00, 0x80};
  constexpr size_t REPEATS = 10, DST = 32, ZERO = DST + 8 + 8 * REPEATS, SIZE = ZERO + 2 + 16 - DST;
  const Bytes want = model(DST, SIZE, [](Bytes& o) {
    for (size_t p = DST; p < ZERO; p += 8) copy_match(o, p, 10, 8);
    copy_match(o, ZERO + 2, 10, 8);
    copy_match(o, ZERO + 10, 10, 8);
  });
  // Skua: a new offset of 10 with 8 bytes (0xD8), repeats of it (0x18), choice 3 with
  // the offsets used up (0xC0), then choice 1, now 10 again (0x58), and 0x18.
  Bytes skua_cmds = {0xD8};
  skua_cmds.insert(skua_cmds.end(), REPEATS, 0x18);
  skua_cmds.insert(skua_cmds.end(), {0xC0, 0x58, 0x18});
  // Albatross: index 7 with 8 bytes (0xE6), index 0 (0x06), index 7 on the empty list
  // (0xE0), then index 1 (0x26) and 0x06.
  Bytes albatross_cmds = {0xE6};
  albatross_cmds.insert(albatross_cmds.end(), REPEATS, 0x06);
  albatross_cmds.insert(albatross_cmds.end(), {0xE0, 0x26, 0x06});
  for (uint32_t mode : {0u, 1u}) {
    SCOPED_TRACE(mode);
    Outcome s = run(SKUA, cat({st({}), st(skua_cmds), st({2}), st({}), plain10}), mode, DST, SIZE);
    EXPECT_EQ(s.error, "");
    EXPECT_EQ(s.out, want) << "Skua";
    Outcome a = run(ALBATROSS, cat({st({2}), st({}), st({}), st(albatross_cmds), plain10}), mode, DST, SIZE);
    EXPECT_EQ(a.error, "");
    EXPECT_EQ(a.out, want) << "Albatross";
  }
}

namespace {

// Inputs the LZ writers parse into every command form: text of words and numbers,
// binary records of slowly varying fields, short runs over a small alphabet, and pieces
// copied from a few distances in turn with a changed byte between them, whose matches
// take every slot of the recent offsets.
Bytes lz_input(int kind, size_t n, std::mt19937& rng) {
  static const char* words[] = {"origin ", "classname ", "light ", "model ", "{ ", "} ", "\n"};
  Bytes v;
  uint32_t a = 0;
  while (v.size() < n) {
    if (kind == 0) {
      const char* w = words[rng() % 7];
      v.insert(v.end(), w, w + std::strlen(w));
      if (rng() % 3 == 0) {
        const std::string num = std::to_string(rng() % 4096) + " ";
        v.insert(v.end(), num.begin(), num.end());
      }
    } else if (kind == 1) {
      a += rng() % 5;
      for (uint32_t x : {a, a * 3u, uint32_t{0x3F800000}})
        for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
    } else if (kind == 2) {
      v.insert(v.end(), 1 + rng() % 12, static_cast<uint8_t>(rng() % 3));
    } else {
      static constexpr size_t DIST[] = {16, 24, 40, 72, 104, 136, 200, 264};
      const size_t d = DIST[rng() % 8], len = 4 + rng() % 12;
      if (v.size() < 264) {
        v.push_back(static_cast<uint8_t>(rng()));
        continue;
      }
      for (size_t i = 0; i < len; ++i) v.push_back(v[v.size() - d]);
      v.push_back(static_cast<uint8_t>(rng()));
    }
  }
  v.resize(n);
  return v;
}

// One sub-chunk decode, fast loops on or off: the failure's whole text ("" on success)
// and the output buffer. The output holds `history` before dst and a pattern from dst
// on, `tail` bytes past the sub-chunk's end.
struct LzDecode {
  std::string text;
  Bytes output;
};
LzDecode decode_lz(const ka::Algorithm& codec, uint32_t mode, const Bytes& body, size_t src_len, const Bytes& history,
                   size_t dst_start, size_t dst_size, size_t tail, bool checked) {
  // Work buffers kept across decodes (fresh ones per decode are most of the time under
  // the sanitizers), set to one pattern before each.
  static Bytes scratch(kd::WORK_BUFFER), temp(kd::WORK_BUFFER);
  std::memset(scratch.data(), 0xA5, scratch.size());
  std::memset(temp.data(), 0xA5, temp.size());
  Bytes out(history.size() + dst_size + tail);
  std::copy(history.begin(), history.end(), out.begin());
  static const Bytes pattern = [] {
    Bytes p(0x30000);
    for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>(i * 7);
    return p;
  }();
  std::copy(pattern.begin() + static_cast<ptrdiff_t>(history.size()), pattern.begin() + static_cast<ptrdiff_t>(out.size()),
            out.begin() + static_cast<ptrdiff_t>(history.size()));
  kd::Core core(body, out, scratch, temp, 0, history.size(), history.size() + dst_size);
  core.checked_only = checked;
  LzDecode d;
  try {
    auto r = codec.process(core, mode, kd::InPtr{0}, src_len, kd::OutPtr{dst_start}, kd::OutPtr{history.size()},
                           dst_size);
    if (!r.ok()) d.text = r.error().text();
  } catch (const ks::Fault& f) {
    d.text = std::string("fault: ") + f.what();
  }
  d.output = std::move(out);
  return d;
}

}  // namespace

// The LZ codecs' unchecked paths (the offset reads, the command loops) against the
// checked ones, on sub-chunks of every literal mode and offset form, whole and damaged:
// the input a byte short, the output a byte short or ending at the buffer's end, and
// bytes changed (in stored side streams, so commands, offsets and lengths change). The
// results must agree, and on success every byte of the output buffer; after a failure
// the bytes past the failing command are not the decoder's output.
TEST(UncheckedLoopTest, LzSubChunksMatchTheCheckedLoop) {
  std::mt19937 rng(53);
  struct Codec {
    const ka::Algorithm& codec;
    uint8_t id;
    uint32_t modes;
  };
  const Codec codecs[] = {{SKUA, kt::SKUA, 2}, {ALBATROSS, kt::ALBATROSS, 6}};
  int decoded = 0;
  for (const Codec& c : codecs)
    for (int kind = 0; kind < 4; ++kind)
      for (size_t n : {40, 300, 4099})
        for (bool first : {true, false}) {
          const size_t at = first ? 0 : 2000;  // the sub-chunk's start; the window starts at 0
          const Bytes data = lz_input(kind, at + n, rng);
          const Bytes history(data.begin(), data.begin() + static_cast<ptrdiff_t>(at));
          for (uint32_t mode = 0; mode < c.modes; ++mode)
            for (uint32_t scale : {0u, 1u, 3u}) {
              // The larger size for one option set of each mode: the rest add little time
              // but much of it under the sanitizers.
              if (n > 300 && (scale != std::array{0u, 1u, 3u}[mode % 3] || kind != static_cast<int>((mode + 3) % 4)))
                continue;
              kt::LzOptions o;
              o.mode = mode;
              o.scale = scale;
              o.command_arrays = rng() % 2;
              o.entropy = rng() % 2;
              auto sub = kt::lz_sub_chunk(c.id, data, 0, at, n, o);
              if (!sub) continue;
              const Bytes body(sub->begin() + 3, sub->end());
              const std::string name = std::string(c.codec.name()) + " kind " + std::to_string(kind) + " size " +
                                       std::to_string(n) + (first ? " first" : " later") + " mode " +
                                       std::to_string(mode) + " scale " + std::to_string(scale) +
                                       (o.command_arrays ? " arrays" : "") + (o.entropy ? " coded" : " stored");
              const LzDecode whole = decode_lz(c.codec, mode, body, body.size(), history, 0, n, 64, false);
              ASSERT_EQ(whole.text, "") << name;
              EXPECT_TRUE(std::equal(data.begin(), data.end(), whole.output.begin())) << name << ": not the input";
              auto same = [&](const Bytes& b, size_t src_len, size_t dst_size, size_t tail, const std::string& what) {
                const LzDecode f = decode_lz(c.codec, mode, b, src_len, history, 0, dst_size, tail, false);
                const LzDecode s = decode_lz(c.codec, mode, b, src_len, history, 0, dst_size, tail, true);
                EXPECT_EQ(f.text, s.text) << name << ", " << what;
                if (f.text.empty()) {
                  EXPECT_TRUE(f.output == s.output) << name << ", " << what << ": bytes differ";
                }
                ++decoded;
              };
              same(body, body.size(), n, 64, "whole");
              same(body, body.size(), n, 0, "ending at the buffer's end");
              same(body, body.size() - 1, n, 64, "input a byte short");
              same(body, body.size(), n - 1, 0, "output a byte short");
              for (int k = 0; k < 5; ++k) {
                Bytes bad = body;
                const size_t i = rng() % bad.size();
                bad[i] = static_cast<uint8_t>(bad[i] ^ (1u << (rng() % 8)));
                same(bad, bad.size(), n, 16, "byte " + std::to_string(i) + " changed");
              }
            }
        }
  EXPECT_GT(decoded, 500);
}
