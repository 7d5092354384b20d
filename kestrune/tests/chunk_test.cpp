// Entropy chunk headers, dispatch and every chunk decoder on hand-made bytes: each edge
// case with its bytes or its exact message.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "decoder/bit_reader.h"
#include "decoder/mod.h"
#include "decoder/tans.h"
#include "support/bits.h"
#include "support/core_fixture.h"
#include "support/entropy_encoder.h"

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

// decode_bytes into Output over `in`, with `avail` bytes before src_end.
struct Outcome {
  bool ok;
  size_t used = 0, decoded = 0;
  std::string message;  // the root message on failure
  Bytes out;
};
Outcome decode_out(const Bytes& in, size_t avail, size_t output_size = kd::NO_LIMIT, size_t out_len = 4096) {
  kt::CoreBox box(in, out_len);
  size_t decoded = 0;
  auto r = box.core.decode_bytes(kd::OutPtr{0}, kd::InPtr{0}, kd::InPtr{avail}, decoded, output_size);
  if (!r.ok()) return {false, 0, 0, kt::root_message(r.error()), {}};
  return {true, r.value(), decoded, "", Bytes(box.output.begin(), box.output.begin() + static_cast<ptrdiff_t>(decoded))};
}

// A coded chunk header in the long form.
Bytes long_header(unsigned type, size_t compressed, size_t decoded) {
  const uint64_t v = uint64_t{type} << 36 | uint64_t{decoded - 1} << 18 | compressed;
  return {static_cast<uint8_t>(v >> 32), static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

}  // namespace

TEST(ChunkHeaderTest, FormsAndChecks) {
  struct Case {
    const char* name;
    Bytes in;
    size_t avail, output_size;
    const char* message;  // nullptr: succeeds
    size_t used, decoded;
  };
  const Case cases[] = {
      {"stored short", {0x80, 0x05, 1, 2, 3, 4, 5}, 7, kd::NO_LIMIT, nullptr, 7, 5},
      {"stored long bit 18", {0x04, 0x00, 0x00}, 3, kd::NO_LIMIT, "Expected 262144 == 0", 0, 0},
      {"stored long limit first", {0x03, 0xFF, 0xFF}, 3, 100, "Expected 262143 <= 100", 0, 0},
      {"stored past the end", {0x80, 0x05, 1, 2}, 4, kd::NO_LIMIT, "Expected 5 <= 2", 0, 0},
      {"type 6", {0xE0, 0x00, 0x00}, 3, kd::NO_LIMIT, "6", 0, 0},
      {"type 7", {0xF0, 0x00, 0x00}, 3, kd::NO_LIMIT, "7", 0, 0},
      {"long coded sizes equal", cat({long_header(1, 5, 5), Bytes(5)}), 10, kd::NO_LIMIT, "Expected 5 < 5", 0, 0},
      {"one byte", {0x80}, 1, kd::NO_LIMIT, "Expected 2 <= 1", 0, 0},
      {"long coded cut", {0x10, 0x00, 0x10, 0x00, 0x05}, 2, kd::NO_LIMIT, "Expected 5 <= 2", 0, 0},
      // Coded: the room before the limit; decoded 7 from 5 payload bytes, 2 present.
      {"coded room first", {0x90, 0x04, 0x05, 0, 0}, 5, 3, "Expected 5 <= 2", 0, 0},
      {"coded limit", {0x90, 0x04, 0x05, 1, 2, 3, 4, 5}, 8, 3, "Expected 7 <= 3", 0, 0},
  };
  for (const auto& c : cases) {
    auto o = decode_out(c.in, c.avail, c.output_size);
    if (!c.message) {
      ASSERT_TRUE(o.ok) << c.name << ": " << o.message;
      EXPECT_EQ(o.used, c.used) << c.name;
      EXPECT_EQ(o.decoded, c.decoded) << c.name;
    } else {
      EXPECT_FALSE(o.ok) << c.name;
      EXPECT_EQ(o.message, c.message) << c.name;
    }
  }
  auto ok = decode_out({0x80, 0x05, 1, 2, 3, 4, 5}, 7);
  EXPECT_EQ(ok.out, (Bytes{1, 2, 3, 4, 5}));
}

TEST(ChunkHeaderTest, ContextsAndBlockSize) {
  kt::CoreBox box({0xE0, 0x00, 0x00, 0x80});
  auto& c = box.core;
  c.src = 3;
  c.dst = 4;
  size_t d;
  // A header byte outside the input is passed on unchanged, without context.
  auto outside = c.decode_bytes(kd::OutPtr{0}, kd::InPtr{4}, kd::InPtr{6}, d, kd::NO_LIMIT);
  ASSERT_FALSE(outside.ok());
  EXPECT_EQ(*outside.error().message(), "Pointer { index: 4 }");
  EXPECT_FALSE(outside.error().context().has_value());
  auto six = c.decode_bytes(kd::OutPtr{0}, kd::InPtr{0}, kd::InPtr{3}, d, kd::NO_LIMIT);
  ASSERT_FALSE(six.ok());
  EXPECT_EQ(*six.error().context(), "Source index: 3, destination index: 4");
  auto gbs = c.get_block_size(kd::InPtr{0}, kd::InPtr{3}, kd::NO_LIMIT);
  ASSERT_FALSE(gbs.ok());
  EXPECT_EQ(*gbs.error().message(), "Expected 6 < 6");

  kt::CoreBox sizes(cat({long_header(3, 4, 300), Bytes(4), {0x80, 0x0A}, Bytes(10)}));
  EXPECT_EQ(sizes.core.get_block_size(kd::InPtr{0}, kd::InPtr{9}, 300).value(), 300u);
  EXPECT_EQ(kt::root_message(sizes.core.get_block_size(kd::InPtr{0}, kd::InPtr{9}, 299).error()),
            "Expected 300 <= 299");
  EXPECT_EQ(kt::root_message(sizes.core.get_block_size(kd::InPtr{0}, kd::InPtr{8}, 300).error()),
            "Expected 4 <= 3");
  EXPECT_EQ(sizes.core.get_block_size(kd::InPtr{9}, kd::InPtr{21}, 10).value(), 10u);
  // Stored: the limit before the room.
  EXPECT_EQ(kt::root_message(sizes.core.get_block_size(kd::InPtr{9}, kd::InPtr{12}, 9).error()),
            "Expected 10 <= 9");
}

TEST(ChunkHeaderTest, NestingIsBounded) {
  // Recursive chunks, each the first of two pieces of its parent, nested past the cap.
  Bytes in;
  const size_t levels = 40;
  size_t comp = 6 * levels + 4;
  for (size_t i = 0; i < levels; ++i) {
    auto h = long_header(5, comp - 5, comp - 5 + 1000);
    in.insert(in.end(), h.begin(), h.end());
    in.push_back(2);
    comp -= 6;
  }
  in.resize(in.size() + 4);
  auto o = decode_out(in, in.size(), kd::NO_LIMIT, 1 << 18);
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.message, "entropy chunks nested more than 16 deep");
}

