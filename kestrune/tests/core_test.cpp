// The decoder core's guarded reads, writes and copies, and the bit reader, on hand-made
// buffers: each edge with its bytes or its exact message.
#include <gtest/gtest.h>

#include <string>

#include "decoder/bit_reader.h"
#include "decoder/mod.h"
#include "support/core_fixture.h"

namespace kd = kestrune::decoder;
namespace ks = kestrune::stream;
namespace kt = kestrune_test;

namespace {

template <typename T>
std::string message_of(const ks::Built<T>& r) {
  return r.ok() ? "ok" : r.error().message.value_or("");
}

std::vector<uint8_t> iota_bytes(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i + 1);
  return v;
}

}  // namespace

TEST(CoreTest, PositionsAndTheirTexts) {
  EXPECT_EQ(to_text(kd::InPtr{1234}), "Input[1234]");
  EXPECT_EQ(to_text(kd::ScratchPtr{0}), "Scratch[0]");
  EXPECT_EQ(kd::debug_text(262144), "Pointer { index: 262144 }");
  EXPECT_EQ(kd::pair_text(250, 10), "(Pointer { index: 250 }, 10)");
  EXPECT_STREQ(kd::to_text(kd::PointerDest::Null), "Null");
  EXPECT_STREQ(kd::to_text(kd::PointerDest::Temp), "Temp");
  kt::CoreBox box(iota_bytes(8), 16);
  box.core.src = 7;
  box.core.dst = 9;
  EXPECT_EQ(*box.core.context_text(), "Source index: 7, destination index: 9");
}

TEST(CoreTest, ReadsAndTheirRangeMessages) {
  kt::CoreBox box(iota_bytes(104), 262144);
  auto& c = box.core;
  EXPECT_EQ(message_of(c.get_byte(kd::OutPtr{262144})), "Pointer { index: 262144 }");
  EXPECT_EQ(c.get_byte(kd::InPtr{103}).value(), 104);
  EXPECT_EQ(message_of(c.get_slice(kd::InPtr{101}, 4)), "oob Input[101]..105");
  // Four bytes ending exactly at the input's end, and one past it.
  EXPECT_EQ(c.get_le_bytes(kd::InPtr{100}, 4).value(), 0x68676665u);
  EXPECT_EQ(message_of(c.get_le_bytes(kd::InPtr{101}, 4)), "oob Input[101]..105");
  EXPECT_EQ(message_of(c.get_be_bytes(kd::InPtr{SIZE_MAX}, 2)), "oob Input[18446744073709551615]..18446744073709551615");
  EXPECT_EQ(c.get_be_bytes(kd::InPtr{0}, 2).value(), 258u);
  EXPECT_EQ(c.get_le_bytes(kd::InPtr{0}, 2).value(), 513u);
  EXPECT_EQ(c.get_le_bytes(kd::InPtr{0}, 0).value(), 0u);
  EXPECT_THROW((void)c.get_le_bytes(kd::InPtr{0}, 9), ks::Fault);

  box.output[262141] = 7;
  box.output[262142] = 8;
  box.output[262143] = 9;
  auto a = c.get_arr<16>(kd::OutPtr{262141});
  EXPECT_EQ(a[0], 7);
  EXPECT_EQ(a[2], 9);
  for (int i = 3; i < 16; ++i) EXPECT_EQ(a[i], 0) << i;
  EXPECT_THROW(c.get_arr<16>(kd::OutPtr{262145}), ks::Fault);

  EXPECT_EQ(message_of(c.get_slice_mut(kd::OutPtr{262140}, 5)), "(Pointer { index: 262140 }, 5)");
  EXPECT_THROW((void)c.get_slice_mut(kd::TempPtr{262140}, 5), ks::Fault);
}

TEST(CoreTest, WritesAndTheirMessages) {
  kt::CoreBox box({}, 262144);
  auto& c = box.core;
  EXPECT_EQ(message_of(c.set(kd::ScratchPtr{262144}, 1)), "Setting byte at Scratch[262144]");
  EXPECT_EQ(message_of(c.set_bytes(kd::OutPtr{262140}, std::array<uint8_t, 5>{1, 2, 3, 4, 5})),
            "Writing 5 bytes to Output[262140]");
  EXPECT_EQ(box.output[262140], 0);  // nothing written on failure
  c.set_arr(kd::OutPtr{262142}, std::array<uint8_t, 8>{1, 2, 3, 4, 5, 6, 7, 8});
  EXPECT_EQ(box.output[262142], 1);
  EXPECT_EQ(box.output[262143], 2);
  EXPECT_THROW(c.set_arr(kd::OutPtr{262145}, std::array<uint8_t, 1>{1}), ks::Fault);
}

