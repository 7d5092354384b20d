/*
 * Pins the bounds rules of the byte reader: a read of one or more bytes must lie within the data,
 * and otherwise throws an Error naming the wanted size, position and length, while the position
 * stays where it was. The tables start a fresh reader per row at a chosen position and compare
 * both the result and the final position. Further tests cover reading on after a failure, views,
 * zero-terminated text and 16-bit conversion.
 */
#include "readers/bytes/bytes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"

namespace {

using tesk_bake::bytes::Bytes;

// One read from position pos. The callback widens each result to uint64_t so that a single table
// can hold all the read kinds; take reports its length and skip reports 0.
struct ReadCase {
  const char* name;
  std::vector<uint8_t> data;
  size_t pos;
  std::function<uint64_t(Bytes&)> read;
  std::optional<uint64_t> value;  // none: the read fails with `error`
  size_t pos_after;
  std::string error;
};

TEST(Bytes, ReadsAtPastAndOverflowingTheEnd) {
  const std::vector<uint8_t> b4{1, 2, 3, 4};
  const std::vector<uint8_t> ff{0xff, 0xff};
  const std::vector<uint8_t> b12(12, 7);
  // A count that wraps when added to a position: 2 + huge is one more than the largest size_t, so
  // it becomes 0, and a check written as pos + n <= size would let it through.
  const size_t huge = std::numeric_limits<size_t>::max() - 1;
  auto u8 = [](Bytes& r) -> uint64_t { return r.u8(); };
  auto u16 = [](Bytes& r) -> uint64_t { return r.u16(); };
  // Goes through int64_t first to extend the sign: ff ff becomes -1 and then 64 one bits, not
  // 65535.
  auto i16 = [](Bytes& r) -> uint64_t { return static_cast<uint64_t>(static_cast<int64_t>(r.i16())); };
  auto u32 = [](Bytes& r) -> uint64_t { return r.u32(); };
  auto u64 = [](Bytes& r) -> uint64_t { return r.u64(); };
  auto take = [](size_t n) {
    return [n](Bytes& r) -> uint64_t { return r.take(n).size(); };
  };
  auto skip = [](size_t n) {
    return [n](Bytes& r) -> uint64_t {
      r.skip(n);
      return 0;
    };
  };
  const std::vector<ReadCase> cases = {
      {"u32 little-endian", b4, 0, u32, 0x04030201u, 4, ""},
      {"u16 in the middle", b4, 1, u16, 0x0302u, 3, ""},
      {"u8 at last byte", b4, 3, u8, 4u, 4, ""},
      {"u16 of ff ff", ff, 0, u16, 65535u, 2, ""},
      {"i16 of ff ff", ff, 0, i16, static_cast<uint64_t>(int64_t{-1}), 2, ""},
      {"u64 whole buffer", {1, 0, 0, 0, 0, 0, 0, 0x80}, 0, u64, 0x8000000000000001ull, 8, ""},
      {"u16 at last byte", b4, 3, u16, std::nullopt, 3, "truncated: 2 bytes wanted at 3 of 4"},
      {"u32 near the end", b12, 10, u32, std::nullopt, 10, "truncated: 4 bytes wanted at 10 of 12"},
      {"u64 short", b4, 0, u64, std::nullopt, 0, "truncated: 8 bytes wanted at 0 of 4"},
      {"u8 at the end", b4, 4, u8, std::nullopt, 4, "truncated: 1 bytes wanted at 4 of 4"},
      {"u8 past the end", b4, 9, u8, std::nullopt, 9, "truncated: 1 bytes wanted at 9 of 4"},
      {"u8 of empty data", {}, 0, u8, std::nullopt, 0, "truncated: 1 bytes wanted at 0 of 0"},
      {"take all", b4, 0, take(4), 4u, 4, ""},
      {"take too many", b4, 1, take(4), std::nullopt, 1, "truncated: 4 bytes wanted at 1 of 4"},
      {"take 0 past the end", b4, 100, take(0), 0u, 100, ""},
      {"skip 0 past the end", b4, 100, skip(0), 0u, 100, ""},
      {"skip to the end", b4, 1, skip(3), 0u, 4, ""},
      {"skip overflowing", b4, 2, skip(huge), std::nullopt, 2,
       "truncated: " + std::to_string(huge) + " bytes wanted at 2 of 4"},
      {"take overflowing", b4, huge, take(16), std::nullopt, huge,
       "truncated: 16 bytes wanted at " + std::to_string(huge) + " of 4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes r{c.data, c.pos};
    if (c.value) {
      EXPECT_EQ(c.read(r), *c.value);
    } else {
      try {
        c.read(r);
        // ADD_FAILURE records the failure and carries on, so the position is still compared below.
        ADD_FAILURE() << "read succeeded";
      } catch (const tesk::Error& e) {
        EXPECT_EQ(e.message(), c.error);
      }
    }
    EXPECT_EQ(r.pos, c.pos_after);
  }
}

// A two-byte read at 2 of 3 throws without using up the last byte, so the one-byte read after it
// still returns 7.
TEST(Bytes, ReaderStaysUsableAfterAFailure) {
  const std::vector<uint8_t> d{9, 8, 7};
  Bytes r{d, 2};
  EXPECT_THROW(r.u16(), tesk::Error);
  EXPECT_EQ(r.pos, 2u);
  EXPECT_EQ(r.u8(), 7);
  EXPECT_EQ(r.pos, 3u);
}

TEST(Bytes, TakeIsAViewIntoTheData) {
  const std::vector<uint8_t> d{1, 2, 3, 4, 5};
  Bytes r{d, 1};
  auto v = r.take(3);
  // Pointer equality shows that take copies nothing, so the view is valid only as long as the
  // underlying data.
  EXPECT_EQ(v.data(), d.data() + 1);
  EXPECT_EQ(r.pos, 4u);
}

struct CstrCase {
  const char* name;
  std::vector<uint8_t> data;
  size_t pos;
  std::vector<std::string> texts;  // successive cstr results before the failure (if any)
  std::optional<std::string> error;
  size_t pos_after;
};

TEST(Bytes, Cstr) {
  const std::vector<CstrCase> cases = {
      {"ab then unterminated c", {'a', 'b', 0, 'c'}, 0, {"ab"}, "unterminated string at 3", 3},
      {"empty string", {0, 'x', 0}, 0, {"", "x"}, std::nullopt, 3},
      {"bad utf-8 replaced", {'a', 0xff, 'b', 0}, 0, {"a\xef\xbf\xbd" "b"}, std::nullopt, 4},
      {"utf-8 kept", {0xc3, 0xa9, 0}, 0, {"\xc3\xa9"}, std::nullopt, 3},
      {"past the end", {'a', 0}, 5, {}, "unterminated string at 5", 5},
      {"at the end", {'a', 0}, 2, {}, "unterminated string at 2", 2},
      {"no zero at all", {'a', 'b'}, 0, {}, "unterminated string at 0", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes r{c.data, c.pos};
    // Each call continues after the previous zero byte: for 0, x, 0 the reads give an empty
    // string, then x, and end at 3.
    for (const auto& t : c.texts) EXPECT_EQ(r.cstr(), t);
    if (c.error) {
      try {
        r.cstr();
        ADD_FAILURE() << "cstr succeeded";
      } catch (const tesk::Error& e) {
        EXPECT_EQ(e.message(), *c.error);
      }
    }
    EXPECT_EQ(r.pos, c.pos_after);
  }
}

TEST(Bytes, U16s) {
  // Pairs are little-endian and an odd last byte is dropped: 1, 2, 3 gives just 1 + 2 * 256 = 513.
  EXPECT_EQ(tesk_bake::bytes::u16s(std::vector<uint8_t>{1, 2, 3}), (std::vector<uint16_t>{513}));
  EXPECT_TRUE(tesk_bake::bytes::u16s({}).empty());
  EXPECT_EQ(tesk_bake::bytes::u16s(std::vector<uint8_t>{0xff, 0xfe, 0, 1}),
            (std::vector<uint16_t>{0xfeff, 0x0100}));
}

}  // namespace