TEST(GolombRiceTest, ValuesAndCursor) {
  kt::CoreBox box({0x80, 0x40});
  kd::BitCursor cur{kd::InPtr{0}, kd::InPtr{2}, 0};
  std::array<uint8_t, 2> v{};
  ASSERT_TRUE(box.core.decode_golomb_rice_lengths(v, cur).ok());
  EXPECT_EQ(v[0], 0);
  EXPECT_EQ(v[1], 8);
  EXPECT_EQ(cur.pos.index, 1u);
  EXPECT_EQ(cur.bit_offset, 2u);
  // A third value runs into the end.
  kd::BitCursor more{kd::InPtr{0}, kd::InPtr{2}, 0};
  std::array<uint8_t, 3> w{};
  auto r = box.core.decode_golomb_rice_lengths(w, more);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(kt::root_message(r.error()), "Expected Input[2] < Input[2]");

  auto reader = kd::BitReader::forward(box.core, kd::InPtr{0}, kd::InPtr{2}).value();
  uint8_t none[4] = {};
  auto ranges = box.core.convert_to_ranges(7, 0, none, 4, reader).value();
  ASSERT_EQ(ranges.size(), 1u);
  EXPECT_EQ(ranges[0].symbol, 0);
  EXPECT_EQ(ranges[0].count, 7);
}

namespace {

// A Huffman type-1 payload: old sparse table of (symbol, length) pairs with b bits per
// length, then the stream area.
Bytes sparse_table(const std::vector<std::pair<unsigned, unsigned>>& syms, unsigned b) {
  kt::MsbWriter w;
  w.put(0, 1).put(0, 1).put(syms.size(), 8);
  if (syms.size() == 1) return w.put(syms[0].first, 8).bytes;
  w.put(b, 3);
  for (auto [s, l] : syms) w.put(s, 8).put(l - 1, b);
  return w.bytes;
}

Outcome huff(const Bytes& payload, size_t dst_size, int type = 1) {
  kt::CoreBox box(payload, 4096);
  auto r = box.core.decode_bytes_type12(kd::InPtr{0}, payload.size(), kd::OutPtr{0}, dst_size, type);
  if (!r.ok()) return {false, 0, 0, kt::root_message(r.error()), {}};
  return {true, r.value(), dst_size, "", Bytes(box.output.begin(), box.output.begin() + static_cast<ptrdiff_t>(dst_size))};
}

}  // namespace

TEST(HuffmanTest, TablesAndStreams) {
  // Two symbols of length 1: the first listed gets code 0. All three streams hold 0x02:
  // A, B, then A six times each, interleaved front, back, middle.
  const Bytes two = cat({sparse_table({{'A', 1}, {'B', 1}}, 0), {0x01, 0x00, 0x02, 0x02, 0x02}});
  auto o = huff(two, 24);
  ASSERT_TRUE(o.ok) << o.message;
  EXPECT_EQ(std::string(o.out.begin(), o.out.end()), "AAABBBAAAAAAAAAAAAAAAAAA");
  EXPECT_EQ(o.used, two.size());

  kt::CoreBox box({});
  std::array<uint8_t, 1280> syms{};
  std::array<size_t, 12> next = kd::LEN_START;
  syms[0] = 'A';
  syms[1] = 'B';
  next[1] = 2;
  auto lut = box.core.make_lut(next, syms).value();
  for (int k = 0; k < 2048; ++k) {
    ASSERT_EQ(lut.entries[k] >> 8, k % 2 ? 'B' : 'A') << k;
    ASSERT_EQ(lut.entries[k] & 0xFF, 1) << k;
  }

  // One symbol: the destination is filled and no stream area is read.
  auto one = huff(sparse_table({{'z', 1}}, 0), 10);
  ASSERT_TRUE(one.ok);
  EXPECT_EQ(std::string(one.out.begin(), one.out.end()), "zzzzzzzzzz");

  struct Bad {
    const char* name;
    Bytes payload;
    const char* message;
  };
  std::vector<std::pair<unsigned, unsigned>> eight;
  for (unsigned l = 1; l <= 8; ++l) eight.push_back({l, l});
  const Bad bad[] = {
      {"header 1 1", {0xC0, 0x00, 0x00}, "Bad data"},
      {"incomplete code", cat({sparse_table(eight, 3), Bytes(8)}), "Expected 2040 == 2048"},
      {"b above 4", cat({kt::MsbWriter().put(0, 2).put(2, 8).put(5, 3).bytes, Bytes(4)}), "Expected 5 <= 4"},
      // The dense form whose first gap takes sym to 256 lists nothing.
      {"dense lists nothing", cat({kt::MsbWriter().put(0b01, 2).put(0, 2).put(0, 1).put(0, 7).put(257, 9).bytes,
                                   Bytes(4)}),
       "Expected 2 <= 0"},
      {"short stream area", cat({sparse_table({{'A', 1}, {'B', 1}}, 0), {0x01, 0x00}}), "Expected 3 <= 2"},
  };
  for (const auto& b : bad) {
    auto r = huff(b.payload, 12);
    EXPECT_FALSE(r.ok) << b.name;
    EXPECT_EQ(r.message, b.message) << b.name;
  }
  // Over-full with short lengths and a sparse length above 11 are violated checks.
  EXPECT_THROW(huff(cat({sparse_table({{1, 1}, {2, 1}, {3, 1}}, 0), Bytes(8)}), 12), ks::Fault);
  EXPECT_THROW(huff(cat({sparse_table({{1, 12}, {2, 1}}, 4), Bytes(8)}), 12), ks::Fault);
}