TEST(CoreTest, CopyBytesChecksDestinationFirst) {
  kt::CoreBox box(iota_bytes(10), 100);
  auto& c = box.core;
  // Zero bytes at the output's end: fine. One byte: the destination fails, the absurd
  // source is never looked at.
  EXPECT_EQ(message_of(c.copy_bytes(kd::OutPtr{100}, kd::InPtr{10}, 0)), "ok");
  EXPECT_EQ(message_of(c.copy_bytes(kd::OutPtr{100}, kd::InPtr{SIZE_MAX}, 1)), "(Pointer { index: 100 }, 1)");
  EXPECT_EQ(message_of(c.copy_bytes(kd::OutPtr{0}, kd::InPtr{8}, 3)), "(Pointer { index: 8 }, 3)");
  EXPECT_EQ(box.output[0], 0);
  EXPECT_THROW((void)c.copy_bytes(kd::TempPtr{262143}, kd::InPtr{0}, 2), ks::Fault);
  // Within Scratch: an overlapping move, and no check at all when dst == src.
  for (int i = 0; i < 8; ++i) box.scratch[i] = static_cast<uint8_t>('a' + i);
  EXPECT_EQ(message_of(c.copy_bytes(kd::ScratchPtr{2}, kd::ScratchPtr{0}, 6)), "ok");
  EXPECT_EQ(std::string(box.scratch.begin(), box.scratch.begin() + 8), "ababcdef");
  EXPECT_EQ(message_of(c.copy_bytes(kd::ScratchPtr{SIZE_MAX}, kd::ScratchPtr{SIZE_MAX}, 5)), "ok");
  EXPECT_THROW((void)c.copy_bytes(kd::ScratchPtr{262140}, kd::ScratchPtr{0}, 5), ks::Fault);
}

TEST(CoreTest, RepeatCopy) {
  struct Case {
    const char* name;
    std::string before;  // output from position 0
    size_t dst, src, n;
    std::string after;   // output from position 0 afterwards, or the message
  };
  const Case cases[] = {
      {"distance 8 repeats", "ABCDEFGH", 8, 0, 20, "ABCDEFGHABCDEFGHABCDEFGHABCD"},
      {"distance 3 steps of 8", "xyzQRSTUV", 3, 0, 6, "xyzxyzQRS"},
      {"apart", "0123456789", 6, 0, 4, "0123450123"},
      {"n 0 at the end", "ab", 2, 2, 0, "ab"},
  };
  for (const auto& t : cases) {
    kt::CoreBox box({}, 40);
    std::copy(t.before.begin(), t.before.end(), box.output.begin());
    auto r = box.core.repeat_copy_64(kd::OutPtr{t.dst}, kd::OutPtr{t.src}, t.n);
    ASSERT_TRUE(r.ok()) << t.name;
    EXPECT_EQ(std::string(box.output.begin(), box.output.begin() + static_cast<ptrdiff_t>(t.after.size())), t.after)
        << t.name;
  }
  kt::CoreBox box({}, 40);
  auto& c = box.core;
  EXPECT_EQ(message_of(c.repeat_copy_64(kd::OutPtr{41}, kd::OutPtr{41}, 0)), "0, Output[41], Output[41], 40");
  EXPECT_EQ(message_of(c.repeat_copy_64(kd::OutPtr{36}, kd::OutPtr{32}, 12)), "12, Output[32], Output[36], 40");
  auto apart = c.repeat_copy_64(kd::OutPtr{30}, kd::OutPtr{0}, 12);
  ASSERT_FALSE(apart.ok());
  EXPECT_EQ(*apart.error().message, "Expected 42 <= 40");
  EXPECT_TRUE(apart.error().context.has_value());
  // A match source of dst minus too large an offset wraps to a huge index and fails.
  const size_t wrapped = size_t{10} - 20;
  EXPECT_FALSE(c.repeat_copy_64(kd::OutPtr{10}, kd::OutPtr{wrapped}, 5).ok());
  EXPECT_FALSE(c.repeat_copy_64(kd::OutPtr{10}, kd::OutPtr{wrapped}, 25).ok());
}

