// A file dialog's URI over arbitrary bytes: a path comes only from a file URI, is
// absolute, holds no NUL and is never longer than the URI.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "shell/pickers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view uri(reinterpret_cast<const char*>(data), size);
  if (auto p = tesk_app::pickers::path_of_uri(uri)) {
    const auto& s = p->native();
    if (s.empty() || s[0] != '/' || s.find('\0') != std::string::npos || s.size() > size) __builtin_trap();
    constexpr std::string_view SCHEME = "file://";
    if (size < SCHEME.size()) __builtin_trap();
    for (size_t i = 0; i < SCHEME.size(); ++i) {
      const char c = uri[i] >= 'A' && uri[i] <= 'Z' ? char(uri[i] - 'A' + 'a') : uri[i];
      if (c != SCHEME[i]) __builtin_trap();
    }
  }
  return 0;
}
