// The word filter the collision menu and the Outliner share: white-space separated
// words, each a substring the text must hold, or with a leading "-" must not hold,
// compared after Unicode lower-casing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "text/unicode.h"

namespace tesk_app::text {

// `s` without White_Space at either end.
std::string_view trim_white(std::string_view s);

// One word of a filter: its lower-cased needle and whether the text must lack it.
struct FilterWord {
  std::string needle;
  bool negative = false;
  bool operator==(const FilterWord&) const = default;
};

// The words of a filter text: trimmed, lower-cased, split on White_Space. A word
// starting with "-" is negative and its needle is the rest ("-" alone: the empty
// needle, which every text holds, so nothing passes). Empty or all-space: no words.
std::vector<FilterWord> filter_words(std::string_view filter);

// Whether `lowered` (already lower-cased) passes every word; true with no words.
bool passes(const std::vector<FilterWord>& words, std::string_view lowered);

// The same for a text not yet lower-cased.
inline bool matches(const std::vector<FilterWord>& words, std::string_view text) {
  return words.empty() || passes(words, lower(text));
}

}  // namespace tesk_app::text