// From 8 back or more, every step reads only final bytes, so the copy is the plain
// byte-by-byte LZ copy: each length, distance and end position, short and long matches,
// with the whole buffer compared so that no byte past the match changes.
TEST(CoreTest, MatchCopyFromAtLeast8BackIsTheByteCopy) {
  constexpr size_t SIZE = 64;
  const std::vector<uint8_t> start = iota_bytes(SIZE);
  kt::CoreBox box({}, SIZE);
  for (size_t n = 0; n <= 34; ++n)
    for (size_t dist = 8; dist <= 34; ++dist)
      for (size_t d = dist; d + n <= SIZE; ++d) {
        std::vector<uint8_t> want = start;
        for (size_t i = 0; i < n; ++i) want[d + i] = want[d - dist + i];
        std::vector<uint8_t> got = start;
        ASSERT_TRUE(kd::match_copy_fast(got, d, d - dist, n));
        ASSERT_EQ(got, want) << "n " << n << ", distance " << dist << ", at " << d;
        box.output = start;
        ASSERT_TRUE(box.core.repeat_copy_64(kd::OutPtr{d}, kd::OutPtr{d - dist}, n).ok());
        ASSERT_EQ(box.output, want) << "n " << n << ", distance " << dist << ", at " << d;
      }
}

TEST(CoreTest, DeltaLiteralCopyWritesWholeSteps) {
  struct Case {
    const char* name;
    size_t out_size, dst, base, n;
    std::vector<uint8_t> want;  // output from dst afterwards
  };
  // The output holds 10 in 15 or 16 bytes before dst and 0 from dst on; literals are 1.
  const Case cases[] = {
      {"n 5: one 8-byte step", 64, 32, 24, 5, {11, 11, 11, 11, 11, 11, 11, 11, 0}},
      {"n 5: cut at the output's end", 38, 32, 24, 5, {11, 11, 11, 11, 11, 11}},
      {"n 9, distance 16: one 16-byte step", 64, 32, 16, 9,
       {11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 0}},
      // The second 8-byte step reads the first one's output at dst.
      {"n 9, distance 15: two 8-byte steps", 64, 32, 17, 9,
       {11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 12, 0}},
  };
  for (const auto& t : cases) {
    kt::CoreBox box({}, t.out_size);
    for (size_t i = t.base; i < t.dst; ++i) box.output[i] = 10;
    std::fill(box.temp.begin(), box.temp.begin() + 64, 1);
    ASSERT_TRUE(box.core.copy_64_add(kd::OutPtr{t.dst}, kd::TempPtr{0}, kd::OutPtr{t.base}, t.n).ok());
    std::vector<uint8_t> got(box.output.begin() + static_cast<ptrdiff_t>(t.dst),
                             box.output.begin() + static_cast<ptrdiff_t>(std::min(t.out_size, t.dst + t.want.size())));
    EXPECT_EQ(got, t.want) << t.name;
  }
  kt::CoreBox box({}, 16);
  EXPECT_TRUE(box.core.copy_64_add(kd::OutPtr{99}, kd::ScratchPtr{0}, kd::OutPtr{0}, 0).ok());
  EXPECT_THROW((void)box.core.copy_64_add(kd::OutPtr{17}, kd::ScratchPtr{0}, kd::OutPtr{0}, 1), ks::Fault);
}

TEST(BitReaderTest, WindowRefillAndFields) {
  {
    // Two bytes before the end: they fill the window's top, zeros below, pos 3 on.
    kt::CoreBox box({0xAB, 0xCD});
    auto r = kd::BitReader::forward(box.core, kd::InPtr{0}, kd::InPtr{2}).value();
    EXPECT_EQ(r.bits, 0xABCD0000u);
    EXPECT_EQ(r.pos.index, 3u);
    EXPECT_EQ(r.bitpos, 0);
  }
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int op;  // 0 length, 1 distance, 2 wide
    uint32_t arg;
    uint32_t want;
    int consumed;  // bits taken
  };
  const Case cases[] = {
      {"length 5", {0b10001010, 0, 0, 0}, 0, 0, 5, 7},
      {"length 12 zeros", {0x00, 0x08, 0x00, 0x00, 0x00}, 0, 0, (1u << 18) - 64, 12 + 19},
      {"distance 0", {0x00, 0, 0, 0}, 1, 0, 8, 4},
      {"distance 0 all ones", {0xF0, 0, 0, 0}, 1, 0, 248, 4},
      {"distance 239", {0xFF, 0xFF, 0xC0, 0, 0}, 1, 239, ((1u << 18) + (1u << 18) - 1) * 16 + 15 - 248, 18},
      {"distance 255", {0, 0, 0, 0, 0, 0}, 1, 255, 0x7EFF00u + (1u << 19) * 4096, 19 + 12},
      {"wide 0", {0xFF, 0, 0}, 2, 0, 0, 0},
      {"wide 32", {0x12, 0x34, 0x56, 0x78, 0x9A}, 2, 32, 0x12345678u, 32},
  };
  for (const auto& t : cases) {
    kt::CoreBox box(t.bytes);
    auto& c = box.core;
    auto r = kd::BitReader::forward(c, kd::InPtr{0}, kd::InPtr{t.bytes.size()}).value();
    ks::Result<uint32_t> v = t.op == 0   ? r.read_length(c)
                             : t.op == 1 ? r.read_distance(c, t.arg)
                                         : r.read_more_than24bits(c, static_cast<int>(t.arg));
    ASSERT_TRUE(v.ok()) << t.name;
    EXPECT_EQ(v.value(), t.want) << t.name;
    // The position of the next bit tells how many were consumed.
    EXPECT_EQ(static_cast<int>(8 * r.pos.index) - (24 - r.bitpos), t.consumed) << t.name;
  }
  {
    // 13 leading zeros: a violated check, not an error value.
    kt::CoreBox box({0x00, 0x07, 0xFF, 0xFF});
    auto r = kd::BitReader::forward(box.core, kd::InPtr{0}, kd::InPtr{4}).value();
    EXPECT_THROW((void)r.read_length(box.core), ks::Fault);
  }
  {
    kt::CoreBox box({0x00, 0x08, 0x00});
    auto r = kd::BitReader::forward(box.core, kd::InPtr{0}, kd::InPtr{3}).value();
    EXPECT_TRUE(r.read_length(box.core).ok());
  }
  {
    kt::CoreBox box({1, 2, 3});
    auto r = kd::BitReader::forward(box.core, kd::InPtr{0}, kd::InPtr{3}).value();
    r.bitpos = 25;
    EXPECT_THROW((void)r.refill(box.core), ks::Fault);
  }
}

