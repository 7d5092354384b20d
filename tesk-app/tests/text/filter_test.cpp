#include "text/filter.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using tesk_app::text::filter_words;
using tesk_app::text::FilterWord;

TEST(FilterWords, Table) {
  struct Case {
    const char* filter;
    std::vector<FilterWord> words;
  };
  const Case cases[] = {
      {"", {}},
      {"  ", {}},
      {"\xe3\x80\x80\t", {}},  // U+3000 and a tab are white space
      {"sky -brush", {{"sky", false}, {"brush", true}}},
      {"  SKY -Brush ", {{"sky", false}, {"brush", true}}},
      {"-", {{"", true}}},
      {"--x", {{"-x", true}}},
      {"\xc4\xb0", {{"i\xcc\x87", false}}},  // "İ" lowers to "i" and U+0307
      {"a\xc2\xa0" "b", {{"a", false}, {"b", false}}},  // split on U+00A0
  };
  for (const auto& c : cases) EXPECT_EQ(filter_words(c.filter), c.words) << c.filter;

  struct Match {
    const char* filter;
    const char* text;
    bool pass;
  };
  const Match matches[] = {
      {"", "anything", true},
      {"sky -brush", "SKY patch", true},
      {"sky -brush", "sky brush", false},
      {"  SKY -Brush ", "Sky Patch", true},
      {"-", "anything", false},
      {"-", "", false},
      {"--x", "a-x", false},
      {"--x", "ax", true},
      {"concrete", "concrete", true},
      {"\xc4\xb0", "\xc4\xb0stanbul", true},
      {"\xce\xa3", "\xce\xa3", true},  // final-sigma lowering on both sides
      {"clip", "\xff" "CLIP", true},   // bytes that are not UTF-8 stay and do not stop the match
  };
  for (const auto& m : matches)
    EXPECT_EQ(tesk_app::text::matches(filter_words(m.filter), m.text), m.pass) << m.filter << " / " << m.text;
}

}  // namespace
