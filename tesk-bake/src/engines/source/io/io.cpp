#include "engines/source/io/io.h"

namespace tesk_bake::source::io {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool equal_any_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

}  // namespace

std::vector<std::string_view> output_parts(std::string_view text) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i)
    if (text[i] == ',' || text[i] == '\x1b') {
      out.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  out.push_back(text.substr(start));
  return out;
}

bool target_matches(std::string_view pattern, std::string_view name) {
  if (name.empty()) return false;
  if (pattern.ends_with('*')) {
    const std::string_view head = pattern.substr(0, pattern.size() - 1);
    return name.size() >= head.size() && equal_any_case(name.substr(0, head.size()), head);
  }
  return equal_any_case(pattern, name);
}

}  // namespace tesk_bake::source::io