TEST(BitReaderTest, BackwardStreamsStopAtPositionZero) {
  kt::CoreBox box({0x11, 0x22, 0x33, 0x44});
  // end 0: stepping below position 0 is a read of a huge position.
  auto r = kd::BitReader::backward(box.core, kd::InPtr{0}, kd::InPtr{4}).value();
  EXPECT_EQ(r.bits, 0x44332200u);
  r.take(8);
  ASSERT_TRUE(r.refill_backwards(box.core).ok());
  EXPECT_EQ(r.bits, 0x33221100u);
  r.take(16);
  auto f = r.refill_backwards(box.core);
  ASSERT_FALSE(f.ok());
  EXPECT_EQ(*f.error().message, "Pointer { index: 18446744073709551615 }");
  // end 2: zero bytes down to position 0 first.
  auto q = kd::BitReader::backward(box.core, kd::InPtr{2}, kd::InPtr{4}).value();
  EXPECT_EQ(q.bits, 0x44330000u);
  q.take(8);
  ASSERT_TRUE(q.refill_backwards(box.core).ok());
  EXPECT_EQ(q.bits, 0x33000000u);
  EXPECT_EQ(q.pos.index, 0u);
  // Reads wrap a refill failure in a message-less error.
  auto w = q.read_more_than_24_bits_b(box.core, 24);
  ASSERT_FALSE(w.ok());
  EXPECT_FALSE(w.error().message().has_value());
  ASSERT_NE(w.error().source(), nullptr);
}

// The word refills against the byte loops they stand for, over every fill level and
// stream positions near the stream's ends.
TEST(BitReaderTest, WordRefillsMatchTheByteLoops) {
  std::vector<uint8_t> in(64);
  uint32_t x = 0x9E3779B9;
  for (auto& b : in) b = static_cast<uint8_t>((x = x * 1664525 + 1013904223) >> 24);
  for (int bitpos = 1; bitpos <= 24; ++bitpos) {
    for (uint32_t bits : {0u, 0xFF000000u, 0x80000000u}) {
      const uint32_t held = bitpos >= 24 ? 0 : bits & ~(~uint32_t{0} >> (24 - bitpos + 8));
      for (size_t pos = 4; pos + 4 <= 48; ++pos) {
        kd::BitReader fwd{kd::InPtr{pos}, kd::InPtr{48}, held, bitpos}, fwd_loop = fwd;
        fwd.refill_word(in.data());
        fwd_loop.refill_unchecked(in.data());
        EXPECT_EQ(fwd.bits, fwd_loop.bits) << bitpos << " " << pos;
        EXPECT_EQ(fwd.bitpos, fwd_loop.bitpos);
        EXPECT_EQ(fwd.pos, fwd_loop.pos);
        kd::BitReader back{kd::InPtr{pos + 3}, kd::InPtr{pos}, held, bitpos}, back_loop = back;
        back.refill_word_backwards(in.data());
        back_loop.refill_backwards_unchecked(in.data());
        EXPECT_EQ(back.bits, back_loop.bits) << bitpos << " " << pos;
        EXPECT_EQ(back.bitpos, back_loop.bitpos);
        EXPECT_EQ(back.pos, back_loop.pos);
      }
    }
  }
}
