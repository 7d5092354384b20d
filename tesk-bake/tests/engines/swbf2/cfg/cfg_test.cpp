/*
 * Builds config payloads in memory, parses them and compares the resulting trees with short
 * strings. The chunk helpers make the input, cfg::level or cfg::parse turns it into a tree, and
 * show prints the tree's nodes so that one string covers hashes, values, texts and nesting. The
 * root is not part of that string, so its hash and text are checked separately. The last test
 * builds a very deep payload by hand to check the depth limit.
 */
#include "engines/swbf2/cfg/cfg.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "../ucfb_writer.h"

using namespace tesk_bake::swbf2;
using namespace swbf2_test;

namespace {

// Only a view: the string must outlive its use, so the tests keep each payload in a named variable
// or in the case table.
std::span<const uint8_t> bytes(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// The children of `parent` as hash:values"text"{children}
std::string show(cfg::Node parent) {
  // Calls itself for the children, so its recursion is as deep as the tree. The parent itself is
  // not printed.
  std::string s;
  for (cfg::Node n : parent.children()) {
    if (!s.empty()) s += " ";
    s += std::to_string(n.hash()) + ":";
    const auto values = n.values();
    for (size_t i = 0; i < values.size(); ++i) s += (i ? "," : "") + std::to_string(values[i]);
    // An empty text prints as a pair of quotes and a missing one as nothing, which keeps "3:\"\""
    // and "3:" apart.
    if (auto text = n.text()) s += "\"" + std::string(*text) + "\"";
    if (!n.children().empty()) s += "{" + show(n) + "}";
  }
  return s;
}

// A DATA chunk: hash, n, the values, and then `tail` as given (the text length and text).
std::string data(uint32_t hash, std::vector<uint32_t> values, std::string tail = {}) {
  // The count is a single byte, so at most 255 values can be described.
  std::string p = u32(hash) + std::string(1, static_cast<char>(values.size()));
  for (auto v : values) p += u32(v);
  return chunk("DATA", p + tail);
}

// The length counts every byte of the view, embedded zeros included; the sky case relies on this
// to store 5 bytes of which 3 are kept.
std::string text_tail(std::string_view t) { return u32(static_cast<uint32_t>(t.size())) + std::string(t); }

}  // namespace

TEST(Swbf2Cfg, Levels) {
  struct Case {
    const char* what;
    std::string payload;
    std::string want;
  };
  // Two values need 4 + 1 + 8 = 13 bytes, and this payload has 4 + 1 + 4 + 3 = 12, one too few.
  const std::string two_in_12 = chunk("DATA", u32(9) + "\x02" + u32(1) + "abc");
  // The SCOP cases follow one rule: its nodes go under the last datum kept at that level, or into
  // the level itself when there is none. In 1, SCOP(2, SCOP(3)), SCOP(4), the last SCOP therefore
  // joins 2 under 1 and does not go under 2 or 3.
  const Case cases[] = {
      {"n = 2 in 12 bytes drops the datum", two_in_12 + data(1, {}), "1:"},
      {"the text datum sky", data(7, {4}, text_tail(std::string("sky\0x", 5))), "7:\"sky\""},
      {"n = 0 in 5 bytes", data(3, {}), "3:"},
      {"values and a text", data(3, {10, 11}, text_tail("Hi")), "3:10,11\"Hi\""},
      {"a leading zero gives an empty text", data(3, {}, text_tail(std::string("\0a", 2))), "3:\"\""},
      {"a text that runs out is dropped alone", data(3, {5}, u32(9) + "ab"), "3:5"},
      {"L = 0 gives no text", data(3, {}, u32(0)), "3:"},
      {"DATA of 4 bytes is skipped", chunk("DATA", u32(3)) + data(2, {}), "2:"},
      {"a SCOP first gives top-level siblings", chunk("SCOP", data(1, {}) + data(2, {})) + data(3, {}), "1: 2: 3:"},
      {"a SCOP after two DATA goes under the second",
       data(1, {}) + data(2, {}) + chunk("SCOP", data(3, {}) + data(4, {})), "1: 2:{3: 4:}"},
      {"nested SCOPs", data(1, {}) + chunk("SCOP", data(2, {}) + chunk("SCOP", data(3, {}))) + data(5, {}),
       "1:{2:{3:}} 5:"},
      {"two SCOPs after one datum, the first nested, both go under it",
       data(1, {}) + chunk("SCOP", data(2, {}) + chunk("SCOP", data(3, {}))) + chunk("SCOP", data(4, {})) + data(5, {}),
       "1:{2:{3:} 4:} 5:"},
      {"a SCOP after a leading SCOP goes under its last node",
       chunk("SCOP", data(1, {}) + data(2, {}) + chunk("SCOP", data(3, {}))) + chunk("SCOP", data(4, {})) + data(5, {}),
       "1: 2:{3: 4:} 5:"},
      {"a SCOP after a dropped datum goes under the datum before it",
       data(1, {}) + two_in_12 + chunk("SCOP", data(2, {})) + data(3, {}), "1:{2:} 3:"},
      {"invalid UTF-8 is replaced, valid kept, each text its own",
       data(1, {}, text_tail("a\xff")) + data(2, {}, text_tail("b")) + data(3, {}, text_tail("\xc3\xa9\xc3")),
       "1:\"a\xef\xbf\xbd\" 2:\"b\" 3:\"\xc3\xa9\xef\xbf\xbd\""},
      {"an empty leading SCOP leaves the next one at the top",
       chunk("SCOP", "") + chunk("SCOP", data(1, {})) + data(2, {}), "1: 2:"},
      {"an overrunning child ends the level", data(1, {}) + raw_chunk("DATA", 99, "xx") + data(2, {}), "1:"},
      {"under 8 bytes", std::string("DATA\0\0\0", 7), ""},
      {"NAME and other kinds are skipped", chunk("NAME", "n") + chunk("XXXX", "") + data(6, {}), "6:"},
  };
  for (const auto& c : cases) {
    const cfg::Tree tree = cfg::level(bytes(c.payload));
    // Holds for every case, even the one with a NAME chunk: level skips it, while parse takes the
    // root's text from it.
    EXPECT_EQ(tree.root().hash(), 0u) << c.what;
    EXPECT_FALSE(tree.root().text()) << c.what;
    EXPECT_EQ(show(tree.root()), c.want) << c.what;
  }
}

TEST(Swbf2Cfg, ParseRoot) {
  // The zero after Sky is stored in the chunk but must not appear in the text.
  std::string named = chunk("NAME", std::string("Sky\0", 4)) + data(1, {2});
  cfg::Tree tree = cfg::parse(bytes(named));
  EXPECT_EQ(tree.root().hash(), 0u);
  EXPECT_EQ(tree.root().text(), "Sky");
  EXPECT_TRUE(tree.root().values().empty());
  EXPECT_EQ(show(tree.root()), "1:2");

  std::string unnamed = data(1, {2}) + data(3, {});
  tree = cfg::parse(bytes(unnamed));
  EXPECT_FALSE(tree.root().text());
  EXPECT_EQ(show(tree.root()), "1:2 3:");

  // A NAME without bytes gives the root an empty text, unlike a payload without NAME, which gives
  // it none.
  std::string empty_name = chunk("NAME", "") + data(1, {});
  tree = cfg::parse(bytes(empty_name));
  EXPECT_EQ(tree.root().text(), "");
}

// Each level holds a DATA and the SCOP of the next, 10,000 deep: the tree stops at the
// depth limit and the walk never recurses deeper.
TEST(Swbf2Cfg, DeepNestStopsAtTheLimit) {
  constexpr size_t N = 10000;
  const std::string d = data(1, {});
  std::vector<uint32_t> sizes(N + 1);
  sizes[N] = static_cast<uint32_t>(d.size());
  // Sizes are worked out from the innermost level outwards, since each SCOP header states the
  // length of all that it encloses. A level is its datum, 8 bytes of SCOP header and the next
  // level.
  for (size_t k = N; k-- > 0;) sizes[k] = static_cast<uint32_t>(d.size() + 8 + sizes[k + 1]);
  std::string payload;
  payload.reserve(sizes[0]);
  for (size_t k = 0; k < N; ++k) payload += d + "SCOP" + u32(sizes[k + 1]);
  payload += d;
  // Confirms the hand-made lengths, so that a short tree below comes from the limit and not from a
  // malformed payload.
  ASSERT_EQ(payload.size(), sizes[0]);

  const cfg::Tree tree = cfg::parse(bytes(payload));
  size_t depth = 0;
  cfg::Node n = tree.root();
  while (!n.children().empty()) {
    // With one child per level, following the first child visits the whole tree.
    ASSERT_EQ(std::ranges::distance(n.children()), 1);
    n = *n.children().begin();
    ++depth;
  }
  // The top-level datum is already one step below the root before any SCOP is entered, hence the
  // extra 1.
  EXPECT_EQ(depth, cfg::MAX_DEPTH + 1);
}