TEST(HuffmanTest, TwoGroupsSplitTheDestination) {
  // Type 2 with dst_size 5: the first group decodes 3 bytes, the second 2. A group's
  // middle and backward streams need two bytes at least, so the second group's symbols
  // get 11-bit codes.
  const Bytes data = {'a', 'b', 'a', 'x', 'y'};
  kt::HuffOptions two{kt::HuffTable::OldSparse, 0, true};
  for (unsigned l = 1; l <= 10; ++l) two.lengths.push_back({static_cast<uint8_t>('a' + l - 1), l});
  two.lengths.push_back({'x', 11});
  two.lengths.push_back({'y', 11});
  auto payload = kt::huffman_payload(data, two);
  ASSERT_TRUE(payload);
  auto o = huff(*payload, 5, 2);
  ASSERT_TRUE(o.ok) << o.message;
  EXPECT_EQ(o.out, data);
  // Destinations below six bytes are decoded by the tail alone.
  for (size_t n = 1; n < 7; ++n) {
    const Bytes d(data.begin(), data.begin() + static_cast<ptrdiff_t>(std::min<size_t>(n, 5)));
    auto p1 = kt::huffman_payload(d, {kt::HuffTable::New, 1});
    ASSERT_TRUE(p1);
    auto r = huff(*p1, d.size(), 1);
    ASSERT_TRUE(r.ok) << n << ": " << r.message;
    EXPECT_EQ(r.out, d);
  }
}

namespace {

// A sparse tANS table of l_bits with one delta-coded symbol of weight 1 and the last one.
Bytes tans_sparse(unsigned l_bits, unsigned a, unsigned b, unsigned first_delta = 1, unsigned mdb = 1) {
  kt::MsbWriter w;
  w.put(0, 1).put(l_bits - 8, 2).put(0, 1).put(0, 3).put(mdb, 4).put(a, 8).put(first_delta, mdb).put(b, 8);
  return w.bytes;
}

Outcome tans_run(const Bytes& chunk, size_t src_size, size_t dst_size) {
  Bytes in = chunk;
  in.resize(in.size() + 16);  // bytes behind the chunk, as a payload has them
  kt::CoreBox box(in, 4096);
  auto r = box.core.decode_tans(kd::InPtr{0}, src_size, kd::OutPtr{0}, dst_size);
  if (!r.ok()) return {false, 0, 0, kt::root_message(r.error()), {}};
  return {true, r.value(), dst_size, "", Bytes(box.output.begin(), box.output.begin() + static_cast<ptrdiff_t>(dst_size))};
}

}  // namespace

TEST(TansTest, EdgesOfTheChunk) {
  // dst_size 5: the five initial states are the output; forward bytes are states 0, 2,
  // 4, the backward ones (from the end) states 1 and 3.
  const Bytes five = cat({tans_sparse(8, 'x', 'y'), {10, 30, 50}, {40, 20}});
  auto o = tans_run(five, five.size(), 5);
  ASSERT_TRUE(o.ok) << o.message;
  EXPECT_EQ(o.out, (Bytes{10, 20, 30, 40, 50}));

  struct Bad {
    const char* name;
    Bytes chunk;
    size_t src_size, dst_size;
    const char* message;
  };
  // A Golomb-Rice table of 256 weight-2 symbols for L = 512 whose bits run far past an
  // 40-byte chunk: it reads as zeros there and ends at byte 258.
  Bytes long_table = cat({{0x3F}, Bytes(32, 0xFF), {0xFE}, Bytes(6)});
  const Bad bad[] = {
      {"7 bytes", five, 7, 5, "Expected 8 <= 7"},
      {"dst 4", five, 9, 4, "Expected 5 <= 4"},
      {"reserved bit", cat({{0x80}, Bytes(8)}), 9, 5, "reserved bit"},
      {"table past the end", long_table, 40, 5, "Expected Input[258] < Input[40]"},
  };
  for (const auto& b : bad) {
    auto r = tans_run(b.chunk, b.src_size, b.dst_size);
    EXPECT_FALSE(r.ok) << b.name;
    EXPECT_EQ(r.message, b.message) << b.name;
  }
  // Violated checks: a first weight of 0, a symbol twice, a final state of 256, streams
  // that leave a byte between them.
  EXPECT_THROW(tans_run(cat({tans_sparse(8, 'x', 'y', 0), Bytes(5)}), 9, 5), ks::Fault);
  EXPECT_THROW(tans_run(cat({tans_sparse(8, 'x', 'x'), Bytes(5)}), 9, 5), ks::Fault);
  const Bytes big_state = cat({tans_sparse(9, 'x', 'y'), kt::LsbWriter().put(256, 9).put(0, 18).bytes, Bytes(3)});
  EXPECT_THROW(tans_run(big_state, big_state.size(), 5), ks::Fault);
  const Bytes gap = cat({tans_sparse(8, 'x', 'y'), {10, 30, 50, 0}, {40, 20}});
  EXPECT_THROW(tans_run(gap, gap.size(), 5), ks::Fault);
}

TEST(TansTest, StopsMidCycle) {
  // Nine bytes: four emissions, so the loop ends after step 3; each table size.
  const Bytes data = {'a', 'b', 'a', 'a', 'b', 1, 2, 3, 4};
  for (unsigned l = 8; l <= 11; ++l) {
    kt::TansOptions opt{kt::TansTable::Sparse, l};
    opt.bytes_follow = true;
    auto payload = kt::tans_payload(data, opt);
    ASSERT_TRUE(payload);
    auto o = tans_run(*payload, payload->size(), data.size());
    ASSERT_TRUE(o.ok) << l << ": " << o.message;
    EXPECT_EQ(o.out, data) << l;
  }
}

namespace {

Outcome rle_run(const Bytes& payload, size_t dst_size) {
  kt::CoreBox box(payload, 300000);
  auto r = box.core.decode_rle(kd::InPtr{0}, payload.size(), kd::OutPtr{0}, dst_size, 0);
  if (!r.ok()) return {false, 0, 0, kt::root_message(r.error()), {}};
  return {true, r.value(), dst_size, "", Bytes(box.output.begin(), box.output.begin() + static_cast<ptrdiff_t>(dst_size))};
}

Bytes lits(size_t n) {
  Bytes v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>('A' + i % 26);
  return v;
}

}  // namespace

