// A file dialog's answer over arbitrary bytes: every path comes from one non-empty line
// and holds no line feed.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "shell/pickers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  size_t total = 0;
  for (const auto& p : tesk_app::pickers::zenity_answer(text)) {
    const auto& s = p.native();
    if (s.empty() || s.find('\n') != std::string::npos) __builtin_trap();
    total += s.size() + 1;
  }
  if (total > size + 1) __builtin_trap();
  return 0;
}
