#include "text/unicode.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using tesk_app::text::is_white;
using tesk_app::text::split_white;

std::string utf8(char32_t c) {
  std::string s;
  if (c < 0x80) {
    s += char(c);
  } else if (c < 0x800) {
    s += char(0xC0 | (c >> 6));
    s += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    s += char(0xE0 | (c >> 12));
    s += char(0x80 | ((c >> 6) & 0x3F));
    s += char(0x80 | (c & 0x3F));
  } else {
    s += char(0xF0 | (c >> 18));
    s += char(0x80 | ((c >> 12) & 0x3F));
    s += char(0x80 | ((c >> 6) & 0x3F));
    s += char(0x80 | (c & 0x3F));
  }
  return s;
}

// Exactly these 25 code points split, and no other (U+001C-001F, which Python's
// str.split takes as space, and U+200B, U+180E and U+FEFF do not).
TEST(SplitWhite, TheWhiteSpacePropertyAndNothingElse) {
  std::set<char32_t> want{0x9, 0xA, 0xB, 0xC, 0xD, 0x20, 0x85, 0xA0, 0x1680, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  for (char32_t c = 0x2000; c <= 0x200A; ++c) want.insert(c);
  ASSERT_EQ(want.size(), 25u);
  std::set<char32_t> got;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const auto pieces = split_white("a" + utf8(c) + "b");
    if (pieces.size() == 2) got.insert(c);
    EXPECT_EQ(is_white(c), pieces.size() == 2) << std::hex << uint32_t(c);
  }
  EXPECT_EQ(got, want);
}

TEST(SplitWhite, Pieces) {
  using V = std::vector<std::string_view>;
  struct Case {
    std::string in;
    V want;
  };
  const Case cases[] = {
      {"", {}},
      {"   \t\n", {}},
      {"1 2 3", {"1", "2", "3"}},
      {"  1\t\t2  ", {"1", "2"}},
      {"1" + utf8(0x3000) + "2" + utf8(0xA0) + "3", {"1", "2", "3"}},
      {"\xff \xc3", {"\xff", "\xc3"}},               // bytes that are not UTF-8 stay in their piece
      {"a\xe3\x80", {"a\xe3\x80"}},                  // a cut U+3000 is not white space
      {"\xc3\xbc" + utf8(0x2029) + "x", {"\xc3\xbc", "x"}},
  };
  for (const Case& c : cases) EXPECT_EQ(split_white(c.in), c.want) << c.in;
}

}  // namespace

namespace {

// Lowering into a kept buffer gives what a fresh string gets, whatever the buffer held
// before (longer, shorter, ASCII or not), on the ASCII path and the ICU path.
TEST(Lower, IntoAKeptBufferAsIntoAFreshOne) {
  const std::string texts[] = {"Spawn 12 Has No Floor", "", "A", "\xc4\xb0stanbul \xce\xa3\xce\xa3", "caf\xc3\x89 \xff BAD",
                               std::string(300, 'Q')};
  std::string kept = "left over from before, longer than some of the texts";
  for (int round = 0; round < 2; ++round)
    for (const auto& t : texts) {
      tesk_app::text::lower_into(t, kept);
      EXPECT_EQ(kept, tesk_app::text::lower(t)) << t;
    }
}

// Every ASCII byte at every place of texts long and short: only A-Z change. One byte
// from 0x80 up anywhere sends the whole text the other way, which keeps ASCII as is.
TEST(Lower, AsciiBytesAtEveryPlace) {
  for (size_t len : {1, 7, 16, 31, 33, 64, 100}) {
    for (int b = 1; b < 0x80; ++b) {
      std::string text(len, 'M');
      std::string want(len, 'm');
      const size_t at = (size_t(b) * 13) % len;
      text[at] = char(b);
      want[at] = b >= 'A' && b <= 'Z' ? char(b + 32) : char(b);
      EXPECT_EQ(tesk_app::text::lower(text), want) << len << " " << b;
      if (at == len - 1) continue;
      text.back() = '\xc3';  // a cut sequence, kept as it is
      want.back() = '\xc3';
      EXPECT_EQ(tesk_app::text::lower(text), want) << len << " " << b << " with a high byte";
    }
  }
}

}  // namespace