TEST(RleTest, EveryCommandForm) {
  struct Case {
    const char* name;
    Bytes region;  // after the plain-region marker 0
    size_t dst_size;
    size_t literals, runs;  // the output: `literals` letters, then `runs` of the run byte
    uint8_t run_byte;
    const char* message;
  };
  const Case cases[] = {
      {"0x00 copies 15", cat({lits(15), {0x00}}), 15, 15, 0, 0, nullptr},
      {"0x30 copies 15 then 3 run", cat({lits(15), {0x30}}), 18, 15, 3, 0, nullptr},
      {"0x3F runs 3", {0x3F}, 3, 0, 3, 0, nullptr},
      {"0xFF runs 15", {0xFF}, 15, 0, 15, 0, nullptr},
      {"0xC0 0x2F runs 127", {0xC0, 0x2F}, 127, 0, 127, 0, nullptr},
      {"0x3F 0x10 copies 63", cat({lits(63), {0x3F, 0x10}}), 63, 63, 0, 0, nullptr},
      {"0x00 0x02 copies 64", cat({lits(64), {0x00, 0x02}}), 64, 64, 0, 0, nullptr},
      {"0xFF 0x08 copies 114688", cat({lits(114688), {0xFF, 0x08}}), 114688, 114688, 0, 0, nullptr},
      {"0x00 0x09 runs 128", {0x00, 0x09}, 128, 0, 128, 0, nullptr},
      {"0xFF 0x0F runs 229376", {0xFF, 0x0F}, 229376, 0, 229376, 0, nullptr},
      // The new run byte comes from the front, before the literals of later commands.
      {"0x01 sets the run byte", {0xAB, 0xFF, 0x01}, 15, 0, 15, 0xAB, nullptr},
      {"0x01 alone, size 0", {0xAB, 0x01}, 0, 0, 0, 0, nullptr},
      {"0x01 alone, size 1", {0xAB, 0x01}, 1, 0, 0, 0, "Expected Output[0] == Output[1]"},
      {"0x01 takes itself", {0x01}, 0, 0, 0, 0, "Expected Input[2] == Input[1]"},
      {"too few literals", {0x00}, 15, 0, 0, 0, "Expected 15 <= 0"},
      {"too little room", {0xFF}, 14, 0, 0, 0, "Expected 15 <= 14"},
      {"long literals past the region", {0x00, 0x02}, 64, 0, 0, 0, "Expected 64 <= 0"},
      {"long run past the room", {0x00, 0x09}, 127, 0, 0, 0, "Expected 128 <= 127"},
  };
  for (const auto& c : cases) {
    auto o = rle_run(cat({{0x00}, c.region}), c.dst_size);
    if (c.message) {
      EXPECT_FALSE(o.ok) << c.name;
      EXPECT_EQ(o.message, c.message) << c.name;
      continue;
    }
    ASSERT_TRUE(o.ok) << c.name << ": " << o.message;
    Bytes want = lits(c.literals);
    want.insert(want.end(), c.runs, c.run_byte);
    EXPECT_EQ(o.out, want) << c.name;
    EXPECT_EQ(o.used, c.region.size() + 1) << c.name;
  }
  auto fill = rle_run({0x5A}, 1000);
  ASSERT_TRUE(fill.ok);
  EXPECT_EQ(fill.used, 1u);
  EXPECT_EQ(fill.out, Bytes(1000, 0x5A));
  EXPECT_TRUE(rle_run({0x5A}, 0).ok);
  EXPECT_EQ(rle_run({}, 3).message, "Expected 0 != 0");
  // A fill outside the output is the pair message.
  kt::CoreBox box({0x77}, 10);
  auto past = box.core.decode_rle(kd::InPtr{0}, 1, kd::OutPtr{5}, 6, 0);
  ASSERT_FALSE(past.ok());
  EXPECT_EQ(kt::root_message(past.error()), "(Pointer { index: 5 }, 6)");
  kt::CoreBox scratch_box({0x77}, 10);
  EXPECT_THROW((void)scratch_box.core.decode_rle(kd::InPtr{0}, 1, kd::ScratchPtr{262140}, 6, 0), ks::Fault);
}

TEST(RleTest, CodedRegionAndTheDispatcher) {
  // The region's first 20 bytes as a stored chunk, the rest plain behind it.
  const Bytes region = cat({lits(30), {0x00, 0x30}});
  const Bytes payload = cat({*kt::stored(std::span(region).subspan(0, 20), true), Bytes(region.begin() + 20, region.end())});
  auto o = rle_run(payload, 33);
  ASSERT_TRUE(o.ok) << o.message;
  Bytes want = lits(15);
  want.insert(want.end(), 3, 0);
  Bytes more = lits(30);
  want.insert(want.end(), more.begin() + 15, more.end());
  EXPECT_EQ(o.out, want);
  // An embedded chunk of no bytes: an empty region.
  EXPECT_TRUE(rle_run({0x80, 0x00}, 0).ok);
  EXPECT_EQ(rle_run({0x80, 0x00}, 1).message, "Expected Output[0] == Output[1]");
}

TEST(RecursiveTest, FirstBytesAndPieces) {
  auto rec = [](const Bytes& payload, size_t decoded) {
    auto c = kt::chunk(5, payload, decoded, false);
    return decode_out(*c, c->size());
  };
  for (uint8_t first : {0x00, 0x01, 0x80, 0x81}) {
    auto o = rec(cat({{first}, Bytes(9)}), 20);
    EXPECT_EQ(o.message, "Expected 2 <= " + std::to_string(first & 0x7F)) << int(first);
  }
  EXPECT_EQ(rec({0x02, 0x80, 0x00, 0x80, 0x00}, 20).message, "Expected 6 <= 5");
  const Bytes two = cat({{0x02}, *kt::rle_fill('a', 10), *kt::rle_fill('b', 20)});
  auto ok = rec(two, 30);
  ASSERT_TRUE(ok.ok) << ok.message;
  EXPECT_EQ(ok.used, 5 + two.size());
  EXPECT_EQ(ok.out, cat({Bytes(10, 'a'), Bytes(20, 'b')}));
  // A spare byte: the pieces fill the destination, the dispatcher sees one byte short.
  auto spare = rec(cat({two, {0xEE}}), 30);
  EXPECT_EQ(spare.message, "Expected 9 == 10 for chunk type 5");
  EXPECT_EQ(rec(two, 31).message, "Expected Output[30] == Output[31]");
  // 0x82: the whole payload is a two-stream multi-array chunk.
  kt::MultiOptions mo;
  mo.piece = 50;
  mo.coder = [](auto s) {
    auto h = kt::huffman(s, {kt::HuffTable::OldSparse});
    return h ? h : kt::stored(s);
  };
  Bytes data(200);
  for (size_t i = 0; i < data.size(); ++i) data[i] = "ab"[i % 2];
  auto multi = kt::recursive_multi(data, mo);
  ASSERT_TRUE(multi);
  EXPECT_EQ((*multi)[5], 0x82);
  auto m = decode_out(*multi, multi->size());
  ASSERT_TRUE(m.ok) << m.message;
  EXPECT_EQ(m.out, data);
}

