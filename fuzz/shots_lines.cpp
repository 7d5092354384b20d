// The outside renderer's error output over arbitrary bytes: invalid UTF-8 gives no
// lines; otherwise every line is non-empty, valid, trimmed and free of line feeds, and
// no more lines come out than the bytes hold line feeds plus one.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/text.h"
#include "tools/shots/render.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto lines = tesk_bake::shots::read_lines(bytes);
  const bool valid = tesk::text::valid_utf8(bytes);
  if (!valid && !lines.empty()) __builtin_trap();
  size_t feeds = 0;
  for (char c : bytes) feeds += c == '\n';
  if (lines.size() > feeds + 1) __builtin_trap();
  for (const auto& l : lines) {
    if (l.empty() || l.find('\n') != std::string::npos || !tesk::text::valid_utf8(l)) __builtin_trap();
    const unsigned char first = static_cast<unsigned char>(l.front()), last = static_cast<unsigned char>(l.back());
    if (first == ' ' || first == '\t' || first == '\r' || last == ' ' || last == '\t' || last == '\r') __builtin_trap();
  }
  return 0;
}
