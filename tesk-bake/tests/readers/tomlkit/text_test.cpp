/*
 * Checks that keys, strings and floats written as TOML text have the exact expected spelling and
 * read back through `parse` as the same values. It also pins what `parse` refuses: keys nested too
 * deeply and malformed text both end in a tesk::Error.
 */
#include "readers/tomlkit/text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/error.h"
#include "readers/tomlkit/toml.h"

namespace tesk_bake::tomlkit {
namespace {

TEST(TomlText, KeysAndStrings) {
  // Each row gives the input, its form as a key and its form as a string. Only the key may go
  // unquoted, and it escapes non-ASCII characters where the string keeps them as UTF-8. The row
  // with a NUL passes its length, 6, because the text would otherwise end at the NUL.
  const struct {
    std::string in;
    std::string key;
    std::string string;
  } cases[] = {
      {"plain_key-1", "plain_key-1", "\"plain_key-1\""},
      {"", "\"\"", "\"\""},
      {"sky visibility", "\"sky visibility\"", "\"sky visibility\""},
      {"q3/dm4/fast", "\"q3/dm4/fast\"", "\"q3/dm4/fast\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\"", "\"a\\\"b\\\\c\""},
      {"t\tn\nr\rb\bf\f", "\"t\\tn\\nr\\rb\\bf\\f\"", "\"t\\tn\\nr\\rb\\bf\\f\""},
      {std::string("nul\0\x1f\x7f", 6), "\"nul\\u0000\\u001F\\u007F\"", "\"nul\\u0000\\u001F\\u007F\""},
      {"\xc3\xa9t\xc3\xa9", "\"\\u00E9t\\u00E9\"", "\"\xc3\xa9t\xc3\xa9\""},
      {"\xf0\x9f\x8e\xae", "\"\\U0001F3AE\"", "\"\xf0\x9f\x8e\xae\""},
      {"bad\xff", "\"bad\\uFFFD\"", "\"bad\xef\xbf\xbd\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(key_text(c.in), c.key) << c.in;
    EXPECT_EQ(string_text(c.in), c.string) << c.in;
    // Both read back through the parser as the text with bad bytes replaced.
    const toml::table t = parse(key_text(c.in) + " = " + string_text(c.in) + "\n");
    const std::string want = c.in == "bad\xff" ? "bad\xef\xbf\xbd" : c.in;
    // Stops here on a wrong count, as begin() below needs an entry.
    ASSERT_EQ(t.size(), 1u) << c.in;
    EXPECT_EQ(t.begin()->first.str(), want);
    EXPECT_EQ(t.begin()->second.value<std::string>(), want);
  }
  EXPECT_EQ(strings_text({"a", "b c"}), "[\"a\", \"b c\"]");
  EXPECT_EQ(strings_text({}), "[]");
}

TEST(TomlText, FloatsReadBack) {
  for (const float v : {6.0f, 0.1f, 12.5f, 1e-7f, 3.4e38f, -0.0f, std::numeric_limits<float>::denorm_min()}) {
    const std::string text = "v = " + float_text(v) + "\n";
    const toml::table t = parse(text);
    // A whole number such as 6 must keep its ".0", or it would read back as an integer.
    ASSERT_TRUE(t["v"].is_floating_point()) << text;
    EXPECT_EQ(static_cast<float>(*t["v"].value<double>()), v) << text;
  }
  EXPECT_EQ(float_text(6.0f), "6.0");
  EXPECT_EQ(float_text(std::nanf("")), "nan");
  EXPECT_EQ(float_text(-std::numeric_limits<float>::infinity()), "-inf");
  EXPECT_EQ(float_text(std::numeric_limits<double>::infinity()), "inf");
  // NaN is not equal to itself, so it cannot go through the comparison loop above.
  EXPECT_TRUE(std::isnan(*parse("v = " + float_text(std::nanf("")))["v"].value<double>()));
}

// Text the parser cannot take safely is refused before it runs, with the line.
TEST(TomlText, ParseRefusesDeepKeys) {
  std::string deep;
  for (int i = 0; i < 5000; ++i) deep += "a.";
  for (const std::string& bad : {"x = 1\n[" + deep + "a]\n", "x = 1\n" + deep + "a = 1\n",
                                 "x = 1\nv = {" + deep + "a = 1}\n"}) {
    try {
      parse(bad);
      // Records the failure without throwing, so the handler below does not run.
      ADD_FAILURE() << "parsed";
    } catch (const tesk::Error& e) {
      EXPECT_EQ(e.message(), "keys nested too deeply at line 2");
    }
  }
  // Dots in values and in separate statements do not add up.
  std::string many;
  // 15000 dots in all, three times as many as in the refused key, but no single key has more than
  // two.
  for (int i = 0; i < 5000; ++i) many += "k" + std::to_string(i) + ".a.b = 1.5\n";
  EXPECT_EQ(parse(many).size(), 5000u);
  EXPECT_THROW(parse("[[["), tesk::Error);
}

}  // namespace
}  // namespace tesk_bake::tomlkit