namespace {

struct MultiOutcome {
  bool ok;
  std::string message;
  std::vector<Bytes> arrays;
  size_t used = 0, total = 0;
};

MultiOutcome multi_run(const Bytes& chunk, size_t arrays) {
  kt::CoreBox box(chunk);
  std::vector<std::pair<kd::TempPtr, size_t>> out(arrays);
  size_t total = 0;
  auto r = box.core.decode_multi_array(kd::InPtr{0}, kd::InPtr{chunk.size()}, kd::TempPtr{0}, kd::TempPtr{kd::NO_LIMIT},
                                       std::span(out), 0, total);
  if (!r.ok()) return {false, kt::root_message(r.error())};
  MultiOutcome m{true, "", {}, r.value(), total};
  for (auto [p, n] : out)
    m.arrays.emplace_back(box.temp.begin() + static_cast<ptrdiff_t>(p.index),
                          box.temp.begin() + static_cast<ptrdiff_t>(p.index + n));
  return m;
}

}  // namespace

TEST(MultiArrayTest, FormsAndChecks) {
  const std::vector<Bytes> arrays = {lits(40), {}, lits(9), lits(1)};
  struct Case {
    const char* name;
    unsigned streams;
    size_t piece;
    bool packed;
    unsigned terminator_width;
  };
  const Case cases[] = {
      {"no streams", 0, 10, true, 0},
      {"widths 0 and 1", 3, 2, true, 0},
      {"packed, terminators with widths", 2, 7, true, 9},
      {"plain", 3, 6, false, 0},
      {"plain, one stream", 1, 40, false, 0},
  };
  for (const auto& c : cases) {
    kt::MultiOptions o;
    o.streams = c.streams;
    o.piece = c.piece;
    o.packed = c.packed;
    o.terminator_width = c.terminator_width;
    auto chunk = kt::multi_array(arrays, o);
    ASSERT_TRUE(chunk) << c.name;
    auto m = multi_run(*chunk, arrays.size());
    ASSERT_TRUE(m.ok) << c.name << ": " << m.message;
    EXPECT_EQ(m.arrays, arrays) << c.name;
    EXPECT_EQ(m.used, chunk->size()) << c.name;
    EXPECT_EQ(m.total, 50u) << c.name;
  }
  // The last index entry made a source (its chunk is the coder's second call).
  kt::MultiOptions o;
  o.streams = 1;
  o.piece = 2;
  int calls = 0;
  o.coder = [&](std::span<const uint8_t> s) {
    Bytes b(s.begin(), s.end());
    if (calls++ == 1) b.back() = 0x01;
    return kt::stored(b);
  };
  auto last = kt::multi_array({lits(3)}, o);
  ASSERT_TRUE(last);
  EXPECT_EQ(multi_run(*last, 1).message, "Expected 1 == 0");
  // A stream with a byte no interval takes.
  calls = 0;
  o.coder = [&](std::span<const uint8_t> s) {
    Bytes b(s.begin(), s.end());
    if (calls++ == 0) b.push_back(0);
    return kt::stored(b);
  };
  auto extra = kt::multi_array({lits(3)}, o);
  ASSERT_TRUE(extra);
  EXPECT_EQ(multi_run(*extra, 1).message, "Expected 1 == 0");
  // More arrays than the plain form's entries: the width chunk cannot match.
  EXPECT_FALSE(multi_run(*kt::multi_array({lits(3)}, {1, 3, false}), 9).ok);
  EXPECT_EQ(multi_run({0x80, 0x00}, 1).message, "Expected 4 <= 2");
  EXPECT_EQ(multi_run({0x01, 0x00, 0x00, 0x00}, 1).message, "Expected 0 != 0");
}

