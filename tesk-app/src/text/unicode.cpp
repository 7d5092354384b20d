/*
 * Asks ICU which code points are white space and cuts UTF-8 text into the pieces between them, as
 * views that last only as long as the caller's bytes.
 */
#include "text/unicode.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace tesk_app::text {

bool is_white(char32_t c) { return c <= 0x10FFFF && u_isUWhiteSpace(static_cast<UChar32>(c)); }

std::vector<std::string_view> split_white(std::string_view s) {
  std::vector<std::string_view> out;
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const int32_t n = static_cast<int32_t>(s.size());
  size_t start = 0;
  bool in_piece = false;
  for (int32_t i = 0; i < n;) {
    const int32_t at = i;
    UChar32 c;
    U8_NEXT(p, i, n, c);  // an ill-formed sequence gives c < 0 and steps past it
    const bool white = c >= 0 && u_isUWhiteSpace(c);
    if (white && in_piece) {
      out.push_back(s.substr(start, size_t(at) - start));
      in_piece = false;
    } else if (!white && !in_piece) {
      start = size_t(at);
      in_piece = true;
    }
  }
  // Text that does not end in white space leaves its last piece open: "a b" pushes a in the loop
  // and b here.
  if (in_piece) out.push_back(s.substr(start));
  return out;
}

}  // namespace tesk_app::text
