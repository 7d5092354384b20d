// The Unicode rules of the GUI's text: the one place the application asks ICU about
// characters, so every panel splits and compares text the same way.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tesk_app::text {

// The pieces of `s` between runs of White_Space characters (the 25 code points of
// Unicode's property: U+0009-000D, U+0020, U+0085, U+00A0, U+1680, U+2000-200A, U+2028,
// U+2029, U+202F, U+205F, U+3000), in order, empty pieces skipped. Bytes that are not
// UTF-8 are never white space and stay inside their piece. The views point into `s`.
std::vector<std::string_view> split_white(std::string_view s);

// `s` in lower case by Unicode's full mapping in the root locale (one code point may
// become several, as "İ" becomes "i̇"); bytes that are not UTF-8 are kept as they are.
// Plain ASCII takes a fast path with the same result.
std::string lower(std::string_view s);
// The same into `out`, replacing what it held: a caller lowering many texts keeps one
// buffer instead of making a string for each.
void lower_into(std::string_view s, std::string& out);

// Whether the code point has Unicode's White_Space property.
bool is_white(char32_t c);

}  // namespace tesk_app::text