namespace {

// Buffers kept across decodes (a fresh quarter-megabyte set per decode is most of the
// time under the sanitizers), set to one pattern before each.
struct Buffers {
  Bytes output, scratch = Bytes(kd::WORK_BUFFER), temp = Bytes(kd::WORK_BUFFER);
};

// Which loops a decode runs: the checked ones alone, or the unchecked ones too, in the
// processor's widest form or the baseline one.
enum class Loops { Checked, Widest, Baseline };
constexpr Loops UNCHECKED[] = {Loops::Widest, Loops::Baseline};
const char* to_text(Loops l) { return l == Loops::Checked ? "checked" : l == Loops::Widest ? "widest" : "baseline"; }

// One decode into `b`: its sizes or its failure's whole text.
template <kd::PointerDest D>
std::string decode_into(Buffers& b, const Bytes& in, size_t avail, size_t output_size, size_t out_len, size_t at,
                        Loops loops) {
  b.output.assign(out_len, 0xA5);
  std::memset(b.scratch.data(), 0xA5, b.scratch.size());
  std::memset(b.temp.data(), 0xA5, b.temp.size());
  kd::Core core(in, b.output, b.scratch, b.temp, 0, 0, out_len);
  core.checked_only = loops == Loops::Checked;
  core.baseline_loops = loops == Loops::Baseline;
  size_t decoded = 0;
  try {
    auto r = core.decode_bytes(kd::Pointer<D>{at}, kd::InPtr{0}, kd::InPtr{avail}, decoded, output_size, at);
    return r.ok() ? "used " + std::to_string(r.value()) + ", decoded " + std::to_string(decoded) : r.error().text();
  } catch (const ks::Fault& f) {
    return std::string("fault: ") + f.what();
  }
}

template <kd::PointerDest D>
const Bytes& dest_buffer(const Buffers& b) {
  if constexpr (D == kd::PointerDest::Output) return b.output;
  else if constexpr (D == kd::PointerDest::Scratch) return b.scratch;
  else return b.temp;
}

// The unchecked loops against the checked ones on one chunk, whole and damaged: into
// Output of exactly the decoded size and of one byte less, into the ends and starts of
// Scratch and Temp, with the input cut short and with bytes changed. Sizes, failure
// texts and every byte of the destination buffer must agree.
void expect_same_as_checked(const Bytes& chunk, size_t size, const std::string& name, std::mt19937& rng) {
  static Buffers fast, slow;
  auto same = [&](const Bytes& in, size_t avail, size_t output_size, size_t out_len, const std::string& what) {
    auto cmp = [&]<kd::PointerDest D>(size_t at, const char* dest) {
      const std::string s = decode_into<D>(slow, in, avail, output_size, out_len, at, Loops::Checked);
      for (Loops l : UNCHECKED) {
        const std::string f = decode_into<D>(fast, in, avail, output_size, out_len, at, l);
        EXPECT_EQ(f, s) << name << ", " << what << ", " << dest << " " << at << ", " << to_text(l);
        EXPECT_TRUE(dest_buffer<D>(fast) == dest_buffer<D>(slow))
            << name << ", " << what << ", " << dest << " " << at << ", " << to_text(l) << ": bytes differ";
      }
    };
    cmp.template operator()<kd::PointerDest::Output>(0, "Output");
    const size_t end = kd::WORK_BUFFER - std::min(size, kd::WORK_BUFFER);
    for (size_t at : {size_t{0}, end}) {
      cmp.template operator()<kd::PointerDest::Scratch>(at, "Scratch");
      cmp.template operator()<kd::PointerDest::Temp>(at, "Temp");
    }
  };
  same(chunk, chunk.size(), size, size, "whole");
  if (size > 0) same(chunk, chunk.size(), kd::NO_LIMIT, size - 1, "output a byte short");
  same(chunk, chunk.size() - 1, kd::NO_LIMIT, size, "input a byte short");
  for (int k = 0; k < 6; ++k) {
    Bytes bad = chunk;
    const size_t i = 5 + rng() % (bad.size() > 5 ? bad.size() - 5 : 1);
    if (i >= bad.size()) break;
    bad[i] = static_cast<uint8_t>(bad[i] ^ (1u << (rng() % 8)));
    same(bad, bad.size(), kd::NO_LIMIT, size, "byte " + std::to_string(i) + " changed");
  }
}

// The whole chunk decodes to `data` through the unchecked loops of both forms.
void expect_decodes(const Bytes& chunk, const Bytes& data, const std::string& name) {
  static Buffers b;
  for (Loops l : UNCHECKED) {
    EXPECT_EQ(decode_into<kd::PointerDest::Output>(b, chunk, chunk.size(), data.size(), data.size(), 0, l),
              "used " + std::to_string(chunk.size()) + ", decoded " + std::to_string(data.size()))
        << name << ", " << to_text(l);
    EXPECT_TRUE(b.output == data) << name << ", " << to_text(l);
  }
}

// `in` decoded into Output through every form of the loops: the same text and bytes.
void expect_same_output(const Bytes& in, size_t avail, size_t size, const std::string& name) {
  static Buffers fast, slow;
  const std::string s = decode_into<kd::PointerDest::Output>(slow, in, avail, kd::NO_LIMIT, size, 0, Loops::Checked);
  for (Loops l : UNCHECKED) {
    EXPECT_EQ(decode_into<kd::PointerDest::Output>(fast, in, avail, kd::NO_LIMIT, size, 0, l), s)
        << name << ", " << to_text(l);
    EXPECT_TRUE(fast.output == slow.output) << name << ", " << to_text(l) << ": bytes differ";
  }
}

// Where a long-header chunk's streams begin: behind its Huffman code lengths (new form)
// or its tANS table, read by the decoder's own readers.
size_t streams_start(const Bytes& chunk, bool tans) {
  Bytes out(16), scratch(16), temp(16);
  kd::Core core(chunk, out, scratch, temp, 0, 0, 16);
  auto r = kd::BitReader::forward(core, kd::InPtr{5}, kd::InPtr{chunk.size()}).value();
  if (tans) {
    r.take(1);
    const uint32_t l_bits = 8 + r.take(2);
    EXPECT_TRUE(kd::TansData::read(core, r, l_bits).ok());
  } else {
    std::array<uint8_t, 1280> syms{};
    std::array<size_t, 12> len_next = kd::LEN_START;
    EXPECT_EQ(r.take(2), 2u);  // the new form: 1 then 0
    EXPECT_TRUE(core.huff_read_code_lengths_new(r, syms, len_next).ok());
  }
  return (r.pos - static_cast<size_t>((24 - r.bitpos) / 8)).index;
}

// The chunk with each byte at `places` set to each of a few values (stream sizes, tables
// and first states: streams that start, end and meet anywhere), asked for more or fewer
// bytes than its streams hold (they run out, into each other and to the ends of the
// input, or stop short), and with junk behind it in the input.
void expect_same_when_forged(const Bytes& chunk, size_t size, const std::vector<size_t>& places,
                             const std::string& name, std::mt19937& rng) {
  for (size_t i : places)
    for (uint8_t v : {uint8_t{0}, uint8_t{0xFF}, static_cast<uint8_t>(chunk[i] + 1)}) {
      Bytes bad = chunk;
      bad[i] = v;
      expect_same_output(bad, bad.size(), size, name + ", byte " + std::to_string(i) + " = " + std::to_string(v));
    }
  const size_t decoded = (size_t{chunk[0] & 0x0Fu} << 14 | size_t{chunk[1]} << 6 | chunk[2] >> 2) + 1;
  EXPECT_EQ(decoded, size) << name;
  for (size_t n : {size / 2, size - 7, size - 1, size + 1, size + 6, size + 100, size * 3 / 2, size * 4}) {
    if (n > (size_t{1} << 18) || n <= chunk.size() - 5) continue;
    Bytes bad = chunk;
    const size_t v = n - 1;
    bad[0] = static_cast<uint8_t>((bad[0] & 0xF0) | v >> 14);
    bad[1] = static_cast<uint8_t>(v >> 6);
    bad[2] = static_cast<uint8_t>((v & 0x3F) << 2 | (bad[2] & 3));
    expect_same_output(bad, bad.size(), n, name + ", " + std::to_string(n) + " bytes asked");
    Bytes longer = bad;
    for (size_t i = 0; i < 40; ++i) longer.push_back(static_cast<uint8_t>(rng()));
    expect_same_output(longer, bad.size(), n, name + ", " + std::to_string(n) + " bytes asked, junk behind");
  }
  for (size_t extra : {1, 7, 8, 9, 64}) {
    Bytes longer = chunk;
    for (size_t i = 0; i < extra; ++i) longer.push_back(static_cast<uint8_t>(rng()));
    expect_same_output(longer, chunk.size(), size, name + ", " + std::to_string(extra) + " bytes behind");
    // A damaged stream may read on into them.
    longer[chunk.size() - 1 - rng() % 16] ^= 0x10;
    longer[chunk.size() / 2] ^= 0x01;
    expect_same_output(longer, chunk.size(), size, name + ", damaged, " + std::to_string(extra) + " bytes behind");
  }
}

// Runs of random bytes and lengths, with literal stretches between them.
Bytes runs_and_literals(size_t size, std::mt19937& rng, size_t max_run) {
  Bytes v;
  while (v.size() < size) {
    const size_t n = 1 + rng() % max_run;
    if (rng() % 3 == 0)
      for (size_t i = 0; i < n; ++i) v.push_back(static_cast<uint8_t>(rng() % 7));
    else
      v.insert(v.end(), n, static_cast<uint8_t>(rng()));
  }
  v.resize(size);
  return v;
}

// Letters with a skewed spread, as text gives Huffman coders.
Bytes skewed(size_t size, std::mt19937& rng) {
  Bytes v(size);
  for (auto& b : v) b = static_cast<uint8_t>('a' + std::min<unsigned>(25, __builtin_ctz(rng() | 0x2000000) * 2 + rng() % 2));
  return v;
}

}  // namespace

