/*
 * Lower-cases UTF-8 text and tests it against wanted and unwanted words. A filter is trimmed,
 * lowered and split once into words; each text, lowered by the same mapping, is then searched for
 * them. Plain ASCII is lowered byte by byte, while other text is gathered into UTF-16 runs, passed
 * through ICU and written back as UTF-8.
 */
#include "text/filter.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <cstdint>

#include "text/unicode.h"

namespace tesk_app::text {

namespace {

// Lower-cases one run of UTF-16 and appends it to `out` as UTF-8.
void flush_lowered(std::u16string& run, std::string& out) {
  if (run.empty()) return;
  std::u16string low(run.size() * 3 + 4, u'\0');  // lower-casing grows a text by at most 3x
  UErrorCode err = U_ZERO_ERROR;
  int32_t n = u_strToLower(reinterpret_cast<UChar*>(low.data()), static_cast<int32_t>(low.size()),
                           reinterpret_cast<const UChar*>(run.data()), static_cast<int32_t>(run.size()), "", &err);
  // On overflow ICU returns the length it needs, so the second call gets exactly that many units;
  // the missing terminator is only a warning, not a failure.
  if (err == U_BUFFER_OVERFLOW_ERROR) {
    low.assign(size_t(n), u'\0');
    err = U_ZERO_ERROR;
    n = u_strToLower(reinterpret_cast<UChar*>(low.data()), n, reinterpret_cast<const UChar*>(run.data()),
                     static_cast<int32_t>(run.size()), "", &err);
  }
  if (U_FAILURE(err)) n = 0;
  for (int32_t i = 0; i < n;) {
    UChar32 c;
    U16_NEXT(low.data(), i, n, c);
    char buf[4];
    int32_t len = 0;
    UBool bad = false;
    U8_APPEND(reinterpret_cast<uint8_t*>(buf), len, 4, c, bad);
    if (!bad) out.append(buf, size_t(len));
  }
  run.clear();
}

}  // namespace

std::string lower(std::string_view s) {
  std::string out;
  lower_into(s, out);
  return out;
}

void lower_into(std::string_view s, std::string& out) {
  // The input must not be a view into out, whose old text goes before the input is read.
  out.clear();
  out.reserve(s.size());
  bool ascii = true;
  for (char ch : s) ascii = ascii && static_cast<unsigned char>(ch) < 0x80;
  if (ascii) {
    for (char ch : s) out.push_back(ch >= 'A' && ch <= 'Z' ? char(ch - 'A' + 'a') : ch);
    return;
  }
  // Whole runs go through ICU at once: some rules (the final sigma) look at neighbours.
  std::u16string run;
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const int32_t n = static_cast<int32_t>(s.size());
  for (int32_t i = 0; i < n;) {
    const int32_t at = i;
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (c < 0) {
      // The run gathered so far goes out before the raw bytes, which keeps the order: A, byte FF,
      // B becomes a, byte FF, b.
      flush_lowered(run, out);
      out.append(s.substr(size_t(at), size_t(i - at)));
    } else if (c <= 0xFFFF) {
      run.push_back(char16_t(c));
    } else {
      run.push_back(char16_t(U16_LEAD(c)));
      run.push_back(char16_t(U16_TRAIL(c)));
    }
  }
  flush_lowered(run, out);
}

std::string_view trim_white(std::string_view s) {
  const auto pieces = split_white(s);
  if (pieces.empty()) return {};
  const char* first = pieces.front().data();
  const char* last = pieces.back().data() + pieces.back().size();
  return {first, size_t(last - first)};
}

std::vector<FilterWord> filter_words(std::string_view filter) {
  const std::string low = lower(trim_white(filter));
  std::vector<FilterWord> words;
  for (std::string_view piece : split_white(low)) {
    FilterWord w;
    if (piece.front() == '-') {
      w.negative = true;
      piece.remove_prefix(1);
    }
    // The needle is a copy because the piece points into the local lowered string.
    w.needle = std::string(piece);
    words.push_back(std::move(w));
  }
  return words;
}

bool passes(const std::vector<FilterWord>& words, std::string_view lowered) {
  // A word fails when found equals negative: for the filter "wall -sky", the text "wall sky"
  // passes the first word and fails the second.
  for (const FilterWord& w : words)
    if ((lowered.find(w.needle) != std::string_view::npos) == w.negative) return false;
  return true;
}

}  // namespace tesk_app::text
