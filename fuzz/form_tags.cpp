// A tags text from any bytes, as the New bake form sends it: at most one pair a line,
// no key empty, no line feed inside a key or value.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "panels/bake/form.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto pairs = tesk_app::ui::bake::Form::meta(text);
  if (!pairs) return 0;
  size_t lines = 1;
  for (char c : text) lines += c == '\n';
  if (pairs->empty() || pairs->size() > lines) __builtin_trap();
  for (const auto& [k, v] : *pairs) {
    if (k.empty() || k.find('\n') != std::string::npos || v.find('\n') != std::string::npos) __builtin_trap();
    if (k.find('=') != std::string::npos) __builtin_trap();
  }
  return 0;
}