TEST(UncheckedLoopTest, RleMatchesTheCheckedLoop) {
  std::mt19937 rng(41);
  std::vector<size_t> sizes;
  for (size_t n = 1; n <= 24; ++n) sizes.push_back(n);
  for (size_t n : {37, 64, 200, 1000, 40000, 131072}) sizes.push_back(n);
  for (size_t size : sizes)
    for (size_t max_run : {3, 40, 300, 30000}) {
      const Bytes data = runs_and_literals(size, rng, max_run);
      kt::RleOptions plain;
      plain.min_run = 1 + rng() % 4;
      kt::RleOptions coded = plain;
      coded.coder = [](std::span<const uint8_t> d) { return kt::stored(d); };
      coded.coded_prefix = rng() % (size + 1);
      for (const auto& [how, o] : {std::pair{"plain", plain}, std::pair{"coded", coded}}) {
        auto c = kt::rle(data, o);
        if (!c) continue;
        const std::string name = std::string("rle ") + how + " " + std::to_string(size) + "/" + std::to_string(max_run);
        expect_decodes(*c, data, name);
        expect_same_as_checked(*c, size, name, rng);
      }
    }
}

TEST(UncheckedLoopTest, HuffmanMatchesTheCheckedLoop) {
  std::mt19937 rng(43);
  std::vector<size_t> sizes;
  for (size_t n = 40; n <= 100; n += 3) sizes.push_back(n);
  for (size_t n : {127, 128, 129, 1000, 4099, 131072}) sizes.push_back(n);
  for (size_t size : sizes)
    for (bool two : {false, true}) {
      const Bytes data = size % 2 ? skewed(size, rng) : runs_and_literals(size, rng, 3);
      kt::HuffOptions o{rng() % 2 ? kt::HuffTable::New : kt::HuffTable::OldDense, static_cast<unsigned>(rng() % 4), two};
      auto c = kt::huffman(data, o);
      if (!c) continue;
      const std::string name = "huffman " + std::to_string(size) + (two ? " two groups" : " one group");
      expect_decodes(*c, data, name);
      expect_same_as_checked(*c, size, name, rng);
    }
}

// The pair lookups let a group's three streams drift apart, to meet again at an even
// triple: one stream of every three bytes nearly all one-bit codes, two symbols a lookup,
// the others codes of 7 to 11 bits, one a lookup; whole, cut short and damaged, into the
// ends of every buffer.
TEST(UncheckedLoopTest, HuffmanStreamsThatDriftApartMatchTheCheckedLoop) {
  std::mt19937 rng(53);
  std::vector<std::pair<uint8_t, unsigned>> lengths;
  for (unsigned l = 1; l <= 10; ++l) lengths.emplace_back(static_cast<uint8_t>('a' + l - 1), l);
  lengths.emplace_back('k', 11);
  lengths.emplace_back('l', 11);
  for (size_t size : {1500, 5001, 40000})
    for (bool two : {false, true})
      for (size_t lead = 0; lead < 3; ++lead) {
        Bytes data(size);
        for (size_t i = 0; i < size; ++i)
          data[i] = i % 3 == lead && rng() % 16 ? 'a' : static_cast<uint8_t>('g' + rng() % 6);
        kt::HuffOptions o;
        o.two_groups = two;
        o.lengths = lengths;
        auto c = kt::huffman(data, o);
        ASSERT_TRUE(c);
        const std::string name = "huffman drift " + std::to_string(size) + "/" + std::to_string(lead) +
                                 (two ? " two groups" : " one group");
        expect_decodes(*c, data, name);
        for (int k = 0; k < 3; ++k) expect_same_as_checked(*c, size, name, rng);
        // A changed bit at every 1/64 of the chunk: streams that then run long or short by
        // any amount, meeting the next stream anywhere.
        for (size_t i = 8; i < c->size(); i += c->size() / 64 + 1) {
          Bytes bad = *c;
          bad[i] = static_cast<uint8_t>(bad[i] ^ (1u << (i % 8)));
          expect_same_output(bad, bad.size(), size, name + ", byte " + std::to_string(i));
        }
      }
}

// Bytes whose place mod `period` is set in `heavy` spread over 255 values, the others 0:
// the streams that code those places take nearly the code's longest lengths (a table's
// most bits) every symbol, which the unchecked loops' bounds assume of every stream.
Bytes heavy_places(size_t size, size_t period, unsigned heavy, std::mt19937& rng) {
  Bytes v(size);
  for (size_t i = 0; i < size; ++i) v[i] = heavy >> (i % period) & 1 ? static_cast<uint8_t>(1 + rng() % 255) : 0;
  return v;
}

// The unchecked loops must stop where the checked ones would stop or fail, whatever the
// streams do (see `expect_same_when_forged`); bytes are forged in the smaller chunks.
TEST(UncheckedLoopTest, HuffmanWithForgedHeadersMatchesTheCheckedLoop) {
  std::mt19937 rng(59);
  // Skewed letters; heavy front streams; heavy middle and back streams.
  for (unsigned heavy : {0u, 1u, 6u})
    for (size_t size : {3000, 20000})
      for (bool two : {false, true}) {
        const Bytes data = heavy ? heavy_places(size, 3, heavy, rng) : skewed(size, rng);
        auto c = kt::huffman(data, {kt::HuffTable::New, 1, two});
        ASSERT_TRUE(c);
        const std::string name = "huffman " + std::to_string(heavy) + "/" + std::to_string(size) +
                                 (two ? " two groups" : " one group");
        expect_decodes(*c, data, name);
        std::vector<size_t> places;
        if (size < 10000) {
          // The header, the table's last bytes, the group sizes and the first stream
          // bytes; with two groups, the second group's start; the back stream's end.
          const size_t t = streams_start(*c, false);
          for (size_t i = 0; i < t + 8; ++i)
            if (i < 5 || i + 8 >= t) places.push_back(i);
          if (two) {
            const size_t s2 = t + 3 + ((*c)[t] | (*c)[t + 1] << 8 | (*c)[t + 2] << 16);
            for (size_t i = s2 - 2; i < s2 + 4; ++i) places.push_back(i);
          }
          for (size_t i = c->size() - 4; i < c->size(); ++i) places.push_back(i);
        }
        expect_same_when_forged(*c, size, places, name, rng);
      }
}

