// The collider and Outliner filter over untrusted text: the bytes up to the first 0 are
// the filter, the rest the text it is tested against (neither need be UTF-8).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "text/filter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  const size_t cut = all.find('\0');
  const std::string_view filter = all.substr(0, cut);
  const std::string_view text = cut == std::string_view::npos ? std::string_view{} : all.substr(cut + 1);
  const auto words = tesk_app::text::filter_words(filter);
  (void)tesk_app::text::matches(words, text);
  (void)tesk_app::text::lower(text);
  return 0;
}