TEST(UncheckedLoopTest, TansWithForgedHeadersMatchesTheCheckedLoop) {
  std::mt19937 rng(61);
  // Skewed letters; a heavy forward stream; a heavy backward stream.
  for (unsigned heavy : {0u, 0x1Fu, 0x3E0u})
    for (size_t size : {3000, 20000})
      for (unsigned l : {8u, 11u}) {
        const Bytes data = heavy ? heavy_places(size, 10, heavy, rng) : skewed(size, rng);
        auto c = kt::tans(data, {kt::TansTable::GolombRice, l, 2});
        if (!c) continue;  // 255 values alike in 20000 bytes do not fit an 8-bit table
        const std::string name = "tans " + std::to_string(heavy) + "/" + std::to_string(size) + "/" + std::to_string(l);
        expect_decodes(*c, data, name);
        std::vector<size_t> places;
        if (size < 10000) {
          // The header, the table's last bytes and the first states of both streams.
          const size_t t = streams_start(*c, true);
          for (size_t i = 0; i < t + 8; ++i)
            if (i < 5 || i + 8 >= t) places.push_back(i);
          for (size_t i = c->size() - 4; i < c->size(); ++i) places.push_back(i);
        }
        expect_same_when_forged(*c, size, places, name, rng);
      }
}

// Bytes of every value alike: every code or state takes the same bits (8), the most the
// unchecked loops' bounds allow for, every symbol. Such streams take more bytes than they
// give, so their chunks can only claim more bytes than the streams hold: the streams run
// out, into each other and to the ends of the input, at exactly the rate those bounds
// assume.
TEST(UncheckedLoopTest, StreamsOfEqualCodesAskedForMoreMatchTheCheckedLoop) {
  std::mt19937 rng(67);
  for (size_t size : {2000, 9000}) {
    Bytes data(size);
    for (auto& v : data) v = static_cast<uint8_t>(rng());
    struct Form {
      std::string name;
      unsigned type;
      std::optional<Bytes> payload;
    };
    const Form forms[] = {
        {"huffman one group", 2, kt::huffman_payload(data, {kt::HuffTable::New, 0, false})},
        {"huffman two groups", 4, kt::huffman_payload(data, {kt::HuffTable::New, 0, true})},
        {"tans 8", 1, kt::tans_payload(data, {kt::TansTable::GolombRice, 8, 2})},
        {"tans 11", 1, kt::tans_payload(data, {kt::TansTable::GolombRice, 11, 2})},
    };
    for (const Form& f : forms) {
      ASSERT_TRUE(f.payload) << f.name;
      for (size_t extra : {1, 30, 300, 3000}) {
        auto c = kt::chunk(f.type, *f.payload, f.payload->size() + extra, false);
        ASSERT_TRUE(c);
        // Junk behind the chunk: the forward stream meets the input's end first, or, with
        // more junk than chunk, the backward one meets its start.
        for (size_t behind : {size_t{0}, size_t{9}, size_t{40}, 2 * c->size()}) {
          Bytes in = *c;
          for (size_t i = 0; i < behind; ++i) in.push_back(static_cast<uint8_t>(rng()));
          expect_same_output(in, c->size(), f.payload->size() + extra,
                             f.name + " " + std::to_string(size) + ", " + std::to_string(extra) + " more, " +
                                 std::to_string(behind) + " behind");
        }
      }
    }
  }
}

// The unchecked loop's words say what the table's entries say, and `most` is the most
// bits any state takes (its cycles' bounds rest on it): tables of singles only, of one
// heavy weight and singles, of small weights but no singles (a weight's first state
// takes a bit more than its others), and random ones, at every table size.
TEST(UncheckedLoopTest, TansWordsMatchTheTable) {
  std::mt19937 rng(71);
  for (uint32_t l_bits = 8; l_bits <= 11; ++l_bits)
    for (int form = 0; form < 6; ++form) {
      const uint32_t L = uint32_t{1} << l_bits;
      std::vector<uint32_t> weights;
      if (form == 0) weights.assign(256, L / 256);
      if (form == 1) weights = {L - 5, 1, 1, 1, 1, 1};
      if (form == 2) weights = {3, 5, 3, 6, L - 17};
      for (int k = 0; form >= 3 && k < 1 + form * 40; ++k) {
        uint32_t left = L;
        for (uint32_t w : weights) left -= w;
        if (left <= 1 || weights.size() == 255) break;
        weights.push_back(1 + rng() % std::min<uint32_t>(left - 1, form == 3 ? 4 : L / 8));
      }
      uint32_t left = L;
      for (uint32_t w : weights) left -= w;
      if (left > 0) weights.push_back(left);
      kd::TansData data;
      for (uint32_t s = 0; s < weights.size(); ++s) {
        if (weights[s] == 1) data.singles[data.singles_used++] = static_cast<uint8_t>(s);
        else data.weighted[data.weighted_used++] = s << 16 | weights[s];
      }
      kd::TansWords words;
      const auto lut = kd::TansDecoder<kd::PointerDest::Output>::init_lut(data, l_bits, &words);
      ASSERT_EQ(lut.size(), L);
      uint32_t most = 0;
      for (uint32_t s = 0; s < L; ++s) {
        const kd::TansLutEntry& e = lut[s];
        EXPECT_EQ(words.entries[s], uint32_t{e.bit_count} | uint32_t{e.symbol} << 8 | uint32_t{e.next_base} << 16)
            << l_bits << "/" << form << " state " << s;
        EXPECT_EQ(e.mask, (uint32_t{1} << e.bit_count) - 1);
        EXPECT_LT(e.next_base + e.mask, L);
        most = std::max<uint32_t>(most, e.bit_count);
      }
      EXPECT_EQ(words.most, most) << l_bits << "/" << form;
    }
}

TEST(UncheckedLoopTest, TansMatchesTheCheckedLoop) {
  std::mt19937 rng(47);
  std::vector<size_t> sizes;
  for (size_t n = 5; n <= 40; n += 5) sizes.push_back(n);
  for (size_t n : {1000, 4099, 131072}) sizes.push_back(n);
  for (size_t size : sizes)
    for (unsigned l = 8; l <= 11; ++l) {
      const Bytes data = skewed(size, rng);
      auto c = kt::tans(data, {rng() % 2 ? kt::TansTable::Sparse : kt::TansTable::GolombRice, l, 2});
      if (!c) continue;
      const std::string name = "tans " + std::to_string(size) + "/" + std::to_string(l);
      expect_decodes(*c, data, name);
      expect_same_as_checked(*c, size, name, rng);
    }
}
